// The balance chain: one account at a time through the raw_d index, its
// chain in keyset pages of 500 served by ix_tx_chain_ord03, the previous
// link's balance after carried from page to page.
#include "application/import/analysis/balance_chain.h"

#include <optional>
#include <string>
#include <vector>

#include "application/import/analysis/scratch_access.h"
#include "domain/signed_decimal.h"

namespace tovren::analysis {
namespace {

using staging::ScratchDb;

// Walks the accounts in raw_d order and, within each, compares the balances of neighbouring links,
// writing a finding for each mismatch. check_accounts moves from account to account, check_account
// pulls rows through chain_page and lets is_link decide which of them count. The position of both
// walks is held in plain values, the last account and the last row's key, so each page is read to
// its end before findings for it are inserted. A failure or a cancellation from a helper is handed
// up unchanged and ends the whole step.
constexpr std::string_view kFirstAccountSql = "SELECT raw_d FROM transactions ORDER BY raw_d ASC LIMIT 1;";
// The strict comparison jumps over all remaining rows of the previous account, so each distinct
// value comes up once. The empty text sorts before other texts and is reached through the first
// query, since nothing empty is greater than a bound value.
constexpr std::string_view kNextAccountSql =
    "SELECT raw_d FROM transactions WHERE raw_d > ?1 ORDER BY raw_d ASC LIMIT 1;";
// The row comparison uses the same three columns as the ORDER BY, so a page starts right after the
// cursor. After (10, A, 3) come (10, A, 4) and (10, B, 1), but not (10, A, 3) again. A row with a
// NULL sort key fails the comparison and is never returned.
constexpr std::string_view kChainPageSql =
    "SELECT source_row, raw_a, interpreted_timestamp, timestamp_sort_key, balance_before_minor, "
    "balance_after_minor, outcome FROM transactions WHERE raw_d = ?1 AND (timestamp_sort_key, raw_a, source_row) > "
    "(?2, ?3, ?4) ORDER BY timestamp_sort_key ASC, raw_a ASC, source_row ASC LIMIT 500;";
constexpr std::string_view kFirstOfNumberSql =
    "SELECT min(source_row) FROM transactions WHERE raw_a = ?1 AND raw_d = ?2;";
constexpr std::string_view kBalanceChainBreak = "BALANCE_CHAIN_BREAK";

struct ChainRow {
  std::uint32_t source_row = 0;
  std::string number;
  std::int64_t sort_key = 0;
  std::optional<domain::SignedDecimal> before;
  std::optional<domain::SignedDecimal> after;
  std::int64_t outcome = 0;
};

// A balance column: absent when NULL or not an integer text.
std::optional<domain::SignedDecimal> balance(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
  return domain::SignedDecimal::parse(s.column_text(column));
}

// An empty previous asks for the first account, while a previous holding empty text asks for the
// one after it. An empty result means that no account is left.
AnalysisResult<std::optional<std::string>> next_account(ScratchDb& db, const std::optional<std::string>& previous) {
  auto s = scratch::prepare(db, previous ? kNextAccountSql : kFirstAccountSql);
  if (!s) return std::unexpected(s.error());
  if (previous) {
    if (auto b = scratch::bind_text(*s, 1, *previous); !b) return std::unexpected(b.error());
  }
  auto row = scratch::step_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto text = scratch::text_column(*s, 0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::string(*text));
}

// The page of the account's chain after the cursor (sort key, number, row).
AnalysisResult<std::vector<ChainRow>> chain_page(ScratchDb& db, std::string_view account, const ChainRow& cursor) {
  auto s = scratch::prepare(db, kChainPageSql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {scratch::bind_text(*s, 1, account), scratch::bind_int(*s, 2, cursor.sort_key),
                     scratch::bind_text(*s, 3, cursor.number), scratch::bind_int(*s, 4, cursor.source_row)}) {
    if (!bound) return std::unexpected(bound.error());
  }
  std::vector<ChainRow> page;
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return page;
    auto source_row = scratch::row_column(*s, 0);
    auto number = scratch::text_column(*s, 1);
    auto sort_key = scratch::int_column(*s, 3);
    auto outcome = scratch::int_column(*s, 6);
    // These four columns are required, so one that cannot be read fails the step; an unreadable
    // balance only leaves its field empty.
    if (!source_row || !number || !sort_key || !outcome) return std::unexpected(AnalysisError::scratch());
    page.push_back({*source_row, std::string(*number), *sort_key, balance(*s, 4), balance(*s, 5), *outcome});
  }
}

// Whether a row takes part in the account's chain.
AnalysisResult<bool> is_link(ScratchDb& db, std::string_view account, const ChainRow& row) {
  switch (row.outcome) {
    case 0:
    case 1:
      return true;
    case 4:
      break;
    default:
      return false;
  }
  if (account.empty()) return false;
  // The minimum runs over the rows of every outcome. If number A1 is staged in rows 7 and 12, row
  // 7 can be a link and row 12 cannot, even when row 7 has another outcome.
  auto s = scratch::prepare(db, kFirstOfNumberSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_text(*s, 1, row.number); !b) return std::unexpected(b.error());
  if (auto b = scratch::bind_text(*s, 2, account); !b) return std::unexpected(b.error());
  auto found = scratch::step_row(*s);
  if (!found) return std::unexpected(found.error());
  // min() over no rows still yields one row, holding NULL, hence the type check.
  if (!*found || s->column_type(0) != sqlite::ColumnType::Integer) return false;
  return s->column_int64(0) == static_cast<std::int64_t>(row.source_row);
}

// A link of the chain so far: its row and its balance after.
struct PreviousLink {
  std::uint32_t source_row = 0;
  std::optional<domain::SignedDecimal> after;
};

AnalysisResult<std::uint64_t> check_account(ScratchDb& db, AnalysisContext& context, const std::string& account) {
  if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
  std::uint64_t breaks = 0;
  ChainRow cursor;
  // With an empty number and row 0, this cursor sorts before every row whose sort key is 0 or
  // more, so the first page starts at the head of the chain.
  cursor.sort_key = -1;
  std::optional<PreviousLink> previous;
  while (true) {
    auto page = chain_page(db, account, cursor);
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return breaks;
    for (ChainRow& row : *page) {
      // The cursor moves before the row is judged, so skipped rows advance it too. Otherwise a
      // page made up only of skipped rows would be fetched again without end.
      cursor.sort_key = row.sort_key;
      cursor.number = row.number;
      cursor.source_row = row.source_row;
      if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
      auto link = is_link(db, account, row);
      if (!link) return std::unexpected(link.error());
      if (!*link) continue;
      // Both balances must be present to be compared. An after of 100 followed by a before of 90
      // is a break; an after of 100 followed by no before is not.
      if (previous && previous->after && row.before && *previous->after != *row.before) {
        const scratch::StagedFinding finding{
            kBalanceChainBreak, 1, row.source_row, previous->source_row, std::nullopt, account, 1};
        if (auto inserted = scratch::insert_finding(db, finding); !inserted) return std::unexpected(inserted.error());
        scratch::saturating_increment(breaks);
      }
      // Each link becomes the new reference, even after a break, so one wrong balance is not
      // reported again further down. A link without an after leaves the next link unchecked
      // instead of comparing it with an older one.
      previous = PreviousLink{row.source_row, std::move(row.after)};
    }
    if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
  }
}

// Every account's chain, inside the step's scratch transaction.
AnalysisResult<std::uint64_t> check_accounts(ScratchDb& db, AnalysisContext& context) {
  // Ticks mark more than rows: one account with three rows ticks seven times, once here, once on
  // entering the account, three times for rows, once after the page and once after the account.
  if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
  std::uint64_t total = 0;
  std::optional<std::string> account;
  while (true) {
    auto next = next_account(db, account);
    if (!next) return std::unexpected(next.error());
    if (!*next) return total;
    account = std::move(*next);
    auto breaks = check_account(db, context, *account);
    if (!breaks) return std::unexpected(breaks.error());
    scratch::saturating_add(total, *breaks);
    if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
  }
}

}  // namespace

AnalysisResult<std::uint64_t> check_balance_chain(ScratchDb& db, AnalysisContext& context) {
  if (db.aborted()) return std::unexpected(AnalysisError::scratch());
  return scratch::in_scratch_transaction(db, [&] { return check_accounts(db, context); });
}

}  // namespace tovren::analysis
