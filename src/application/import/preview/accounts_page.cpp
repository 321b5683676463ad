// The accounts page of a sealed statement preview.
#include "application/import/preview/accounts_page.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/staged_record.h"
#include "application/import/preview/txn_sums.h"
#include "application/import/preview/txn_summary.h"
#include "domain/utf8.h"

namespace tovren::import_preview {
namespace {

// Builds one page of account rows from the scratch database of a sealed preview. The cursor
// handle, if given, is turned into the account text to continue after; one ordered pass then
// groups the transactions into tallies, and a second statement is run once for each tally to add
// up its sums. Rows are added while their JSON fits the page budget, and a new cursor is
// registered when accounts remain. Unexpected column types, values or database errors end the
// whole page with an error instead of skipping a row.
domain::ImportError unavailable() { return preview_error("PREVIEW_UNAVAILABLE"); }

// Collects one account's consecutive rows. Each time is kept as its sort key together with the
// text to show, so the text needs no second lookup.
struct AccountTally {
  std::string account;
  TxnCounts counts;
  std::optional<std::pair<std::int64_t, std::string>> earliest, latest;
};

// The order by raw_d is what brings an account's rows together, and the grouping in account_pass
// depends on it. SQLite refuses to prepare the statement when the index named by INDEXED BY does
// not exist.
constexpr std::string_view kAccountRowsSql =
    "SELECT raw_d, outcome, timestamp_sort_key, interpreted_timestamp FROM transactions INDEXED BY "
    "ix_tx_account_time WHERE outcome <> 5 ORDER BY raw_d";
// The comparison is strict, so the account that ended the previous page is not repeated.
constexpr std::string_view kAccountRowsAfterSql =
    "SELECT raw_d, outcome, timestamp_sort_key, interpreted_timestamp FROM transactions INDEXED BY "
    "ix_tx_account_time WHERE outcome <> 5 AND raw_d > ?1 ORDER BY raw_d";
constexpr std::string_view kAccountSumsSql =
    "SELECT direction, status, conflict, record_count, amount_sum_minor, total_sum_minor, fee_sum_minor, "
    "total_present_count, fee_present_count FROM txn_summaries WHERE account = ?1 AND classification = 0";

// The account pass: at most 100 tallies; `more` when another account follows.
PreviewResult<std::vector<AccountTally>> account_pass(sqlite::Connection& c, const std::optional<std::string>& after,
                                                      bool& more) {
  // Must match the chosen statement: one value for the form with ?1, none for the first page.
  std::vector<BindValue> values;
  if (after) values.emplace_back(*after);
  const std::string_view sql = after ? kAccountRowsAfterSql : kAccountRowsSql;
  auto statement = prepare_preview_statement(c, sql, values);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (!bind_values(*statement, values)) return std::unexpected(unavailable());
  std::vector<AccountTally> closed;
  std::optional<AccountTally> open;
  more = false;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(unavailable());
    if (*step == sqlite::StepResult::Done) break;
    const sqlite::Statement& s = *statement;
    // 1.
    if (s.column_type(0) != sqlite::ColumnType::Text) return std::unexpected(preview_unavailable_from_column());
    const std::string_view account = s.column_text(0);
    if (!domain::is_valid_utf8(account)) return std::unexpected(preview_unavailable_from_column());
    // 2.
    if (open && open->account != account) {
      closed.push_back(std::move(*open));
      open.reset();
      if (closed.size() == kAccountsPageRows) {
        more = true;
        return closed;
      }
    }
    if (!open) open = AccountTally{std::string(account), {}, std::nullopt, std::nullopt};
    // 3.
    if (s.column_type(1) != sqlite::ColumnType::Integer) return std::unexpected(preview_unavailable_from_column());
    const std::int64_t outcome = s.column_int64(1);
    // The statement already leaves out outcome 5; the check keeps any other value from reaching
    // the counters.
    if (outcome < 0 || outcome > 4) return std::unexpected(unavailable());
    open->counts.count(outcome);
    // 4.
    if (s.column_type(2) == sqlite::ColumnType::Null) continue;
    if (s.column_type(2) != sqlite::ColumnType::Integer || s.column_type(3) != sqlite::ColumnType::Text)
      return std::unexpected(preview_unavailable_from_column());
    const std::int64_t key = s.column_int64(2);
    // Strict comparisons let the first row read win a tie: for keys 20, 10, 20 the earliest is 10
    // and the latest text is that of the first 20.
    if (!open->earliest || key < open->earliest->first) open->earliest.emplace(key, std::string(s.column_text(3)));
    if (!open->latest || key > open->latest->first) open->latest.emplace(key, std::string(s.column_text(3)));
  }
  // No later row closes the last account, so it is added here; without rows the result is empty.
  if (open) closed.push_back(std::move(*open));
  return closed;
}

// Measures the finished page, cursor included, against the response limit; the running total in
// the query counts only row lengths on top of a fixed start.
PreviewResult<StagedAccountsPage> enforce_accounts_page_size(StagedAccountsPage page) {
  if (auto fits = guard_reply(staged_accounts_page_json(page), kMaxResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return page;
}

}  // namespace

PreviewResult<StagedAccountsPage> query_staged_accounts_page(HostContext& context,
                                                             const std::optional<std::string>& cursor_handle) {
  // 1.
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  // 2.
  CursorRegistry& registry = cursor_registry(context);
  std::optional<std::string> after;
  if (cursor_handle) {
    // An overlong handle is refused before the registry is searched.
    if (cursor_handle->size() > kMaxCursorHandleBytes) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
    auto position = registry.lookup_cursor(*cursor_handle, kAccountsCursorPayload);
    if (!position) return std::unexpected(std::move(position.error()));
    // The pass continues after an account text, so a position of another kind cannot be used.
    if (position->kind != CursorPosition::Kind::Text) return std::unexpected(preview_error("CURSOR_MISMATCH"));
    after = std::move(position->text);
  }
  // 3.
  auto connection = preview.require_scratch();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& c = **connection;
  // 4.
  bool more = false;
  auto tallies = account_pass(c, after, more);
  if (!tallies) return std::unexpected(std::move(tallies.error()));
  // 5.
  const BindValue empty[1] = {std::string()};
  // Prepared once and reused; the value given here is only a placeholder that the loop replaces
  // with each account.
  auto sums_statement = prepare_preview_statement(c, kAccountSumsSql, empty);
  if (!sums_statement) return std::unexpected(std::move(sums_statement.error()));
  // 6.
  StagedAccountsPage page;
  std::size_t running = kPageStartBytes;
  bool ended_early = false;
  for (const AccountTally& tally : *tallies) {
    NewSums sums = empty_account_sums();
    sqlite::Statement& s = *sums_statement;
    // SQLite does not accept new bindings on a statement that is still running, so it is reset
    // before the next account is bound.
    s.reset();
    s.clear_bindings();
    if (!s.bind_text(1, tally.account)) return std::unexpected(unavailable());
    for (;;) {
      auto step = s.step();
      if (!step) return std::unexpected(unavailable());
      if (*step == sqlite::StepResult::Done) break;
      // SQLite would silently convert a column of another type, so the types are checked before
      // the values are read. The three sums are text, the remaining columns integers.
      for (const int col : {0, 1, 2, 3, 7, 8})
        if (s.column_type(col) != sqlite::ColumnType::Integer) return std::unexpected(unavailable());
      for (const int col : {4, 5, 6})
        if (s.column_type(col) != sqlite::ColumnType::Text) return std::unexpected(unavailable());
      if (auto folded = fold_txn_summary_row(sums, s.column_int64(0), s.column_int64(1), s.column_int64(2),
                                             s.column_int64(3), s.column_text(4), s.column_text(5), s.column_text(6),
                                             s.column_int64(7), s.column_int64(8));
          !folded)
        return std::unexpected(std::move(folded.error()));
    }
    s.reset();
    StagedAccountRow row;
    // Only the shown text is cut. The sums were looked up with the full text, and the cursor uses
    // it too.
    CutText cut = cut_text(tally.account, kRawCellCutBytes);
    row.account = std::move(cut.text);
    row.account_truncated = cut.truncated;
    row.counts = tally.counts;
    if (tally.earliest) row.earliest = tally.earliest->second;
    if (tally.latest) row.latest = tally.latest->second;
    row.new_ = finish_new_sums(sums);
    auto length = json_length(staged_account_row_json(row));
    if (!length) return std::unexpected(std::move(length.error()));
    // The extra byte stands for the separator between rows, so a row of 400 bytes adds 401.
    running += *length + 1;
    if (running > kPageBudgetBytes) {
      // A first row that does not fit is an error, because an empty page would have no account to
      // continue after.
      if (page.rows.empty()) return std::unexpected(preview_error("RESPONSE_TOO_LARGE"));
      ended_early = true;
      break;
    }
    page.rows.push_back(std::move(row));
  }
  // 7. The cursor holds the full text of the page's last account.
  if ((ended_early || more) && !page.rows.empty()) {
    // Rows are added in tally order without gaps, so the row count gives the index. If the 41st of
    // 100 accounts does not fit, the page has 40 rows, the cursor holds tally 39 counted from 0,
    // and the next page starts with the 41st.
    const std::string& last = (*tallies)[page.rows.size() - 1].account;
    auto handle = registry.register_cursor(kAccountsCursorPayload, CursorPosition::after_text(last));
    if (!handle) return std::unexpected(std::move(handle.error()));
    page.next_cursor_handle = std::move(*handle);
  }
  // 8.
  return enforce_accounts_page_size(std::move(page));
}

}  // namespace tovren::import_preview
