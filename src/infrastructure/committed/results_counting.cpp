// The results operations of the committed snapshot: whether the filter's
// scope holds a stale match state, the counts of the filter by status, by
// operational bucket and by account, and the window statement of a results
// page. Each count is one statement that reads one row; nothing is collected
// in memory.
#include <array>
#include <limits>

#include "infrastructure/committed/browse.h"

namespace tovren::committed {
namespace {

// The statement, bound and stepped to its single row.
std::expected<sqlite::Statement, ViewError> one_row(sqlite::Connection& connection, const std::string& sql,
                                                    const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  return std::move(*statement);
}

// Columns 0..N-1 of the row as counts.
template <std::size_t N>
std::expected<std::array<std::uint64_t, N>, ViewError> count_columns(const sqlite::Statement& row) {
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto value = read_count_column(row, static_cast<int>(i));
    if (!value) return std::unexpected(value.error());
    out[i] = static_cast<std::uint64_t>(*value);
  }
  return out;
}

}  // namespace

ResultsConditions CommittedQueries::conditions(const domain::CommittedFilter& filter, ConditionsForm form) const {
  return build_results_conditions(filter, form, snapshot_.matching_fingerprint());
}

std::expected<bool, ViewError> CommittedQueries::has_stale_results(const domain::CommittedFilter& filter) {
  const ResultsConditions scope = conditions(filter, ConditionsForm::BaseScope);
  const std::string where = scope.where();
  const ResultsSource source = results_source(filter, where);
  auto statement = prepare_bound(snapshot_.connection(),
                                 source.fresh + " SELECT EXISTS(SELECT 1 " + source.from + " WHERE " + where +
                                     " AND f.is_current=0)",
                                 scope.parameters);
  if (!statement) return std::unexpected(statement.error());
  return step_truth(*statement);
}

std::expected<std::uint64_t, ViewError> CommittedQueries::count(const domain::CommittedFilter& filter,
                                                                 ResultsConditions selected) {
  const std::string where = selected.where();
  const ResultsSource source = results_source(filter, where);
  auto counted = run_count_query(snapshot_.connection(), source.fresh + " SELECT count(*) " + source.from + " WHERE " + where,
                                 std::move(selected.parameters));
  if (!counted) return std::unexpected(counted.error());
  if (*counted < 0) return unavailable();
  return static_cast<std::uint64_t>(*counted);
}

std::expected<std::uint64_t, ViewError> CommittedQueries::results_count(const domain::CommittedFilter& filter) {
  return count(filter, conditions(filter, ConditionsForm::FullFilter));
}

std::expected<std::uint64_t, ViewError> CommittedQueries::account_results_count(const domain::CommittedFilter& filter,
                                                                                std::int64_t account_id) {
  ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  const std::string n = push_param(selected.parameters, account_id);
  selected.conditions.push_back("b.account_id=" + n);
  return count(filter, std::move(selected));
}

