// The results operations of the committed snapshot: whether the filter's
// scope holds a stale match state, the counts of the filter by status, by
// operational bucket and by account, and the window statement of a results
// page. Each count is one statement that reads one row; nothing is collected
// in memory, except that the four counts of the status counts are added up
// here from one statement's rows.
#include <array>
#include <limits>

#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/bucket_counts.h"

namespace tovren::committed {
namespace {

// The statement, bound and stepped to its single row.
std::expected<sqlite::Statement, ViewError> one_row(sqlite::Connection& connection, const std::string& sql,
                                                    const SqlParams& params) {
  // Preparing and binding come first, and an error from either is passed on as it is. A failed
  // step, or a statement that ends without a row, is answered as unavailable instead.
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  // An aggregate without GROUP BY gives one row even over an empty set, so reaching the end here
  // means something went wrong and not a count of zero.
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  // The statement leaves still standing on its row, so callers must read the columns before they
  // step it again.
  return std::move(*statement);
}

// Columns 0..N-1 of the row as counts.
template <std::size_t N>
std::expected<std::array<std::uint64_t, N>, ViewError> count_columns(const sqlite::Statement& row) {
  // N has to equal the number of columns the caller's SELECT lists, in the order the caller
  // unpacks them; the nine-column callers pass a total followed by eight buckets.
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto value = read_count_column(row, static_cast<int>(i));
    // One unreadable column fails the whole read, so a caller never sees an array that is only
    // partly filled.
    if (!value) return std::unexpected(value.error());
    out[i] = static_cast<std::uint64_t>(*value);
  }
  return out;
}

// The buckets of StatusBucketCounts after `all`, in its order: each a truth
// value of one results row.
std::array<std::string, 8> status_bucket_expressions() {
  // The displayed status and the raw one are both tested, so buckets overlap: a Conflict row in
  // state Resolved is true for matched and for resolved, but false for conflict. The buckets
  // therefore need not add up to `all`.
  const std::string display(kDisplayStatusSql);
  // The order is a contract with add_bucket and with the positional StatusBucketCounts
  // initialisers; moving an entry here alone would put counts under the wrong names. A transaction
  // without a match row makes each expression NULL, so it counts in `all` only.
  return {"(" + display + ")='Matched'",
          "m.status='Unmatched'",
          "(" + display + ")='Conflict'",
          "m.status='Conflict' AND m.conflict_state='Unresolved'",
          "m.status='Conflict' AND m.conflict_state='NeedsReview'",
          "m.status='Conflict' AND m.conflict_state='Resolved'",
          "m.status='NotMatchable'",
          "m.status='NotApplicable'"};
}

// Takes one row's truth values, each 0 or 1, and counts the row itself once in `all`. It must run
// once per row and per filter the row belongs to.
void add_bucket(StatusBucketCounts& counts, const std::array<std::uint64_t, 8>& buckets) {
  ++counts.all;
  counts.matched += buckets[0];
  counts.unmatched += buckets[1];
  counts.conflict += buckets[2];
  counts.unresolved += buckets[3];
  counts.needs_review += buckets[4];
  counts.resolved += buckets[5];
  counts.not_matchable += buckets[6];
  counts.not_applicable += buckets[7];
}

// The filter's bucket selection when the snapshot reads the derived state.
std::optional<BucketSelection> buckets_of(const CommittedSnapshot& snapshot, const domain::CommittedFilter& filter,
                                          ConditionsForm form) {
  // An empty answer is not an error: it tells the caller to count from the transaction rows
  // instead, either because the derived state is not read or because bucket_selection gave nothing
  // for this filter and form.
  if (!snapshot.reads_view_state()) return std::nullopt;
  return bucket_selection(filter, form, snapshot.bucket_current());
}

// The number of transactions in the selected buckets.
std::expected<std::uint64_t, ViewError> bucket_total(sqlite::Connection& connection, const BucketSelection& selection) {
  // A row of account_view_count stands for many transactions, so its `transactions` column is
  // summed where the row-based statements use count(*). The sum over no rows is NULL, which
  // COALESCE turns into 0.
  auto counted = run_count_query(connection,
                                 "SELECT COALESCE(sum(transactions),0) FROM account_view_count WHERE " + selection.where,
                                 clone_sql_params(selection.parameters));
  if (!counted) return std::unexpected(counted.error());
  // Checked before the cast, because a negative number would wrap: -1 would become
  // 18446744073709551615.
  if (*counted < 0) return unavailable();
  return static_cast<std::uint64_t>(*counted);
}

// StatusBucketCounts over the selected buckets.
std::expected<StatusBucketCounts, ViewError> bucket_status_counts(sqlite::Connection& connection,
                                                                  const BucketSelection& selection) {
  const std::string display = "(" + std::string(kBucketDisplayStatusSql) + ")";
  // Same order and same meaning as status_bucket_expressions, written over the stored columns
  // instead of the joined match result. The two lists have to change together, or the counts would
  // depend on which route answered.
  const std::array<std::string, 8> buckets = {display + "='Matched'",
                                              "match_status='Unmatched'",
                                              display + "='Conflict'",
                                              "match_status='Conflict' AND conflict_state='Unresolved'",
                                              "match_status='Conflict' AND conflict_state='NeedsReview'",
                                              "match_status='Conflict' AND conflict_state='Resolved'",
                                              "match_status='NotMatchable'",
                                              "match_status='NotApplicable'"};
  std::string sql = "SELECT COALESCE(sum(transactions),0)";
  // The CASE has no ELSE, so rows outside the bucket give NULL and sum() skips them. Stored rows
  // of 5 Unmatched, 3 Unmatched and 2 NotMatchable give all 10, unmatched 8 and not_matchable 2;
  // COALESCE gives 0 for a bucket no row falls in.
  for (const std::string& bucket : buckets) sql += ",COALESCE(sum(CASE WHEN " + bucket + " THEN transactions END),0)";
  sql += " FROM account_view_count WHERE " + selection.where;
  auto row = one_row(connection, sql, selection.parameters);
  if (!row) return std::unexpected(row.error());
  auto c = count_columns<9>(*row);
  if (!c) return std::unexpected(c.error());
  const auto& v = *c;
  // Filled by position: v[0] is the total, and v[1] to v[8] follow the order of `buckets`.
  return StatusBucketCounts{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

}  // namespace

ResultsConditions CommittedQueries::conditions(const domain::CommittedFilter& filter, ConditionsForm form) const {
  // The fingerprint comes from the snapshot itself, so ?1 in the conditions is the value the
  // snapshot's fresh table is compared with.
  return build_results_conditions(filter, form, snapshot_.matching_fingerprint());
}

std::expected<bool, ViewError> CommittedQueries::has_stale_results(const domain::CommittedFilter& filter) {
  // Three routes are tried, from the least reading to the most: the stored counts, then the stored
  // per-transaction flags, then the full results rows. Each asks for the base scope, so the
  // statuses or reviews chosen in the filter do not hide a stale row.
  if (auto selection = buckets_of(snapshot_, filter, ConditionsForm::BaseScope)) {
    // EXISTS stops at the first stored row that is not current, and an empty scope answers false.
    auto statement = prepare_bound(snapshot_.connection(),
                                   "SELECT EXISTS(SELECT 1 FROM account_view_count WHERE " + selection->where + " AND " +
                                       std::string(snapshot_.bucket_current()) + "=0)",
                                   selection->parameters);
    if (!statement) return std::unexpected(statement.error());
    return step_truth(*statement);
  }
  // The stored flags can narrow the candidates only while matching is current; otherwise a
  // transaction whose stored flag is 1 could be stale too, so the statement further down reads the
  // scope without this shortcut.
  if (snapshot_.reads_view_state() && snapshot_.matching_current()) {
    // Only the transactions whose stored freshness is 0 can answer true:
    // they are read through their own index, the scope's conditions tested
    // on each (the cross join keeps them the outer loop: a scope the
    // transactions' own indexes can narrow, a period, would otherwise be
    // walked row by row).
    const ResultsConditions scope = conditions(filter, ConditionsForm::BaseScope);
    const std::string where = scope.where();
    // INDEXED BY makes SQLite refuse the statement when the named index is missing or cannot be
    // used, instead of quietly choosing a slower plan.
    std::string from =
        " FROM transaction_view_state stale INDEXED BY ix_view_state_not_current\n"
        " CROSS JOIN business_transaction b ON b.transaction_id=stale.transaction_id\n";
    // The alias has to be joined whenever the conditions name it, or the statement would not
    // prepare. When they do not, leaving it out saves a lookup for each candidate.
    if (names_alias_o(where)) from += " JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n";
    // The match result is joined with LEFT JOIN so that a candidate with no match row stays in the
    // scope.
    from +=
        " JOIN account a ON a.account_id=b.account_id\n"
        " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id\n"
        " JOIN fresh f ON f.transaction_id=b.transaction_id";
    // The two freshness tests do different work: stale.is_current=0 picks the candidates through
    // the index, while f.is_current=0 gives the verdict, the same test the last route makes.
    auto statement = prepare_bound(snapshot_.connection(),
                                   snapshot_.fresh_table() + " SELECT EXISTS(SELECT 1 " + from + " WHERE stale.is_current=0 AND " +
                                       where + " AND f.is_current=0)",
                                   scope.parameters);
    if (!statement) return std::unexpected(statement.error());
    return step_truth(*statement);
  }
  const ResultsConditions scope = conditions(filter, ConditionsForm::BaseScope);
  const std::string where = scope.where();
  // The source is chosen from the finished condition text, so the text must be complete before
  // this call.
  const ResultsSource source = results_source(filter, where);
  // A settled statement's fresh rows are those of the settled table: when
  // none of them is 0, no row of the scope is stale, whatever else it selects.
  if (snapshot_.settled_current_for(filter.accounts)) return false;
  auto statement = prepare_bound(snapshot_.connection(),
                                 source.fresh + " SELECT EXISTS(SELECT 1 " + source.from + " WHERE " + where +
                                     " AND f.is_current=0)",
                                 scope.parameters);
  if (!statement) return std::unexpected(statement.error());
  return step_truth(*statement);
}

std::expected<std::uint64_t, ViewError> CommittedQueries::count(const domain::CommittedFilter& filter,
                                                                 ResultsConditions selected) {
  // The text is taken before the values are moved out of `selected`. Text and values belong
  // together, since each placeholder number points into that one list.
  const std::string where = selected.where();
  // The order of rows does not change a count, so Canonical is passed whatever sort the filter
  // asks for.
  auto by_time = account_index_source(filter, domain::ResultsSort::Canonical);
  if (!by_time) return std::unexpected(by_time.error());
  // An empty inner value means that this index does not fit the filter. When it does, the
  // statement has no fresh table to mention ?1, so "?1 IS NOT NULL" gives the fingerprint a
  // placeholder; the test is true for any digest and removes no row.
  if (*by_time) {
    // A period of one account is counted off its time index, in either order.
    auto counted = run_count_query(snapshot_.connection(),
                                   "SELECT count(*)" + (*by_time)->from + " WHERE " + where + " AND ?1 IS NOT NULL" +
                                       (*by_time)->active,
                                   std::move(selected.parameters));
    if (!counted) return std::unexpected(counted.error());
    if (*counted < 0) return unavailable();
    return static_cast<std::uint64_t>(*counted);
  }
  // `where` may hold more than the filter does, such as the extra account test of
  // account_results_count, which is why the source is given both.
  const ResultsSource source = results_source(filter, where);
  auto counted = run_count_query(snapshot_.connection(), source.fresh + " SELECT count(*) " + source.from + " WHERE " + where,
                                 std::move(selected.parameters));
  if (!counted) return std::unexpected(counted.error());
  if (*counted < 0) return unavailable();
  return static_cast<std::uint64_t>(*counted);
}

std::expected<std::uint64_t, ViewError> CommittedQueries::results_count(const domain::CommittedFilter& filter) {
  // The stored buckets and the row scan must give the same number for a filter; the choice between
  // them affects only the cost.
  if (auto selection = buckets_of(snapshot_, filter, ConditionsForm::FullFilter)) {
    return bucket_total(snapshot_.connection(), *selection);
  }
  return count(filter, conditions(filter, ConditionsForm::FullFilter));
}

std::expected<std::optional<std::uint64_t>, ViewError> CommittedQueries::derived_results_count(
    const domain::CommittedFilter& filter) {
  auto selection = buckets_of(snapshot_, filter, ConditionsForm::FullFilter);
  // Empty says that no derived count exists, which differs from a count of 0 and from an error. No
  // row scan is started here, so a caller can ask without risking the slower route.
  if (!selection) return std::optional<std::uint64_t>();
  auto total = bucket_total(snapshot_.connection(), *selection);
  if (!total) return std::unexpected(total.error());
  return std::optional<std::uint64_t>(*total);
}

std::expected<std::uint64_t, ViewError> CommittedQueries::account_results_count(const domain::CommittedFilter& filter,
                                                                                std::int64_t account_id) {
  if (auto selection = buckets_of(snapshot_, filter, ConditionsForm::FullFilter)) {
    // The account is one more AND term, so it narrows the filter's own accounts and does not
    // replace them: an account outside them counts 0. push_param appends the value and answers its
    // placeholder, which must go into the text of the same selection.
    selection->where += " AND account_id=" + push_param(selection->parameters, account_id);
    return bucket_total(snapshot_.connection(), *selection);
  }
  ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  // With only the fingerprint bound so far, the account becomes the second value and the condition
  // reads "b.account_id=?2". The value is pushed first because its number is not known before
  // that.
  const std::string n = push_param(selected.parameters, account_id);
  selected.conditions.push_back("b.account_id=" + n);
  return count(filter, std::move(selected));
}

std::expected<StatusBucketCounts, ViewError> CommittedQueries::status_bucket_counts(
    const domain::CommittedFilter& filter) {
  domain::CommittedFilter all_statuses = filter;
  // The status choices are dropped so that each status gets its own count; with Unmatched
  // selected, for instance, the not_matchable count would otherwise be 0. The section, the search
  // and the other conditions still apply.
  all_statuses.statuses.clear();
  all_statuses.conflict_states.clear();
  if (auto selection = buckets_of(snapshot_, all_statuses, ConditionsForm::FullFilter)) {
    return bucket_status_counts(snapshot_.connection(), *selection);
  }
  const ResultsConditions selected = conditions(all_statuses, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  const ResultsSource source = results_source(all_statuses, where);
  std::string sql = source.fresh + " SELECT count(*)";
  // A comparison is 1 or 0 in SQLite, so the sum counts the rows where it holds, and NULL from a
  // missing match row adds nothing. COALESCE covers an empty set and a set where each value is
  // NULL.
  for (const std::string& bucket : status_bucket_expressions()) sql += ",\n    COALESCE(sum(" + bucket + "),0)";
  sql += "\n    " + source.from + " WHERE " + where;
  auto row = one_row(snapshot_.connection(), sql, selected.parameters);
  if (!row) return std::unexpected(row.error());
  auto c = count_columns<9>(*row);
  if (!c) return std::unexpected(c.error());
  const auto& v = *c;
  return StatusBucketCounts{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

std::expected<StatusCountsPass, ViewError> CommittedQueries::status_counts_pass(const domain::CommittedFilter& filter) {
  // The four counts' filters, as status_bucket_counts and results_count
  // form them.
  domain::CommittedFilter all_statuses = filter;
  all_statuses.statuses.clear();
  all_statuses.conflict_states.clear();
  // Matching starts from the filter without its statuses, because it is also broken down by
  // status. Outgoing and instant sale start from the filter as given, because only their totals
  // are wanted and those must agree with results_count.
  domain::CommittedFilter matching = all_statuses;
  matching.section = domain::ResultsSection::Matching;
  domain::CommittedFilter outgoing = filter;
  outgoing.section = domain::ResultsSection::Outgoing;
  domain::CommittedFilter instant_sale = filter;
  instant_sale.section = domain::ResultsSection::InstantSale;
  {
    auto counts = buckets_of(snapshot_, all_statuses, ConditionsForm::FullFilter);
    auto in_matching = buckets_of(snapshot_, matching, ConditionsForm::FullFilter);
    auto in_outgoing = buckets_of(snapshot_, outgoing, ConditionsForm::FullFilter);
    auto in_instant_sale = buckets_of(snapshot_, instant_sale, ConditionsForm::FullFilter);
    // The stored route is taken only when all four filters have a selection. If one has none, the
    // row scan below has to run anyway and answers all four in a single pass.
    if (counts && in_matching && in_outgoing && in_instant_sale) {
      StatusCountsPass out;
      auto all = bucket_status_counts(snapshot_.connection(), *counts);
      if (!all) return std::unexpected(all.error());
      out.counts = *all;
      auto section = bucket_status_counts(snapshot_.connection(), *in_matching);
      if (!section) return std::unexpected(section.error());
      out.matching = *section;
      auto debits = bucket_total(snapshot_.connection(), *in_outgoing);
      if (!debits) return std::unexpected(debits.error());
      out.outgoing = *debits;
      auto sales = bucket_total(snapshot_.connection(), *in_instant_sale);
      if (!sales) return std::unexpected(sales.error());
      out.instant_sale = *sales;
      return out;
    }
  }

  // Each filter's conditions joined into one truth value, their values bound
  // in one list.
  ResultsConditions selected = conditions(all_statuses, ConditionsForm::FullFilter);
  std::array<std::string, 4> wheres;
  wheres[0] = selected.where();
  // This order sets the bit of each filter in the row's mask: 1 for all statuses, 2 for matching,
  // 4 for outgoing and 8 for instant sale.
  const std::array<const domain::CommittedFilter*, 3> sections{&matching, &outgoing, &instant_sale};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // Only the conditions start over; the values stay, so numbering continues. If the first filter
    // bound ?1 to ?3, the next one's first value is ?4. Clearing the values as well would leave
    // the text already stored in `wheres` pointing at the wrong ones.
    selected.conditions.assign(1, "1=1");
    add_results_conditions(selected, *sections[i], ConditionsForm::FullFilter);
    wheres[i + 1] = selected.where();
  }
  std::string any;
  std::string sets;
  for (std::size_t i = 0; i < wheres.size(); ++i) {
    if (i > 0) {
      any += " OR ";
      sets += " + ";
    }
    // Each filter's text appears twice in the statement, here and in the mask, yet its values are
    // bound once, because numbered placeholders may repeat. The parentheses keep each AND chain
    // whole between the ORs.
    any += "(" + wheres[i] + ")";
    // Adds the filter's bit when its conditions hold, so a row in the first and third filters only
    // gives 1 + 4 = 5. The CASE turns a NULL condition into 0; adding the bare condition would
    // make the whole mask NULL.
    sets += "CASE WHEN (" + wheres[i] + ") THEN " + std::to_string(1 << i) + " ELSE 0 END";
  }
  // All four share the filter's accounts, so one settled table serves them.
  const ResultsSource source = results_source(filter, any);
  std::string sql = source.fresh + " SELECT " + sets;
  // Columns 1 to 8 hold the bare truth values without sum(), because one row may belong to several
  // counts and is added to each of them below.
  for (const std::string& bucket : status_bucket_expressions()) sql += ",\n    " + bucket;
  sql += "\n    " + source.from + " WHERE " + any;
  auto statement = prepare_bound(snapshot_.connection(), sql, selected.parameters);
  if (!statement) return std::unexpected(statement.error());

  StatusCountsPass out;
  // Reused from row to row, so each slot has to be written for each row, or a value of the
  // previous row would be counted again.
  std::array<std::uint64_t, 8> buckets{};
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    // With failure handled above, a step that is not a row is the end of the result. No rows at
    // all leaves the counts as StatusCountsPass starts them.
    if (*step != sqlite::StepResult::Row) break;
    auto set = read_count_column(*statement, 0);
    if (!set) return std::unexpected(set.error());
    // Four bits reach at most 1 + 2 + 4 + 8 = 15, so a larger mask cannot come from the expression
    // built above.
    if (*set > 15) return unavailable();
    // A bucket's value as sum() adds it: NULL adds nothing.
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      // Column 0 is the mask, so bucket i sits in column i + 1.
      const int column = static_cast<int>(i) + 1;
      if (statement->column_type(column) == sqlite::ColumnType::Null) {
        buckets[i] = 0;
        continue;
      }
      auto value = read_count_column(*statement, column);
      if (!value) return std::unexpected(value.error());
      buckets[i] = static_cast<std::uint64_t>(*value);
    }
    // The tests are independent, not alternatives: a mask of 7 adds the row to the first three
    // counts. The last two filters need no breakdown, so they are simply incremented.
    if ((*set & 1) != 0) add_bucket(out.counts, buckets);
    if ((*set & 2) != 0) add_bucket(out.matching, buckets);
    if ((*set & 4) != 0) ++out.outgoing;
    if ((*set & 8) != 0) ++out.instant_sale;
  }
  return out;
}

std::expected<OperationalBucketCounts, ViewError> CommittedQueries::operational_bucket_counts(
    const domain::CommittedFilter& filter) {
  const ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  std::string sql;
  SqlParams parameters;
  // A selection fills `sql`, and the later `sql.empty()` tests use that to skip the row-based
  // statement.
  if (auto selection = buckets_of(snapshot_, filter, ConditionsForm::FullFilter)) {
    // The operational buckets' CASE over the stored buckets, row for row the
    // CASE of the statement below.
    const std::string current(snapshot_.bucket_current());
    // The first true WHEN wins, so a transaction lands in exactly one bucket. A stale one is taken
    // out before its match status is looked at, and a completed instant sale is tested before
    // Unmatched and NotMatchable, which would otherwise claim it. Whatever fits no branch ends as
    // not_current.
    sql = "WITH operational AS (SELECT transactions, CASE\n"
          " WHEN " + current + "=0 THEN 'not_current'\n"
          " WHEN match_status='Matched' THEN 'contact_matched'\n"
          " WHEN match_status='Conflict' AND conflict_state='Resolved' THEN 'resolved_by_decision'\n"
          " WHEN match_status='Conflict' AND conflict_state IN ('Unresolved','NeedsReview') THEN 'conflict'\n"
          " WHEN " + bucket_completed_sql(current) + " THEN 'completed_instant_sale'\n"
          " WHEN match_status='Unmatched' THEN 'awaiting_decision'\n"
          " WHEN match_status='NotMatchable' THEN 'not_matchable_neutral'\n"
          " WHEN match_status='NotApplicable' THEN 'no_matching_needed'\n"
          " ELSE 'not_current' END AS bucket FROM account_view_count WHERE " + selection->where + ")"
          " SELECT COALESCE(sum(transactions),0),";
    // These names must match the CASE results letter for letter, and their order must be the
    // column order of the row-based statement, since both are unpacked by the same code.
    const char* names[] = {"contact_matched", "resolved_by_decision", "conflict", "completed_instant_sale",
                           "awaiting_decision", "not_matchable_neutral", "no_matching_needed", "not_current"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (i > 0) sql += ',';
      sql += "COALESCE(sum(CASE WHEN bucket='" + std::string(names[i]) + "' THEN transactions END),0)";
    }
    sql += " FROM operational";
    // The values move out last, after the selection's condition text has been copied into `sql`;
    // the selection itself ends with this block.
    parameters = std::move(selection->parameters);
  }
  const ResultsSource source = sql.empty() ? results_source(filter, where) : ResultsSource{};
  if (sql.empty()) parameters = clone_sql_params(selected.parameters);
  // The text goes straight on with ", review_heads", so source.fresh has to end inside an open
  // WITH list. review_heads keeps one row per transaction, its largest event_id, so joining the
  // reviews cannot count a transaction twice, and LEFT JOIN keeps those without a review.
  if (sql.empty()) sql =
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
  auto row = one_row(snapshot_.connection(), sql, parameters);
  if (!row) return std::unexpected(row.error());
  auto c = count_columns<9>(*row);
  if (!c) return std::unexpected(c.error());
  const auto& v = *c;
  // The 0 holds the place of completed_total until it is computed below, so v[5] onwards land one
  // field later than their column number.
  OperationalBucketCounts out{v[0], v[1], v[2], v[3], v[4], 0, v[5], v[6], v[7], v[8]};
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The sums are compared by subtracting from the maximum, because unsigned addition would wrap
  // without notice. The second test adds the first two counts only once the first test has shown
  // that they fit.
  if (out.contact_matched > max - out.resolved_by_decision ||
      out.contact_matched + out.resolved_by_decision > max - out.completed_instant_sale) {
    return unavailable();
  }
  // Matches by contact, conflicts resolved by a decision and completed sales together: 4, 2 and 1
  // give 7. It repeats counts already in `out`, so it must not be added to them again.
  out.completed_total = out.contact_matched + out.resolved_by_decision + out.completed_instant_sale;
  return out;
}

std::expected<ResultsPageQuery, ViewError> CommittedQueries::results_page_query(const domain::CommittedFilter& filter,
                                                                                std::int64_t offset,
                                                                                std::optional<std::int64_t> limit) const {
  // A negative offset is refused, while an offset past the last row is accepted and simply selects
  // no rows.
  if (offset < 0) return std::unexpected(domain::view_error("INVALID_PAGE"));
  ResultsPageQuery query;
  // Nothing is run here: the caller receives the conditions, the order and the two placeholders,
  // and must use them with this one value list.
  query.conditions = conditions(filter, ConditionsForm::FullFilter);
  query.order_by = std::string(results_order_by(filter.sort));
  // SQLite reads a negative LIMIT as no limit, so -1 lets a caller without a page size use the
  // same statement text. After conditions that bind ?1 to ?3, the limit is ?4 and the offset ?5.
  query.limit = push_param(query.conditions.parameters, limit.value_or(-1));
  query.offset = push_param(query.conditions.parameters, offset);
  return query;
}

}  // namespace tovren::committed
