// The sums of new records from the sealed `txn_summaries` table.
#include "application/import/preview/txn_sums.h"

namespace tovren::import_preview {
namespace {

// Reads the summary rows of new records once, in account order, and builds two results from the
// same pass: sums by direction, status and conflict state, and a bounded list of accounts with
// their record counts. read_txn_sums drives the loop, fold_txn_summary_row checks and adds one
// row, and finish_new_sums turns the totals into reply form. The result goes into the attempt's
// kept results after the last row, so an error on the way leaves nothing behind and the next call
// reads again.
PreviewResult<void> sums_unavailable() { return std::unexpected(preview_error("PREVIEW_UNAVAILABLE")); }

std::optional<domain::SignedDecimal> parse_sum(std::string_view text) {
  const std::optional<std::string> canonical = canonical_decimal(text);
  if (!canonical) return std::nullopt;
  return domain::SignedDecimal::parse(*canonical);
}

// An account can have several rows, one per combination of direction, status and conflict, and the
// order by account keeps them together for the grouping in read_txn_sums. The named index is the
// one SQLite creates itself for a key of the table; if it is missing, preparing the statement
// fails.
constexpr std::string_view kSumsSql =
    "SELECT account, direction, status, conflict, record_count, amount_sum_minor, total_sum_minor, fee_sum_minor, "
    "total_present_count, fee_present_count FROM txn_summaries INDEXED BY sqlite_autoindex_txn_summaries_1 "
    "WHERE classification = 0 ORDER BY account";

}  // namespace

// All checks come before the first addition, so a refused row leaves `sums` as it was. An accepted
// row adds its record count in four places: a debit row of 3 records with status 2 and conflict 1
// adds 3 to by_direction[1].count, by_status[2], by_conflict[1] and the overall count.
PreviewResult<void> fold_txn_summary_row(NewSums& sums, std::int64_t direction, std::int64_t status,
                                         std::int64_t conflict, std::int64_t record_count, std::string_view amount,
                                         std::string_view total, std::string_view fee, std::int64_t total_present,
                                         std::int64_t fee_present) {
  // 1.
  if (record_count < 0 || direction < 0 || direction > 1) return sums_unavailable();
  NewSums::Direction& block = sums.by_direction[static_cast<std::size_t>(direction)];
  const auto records = static_cast<std::uint64_t>(record_count);
  // 2.
  const auto a = parse_sum(amount);
  const auto t = parse_sum(total);
  const auto f = parse_sum(fee);
  if (!a || !t || !f) return sums_unavailable();
  // 3. and 4.
  if (total_present < 0 || fee_present < 0) return sums_unavailable();
  if (status < 0 || status > 4 || conflict < 0 || conflict > 3) return sums_unavailable();
  block.count = saturating_add(block.count, records);
  block.amount += *a;
  block.total += *t;
  block.fee += *f;
  block.total_present = saturating_add(block.total_present, static_cast<std::uint64_t>(total_present));
  block.fee_present = saturating_add(block.fee_present, static_cast<std::uint64_t>(fee_present));
  auto& by_status = sums.by_status[static_cast<std::size_t>(status)];
  by_status = saturating_add(by_status, records);
  auto& by_conflict = sums.by_conflict[static_cast<std::size_t>(conflict)];
  by_conflict = saturating_add(by_conflict, records);
  sums.count = saturating_add(sums.count, records);
  return {};
}

NewRecord finish_new_sums(const NewSums& sums) {
  NewRecord out;
  static constexpr std::array<std::string_view, 2> kLabels = {"Credit", "Debit"};
  for (std::size_t d = 0; d < 2; ++d) {
    const NewSums::Direction& block = sums.by_direction[d];
    // A direction without records gets no row, so the reply has zero to two rows and readers must
    // go by the label, not the position.
    if (block.count == 0) continue;
    out.by_direction.push_back(DirectionRow{std::string(kLabels[d]), block.count, block.amount.text(),
                                            block.total.text(), block.total_present, block.fee.text(),
                                            block.fee_present});
  }
  out.count = sums.count;
  out.by_status = sums.by_status;
  out.by_conflict = sums.by_conflict;
  return out;
}

// Returns a reference into the context's stores, so what callers assign to its fields is still
// there for the next query.
KeptPreviewResults& kept_preview_results(HostContext& context) {
  return context.preview_stores.get<KeptPreviewResults>();
}

PreviewResult<TxnSums> read_txn_sums(sqlite::Connection& connection, HostContext& context) {
  KeptPreviewResults& kept = kept_preview_results(context);
  if (kept.sums) return *kept.sums;
  auto statement = prepare_preview_statement(connection, kSumsSql, {});
  if (!statement) return std::unexpected(std::move(statement.error()));
  NewSums sums;
  TxnSums out;
  std::optional<std::string> previous;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    if (*step == sqlite::StepResult::Done) break;
    sqlite::Statement& s = *statement;
    if (s.column_type(0) != sqlite::ColumnType::Text) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // Types are checked before the values are read because SQLite converts silently on access: a
    // text such as 'abc' read as an integer would give 0 and pass as a count.
    for (const int c : {1, 2, 3, 4, 8, 9})
      if (s.column_type(c) != sqlite::ColumnType::Integer)
        return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    for (const int c : {5, 6, 7})
      if (s.column_type(c) != sqlite::ColumnType::Text) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    const std::string_view account = s.column_text(0);
    const std::int64_t record_count = s.column_int64(4);
    if (auto folded = fold_txn_summary_row(sums, s.column_int64(1), s.column_int64(2), s.column_int64(3),
                                           record_count, s.column_text(5), s.column_text(6), s.column_text(7),
                                           s.column_int64(8), s.column_int64(9));
        !folded)
      return std::unexpected(std::move(folded.error()));
    // Rows of 2 and 3 records for the same account give one list entry with 5 and raise
    // accounts_with_new by 1.
    if (!previous || *previous != account) {
      // The list stops at 51 accounts while accounts_with_new goes on counting, so a caller can
      // tell that there are more than the list shows.
      if (out.accounts.size() < kListedAccounts) out.accounts.push_back(AccountCount{std::string(account), 0});
      out.accounts_with_new = saturating_add(out.accounts_with_new, 1);
      previous = std::string(account);
    }
    // Once the list is full, its last entry is the 51st account. Rows of a later account do not
    // match it and are left out of the per-account counts, though the fold above has already added
    // them to the sums.
    if (!out.accounts.empty() && out.accounts.back().account == account) {
      if (record_count < 0) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
      out.accounts.back().count = saturating_add(out.accounts.back().count, static_cast<std::uint64_t>(record_count));
    }
  }
  out.new_ = finish_new_sums(sums);
  kept.sums = out;
  return out;
}

}  // namespace tovren::import_preview