std::expected<StatusBucketCounts, ViewError> CommittedQueries::status_bucket_counts(
    const domain::CommittedFilter& filter) {
  domain::CommittedFilter all_statuses = filter;
  all_statuses.statuses.clear();
  all_statuses.conflict_states.clear();
  const ResultsConditions selected = conditions(all_statuses, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  const ResultsSource source = results_source(all_statuses, where);
  const std::string display(kDisplayStatusSql);
  const std::string sql = source.fresh +
                          " SELECT count(*),\n"
                          "            COALESCE(sum((" +
                          display +
                          ")='Matched'),0),\n"
                          "            COALESCE(sum(m.status='Unmatched'),0),\n"
                          "            COALESCE(sum((" +
                          display +
                          ")='Conflict'),0),\n"
                          "            COALESCE(sum(m.status='Conflict' AND m.conflict_state='Unresolved'),0),\n"
                          "            COALESCE(sum(m.status='Conflict' AND m.conflict_state='NeedsReview'),0),\n"
                          "            COALESCE(sum(m.status='Conflict' AND m.conflict_state='Resolved'),0),\n"
                          "            COALESCE(sum(m.status='NotMatchable'),0),\n"
                          "            COALESCE(sum(m.status='NotApplicable'),0)\n"
                          "            " +
                          source.from + " WHERE " + where;
  auto row = one_row(snapshot_.connection(), sql, selected.parameters);
  if (!row) return std::unexpected(row.error());
  auto c = count_columns<9>(*row);
  if (!c) return std::unexpected(c.error());
  const auto& v = *c;
  return StatusBucketCounts{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

std::expected<OperationalBucketCounts, ViewError> CommittedQueries::operational_bucket_counts(
    const domain::CommittedFilter& filter) {
  const ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  const ResultsSource source = results_source(filter, where);
  const std::string sql =
      source.fresh +
      ", review_heads AS (\n"
      "                SELECT transaction_id,max(event_id) AS event_id\n"
      "                FROM instant_sale_review_event INDEXED BY ix_review_event_txn GROUP BY transaction_id\n"
      "            ), operational AS (\n"
      "                SELECT CASE\n"
      "                    WHEN f.is_current=0 THEN 'not_current'\n"
      "                    WHEN m.status='Matched' THEN 'contact_matched'\n"
      "                    WHEN m.status='Conflict' AND m.conflict_state='Resolved' THEN 'resolved_by_decision'\n"
      "                    WHEN m.status='Conflict' AND m.conflict_state IN ('Unresolved','NeedsReview') THEN "
      "'conflict'\n"
      "                    WHEN " +
      completed_instant_sale_sql() +
      "\n"
      "                        THEN 'completed_instant_sale'\n"
      "                    WHEN m.status='Unmatched' THEN 'awaiting_decision'\n"
      "                    WHEN m.status='NotMatchable' THEN 'not_matchable_neutral'\n"
      "                    WHEN m.status='NotApplicable' THEN 'no_matching_needed'\n"
      "                    ELSE 'not_current' END AS bucket\n"
      "                " +
      source.from +
      " LEFT JOIN review_heads rh ON rh.transaction_id=b.transaction_id\n"
      "                LEFT JOIN instant_sale_review_event review ON review.event_id=rh.event_id\n"
      "                WHERE " +
      where +
      "\n"
      "            ) SELECT count(*),\n"
      "                COALESCE(sum(bucket='contact_matched'),0),\n"
      "                COALESCE(sum(bucket='resolved_by_decision'),0),\n"
      "                COALESCE(sum(bucket='conflict'),0),\n"
      "                COALESCE(sum(bucket='completed_instant_sale'),0),\n"
      "                COALESCE(sum(bucket='awaiting_decision'),0),\n"
      "                COALESCE(sum(bucket='not_matchable_neutral'),0),\n"
      "                COALESCE(sum(bucket='no_matching_needed'),0),\n"
      "                COALESCE(sum(bucket='not_current'),0) FROM operational";
  auto row = one_row(snapshot_.connection(), sql, selected.parameters);
  if (!row) return std::unexpected(row.error());
  auto c = count_columns<9>(*row);
  if (!c) return std::unexpected(c.error());
  const auto& v = *c;
  OperationalBucketCounts out{v[0], v[1], v[2], v[3], v[4], 0, v[5], v[6], v[7], v[8]};
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (out.contact_matched > max - out.resolved_by_decision ||
      out.contact_matched + out.resolved_by_decision > max - out.completed_instant_sale) {
    return unavailable();
  }
  out.completed_total = out.contact_matched + out.resolved_by_decision + out.completed_instant_sale;
  return out;
}

std::expected<ResultsPageQuery, ViewError> CommittedQueries::results_page_query(const domain::CommittedFilter& filter,
                                                                                std::int64_t offset,
                                                                                std::optional<std::int64_t> limit) const {
  if (offset < 0) return std::unexpected(domain::view_error("INVALID_PAGE"));
  ResultsPageQuery query;
  query.conditions = conditions(filter, ConditionsForm::FullFilter);
  query.order_by = std::string(results_order_by(filter.sort));
  query.limit = push_param(query.conditions.parameters, limit.value_or(-1));
  query.offset = push_param(query.conditions.parameters, offset);
  return query;
}

}  // namespace tovren::committed
