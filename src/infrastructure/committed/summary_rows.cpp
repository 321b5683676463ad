// The two row streams of the statement financial summary.
#include "infrastructure/committed/browse.h"

#include "infrastructure/database/account_summaries.h"

namespace tovren::committed {
namespace {

// Reads the row (transaction_id, account_id, transaction_number,
// interpreted_at, import_id, source_record, the ten raw columns) and hands
// it to the sink, row after row.
std::expected<void, ViewError> stream_summary_rows(sqlite::Statement& statement,
                                                   const std::function<std::expected<void, ViewError>(const SummaryRow&)>& sink) {
  for (;;) {
    auto step = statement.step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return {};
    for (int c : {0, 1, 4, 5}) {
      if (statement.column_type(c) != sqlite::ColumnType::Integer) return unavailable();
    }
    if (statement.column_type(2) != sqlite::ColumnType::Text || statement.column_type(3) != sqlite::ColumnType::Text) {
      return unavailable();
    }
    SummaryRow row;
    row.transaction_id = statement.column_int64(0);
    row.account_id = statement.column_int64(1);
    row.transaction_number = std::string(statement.column_text(2));
    row.interpreted_at = std::string(statement.column_text(3));
    row.import_id = statement.column_int64(4);
    row.source_record = statement.column_int64(5);
    std::string* raw[] = {&row.raw_e, &row.raw_f, &row.raw_h, &row.raw_i, &row.raw_j,
                          &row.raw_k, &row.raw_l, &row.raw_m, &row.raw_ac, &row.raw_ah};
    for (int i = 0; i < 10; ++i) {
      const int c = 6 + i;
      if (statement.column_is_null(c)) continue;
      if (statement.column_type(c) != sqlite::ColumnType::Text) return unavailable();
      *raw[i] = std::string(statement.column_text(c));
    }
    if (auto kept = sink(row); !kept) return kept;
  }
}

}  // namespace

std::expected<void, ViewError> CommittedQueries::summary_result_rows(
    const domain::CommittedFilter& filter, const std::function<std::expected<void, ViewError>(const SummaryRow&)>& sink) {
  const ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  ResultsSource source = results_source(filter, where, false);
  // The summary adds every row and keeps the earliest and the latest by
  // their time and number, whatever order the rows come in: they are read in
  // the order they are stored (the derived rows, each transaction then read
  // by id), not in time order, which would visit the table's pages at random.
  std::string order_by(results_order_by(filter.sort));
  if (snapshot_.reads_view_state()) {
    source.from = " FROM fresh f CROSS JOIN business_transaction b ON b.transaction_id=f.transaction_id\n";
    if (names_alias_o(where)) {
      source.from += " JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n";
    }
    source.from +=
        " JOIN account a ON a.account_id=b.account_id\n"
        " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id";
    order_by = "f.transaction_id";
  }
  // o of the results rows is the introducing occurrence; the raw columns come
  // from the transaction's first active occurrence, joined as o1.
  const std::string sql =
      source.fresh +
      " SELECT b.transaction_id,b.account_id,b.transaction_number,b.interpreted_at,o1.import_id,o1.source_record," +
      database::summary_raw_columns("o1") + source.from +
      "\n JOIN transaction_occurrence o1 ON o1.occurrence_id=" + std::string(kFirstActiveOccurrenceSql) + " WHERE " +
      where + " ORDER BY " + order_by;
  auto statement = prepare_bound(snapshot_.connection(), sql, selected.parameters);
  if (!statement) return std::unexpected(statement.error());
  return stream_summary_rows(*statement, sink);
}

std::expected<std::optional<KeptAccountSummary>, ViewError> CommittedQueries::kept_account_summary(
    std::int64_t account_id) {
  auto totals = database::read_account_summary(snapshot_.connection(), account_id);
  if (!totals) return unavailable();
  if (totals->refused != 0) return std::optional<KeptAccountSummary>();
  KeptAccountSummary kept{std::move(*totals), std::nullopt, std::nullopt};
  if (kept.totals.transactions == 0 || kept.totals.balance_missing != 0) return std::optional<KeptAccountSummary>(std::move(kept));
  // The first and the last of the account's time index that are active,
  // with the raw columns of their first active occurrence.
  for (const bool earliest : {true, false}) {
    const std::string order = earliest ? "ASC" : "DESC";
    auto statement = prepare_bound(
        snapshot_.connection(),
        "SELECT b.transaction_id,b.account_id,b.transaction_number,b.interpreted_at,o1.import_id,o1.source_record," +
            database::summary_raw_columns("o1") +
            " FROM business_transaction b INDEXED BY ix_tx_account_time JOIN transaction_occurrence o1 ON "
            "o1.occurrence_id=" + std::string(kFirstActiveOccurrenceSql) +
            " WHERE b.account_id=?1 ORDER BY b.interpreted_at " + order + ",b.transaction_number " + order + " LIMIT 1",
        SqlParams{account_id});
    if (!statement) return std::unexpected(statement.error());
    std::optional<SummaryRow>& edge = earliest ? kept.earliest : kept.latest;
    auto read = stream_summary_rows(*statement, [&edge](const SummaryRow& row) -> std::expected<void, ViewError> {
      edge = row;
      return {};
    });
    if (!read) return std::unexpected(read.error());
    // Counted transactions are active, so the account has both.
    if (!edge) return unavailable();
  }
  return std::optional<KeptAccountSummary>(std::move(kept));
}

std::expected<void, ViewError> CommittedQueries::summary_occurrence_rows(
    std::int64_t import_id, const std::function<std::expected<void, ViewError>(const SummaryRow&)>& sink) {
  auto statement = prepare_bound(
      snapshot_.connection(),
      "SELECT t.transaction_id,t.account_id,t.transaction_number,t.interpreted_at,o.import_id,o.source_record," +
          database::summary_raw_columns("o") +
          " FROM active_transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id "
          "WHERE o.import_id=?1 AND o.classification IN ('New','Duplicate','InFileDuplicate') ORDER BY o.source_record",
      SqlParams{import_id});
  if (!statement) return std::unexpected(statement.error());
  return stream_summary_rows(*statement, sink);
}

}  // namespace tovren::committed
