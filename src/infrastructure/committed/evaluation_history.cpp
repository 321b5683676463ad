// The re-evaluation history pages and the two evaluation details.
#include "infrastructure/committed/evaluation_history.h"

#include <charconv>
#include <utility>

#include "base/decimal_text.h"
#include "base/hex.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

// A run that a contact correction points to is left out of the first half, so that one evaluation
// is not listed twice: if batch 3 refers to run 7, only batch 3 appears. The ids come from two
// tables and may coincide, so a row is identified by kind and id together. The column names of the
// first SELECT are those the outer statements use, and the order is the one
// read_evaluation_history_row expects.
constexpr std::string_view kHistoryUnionSql =
    "SELECT r.reevaluation_id AS id,'Legacy' AS kind,r.trigger_kind,r.started_at,r.finished_at,r.from_rule_version,"
    "r.to_rule_version,r.transactions_evaluated,r.phones_evaluated FROM reevaluation r WHERE NOT EXISTS(SELECT 1 FROM "
    "contact_change_evaluation e WHERE e.legacy_reevaluation_id=r.reevaluation_id) UNION ALL SELECT "
    "e.batch_id,'ContactCorrection','ContactCorrection',e.started_at,e.finished_at,e.from_rule_version,"
    "e.to_rule_version,e.transactions_evaluated,e.phones_evaluated FROM contact_change_evaluation e JOIN "
    "contact_change_batch b USING(batch_id)";

// The eight columns are in the order read_rule_reevaluation_row expects. Runs that belong to a
// contact correction are not filtered out here, unlike in the history union.
constexpr std::string_view kRuleSelectSql =
    "SELECT r.reevaluation_id,r.trigger_kind,r.started_at,r.finished_at,r.from_rule_version,r.to_rule_version,"
    "r.transactions_evaluated,r.phones_evaluated FROM reevaluation r";

// The first eight columns repeat those of kRuleSelectSql, so the same row reader serves both.
// Columns 8 to 13 hold the triggers, fingerprints and revisions, and 14 to 22 the nine phone
// counts, read by position in read_reevaluation_detail.
constexpr std::string_view kRunSql =
    "SELECT r.reevaluation_id,r.trigger_kind,r.started_at,r.finished_at,r.from_rule_version,r.to_rule_version,"
    "r.transactions_evaluated,r.phones_evaluated,r.trigger_import_id,r.trigger_resolution_event_id,"
    "r.from_matching_fingerprint,r.to_matching_fingerprint,r.from_preview_revision,r.to_preview_revision,"
    "r.phones_valid_before,r.phones_invalid_before,r.phones_unsupported_before,r.phones_ambiguous_before,"
    "r.phones_unclassified_before,r.phones_valid_after,r.phones_invalid_after,r.phones_unsupported_after,"
    "r.phones_ambiguous_after FROM reevaluation r WHERE r.reevaluation_id=?1";

// The first nine columns follow the history union, so read_evaluation_history_row can read this
// row too; the detail's own columns start at 9. The inner join means that a batch without an
// evaluation yields no row.
constexpr std::string_view kBatchHeadSql =
    "SELECT e.batch_id,'ContactCorrection','ContactCorrection',e.started_at,e.finished_at,e.from_rule_version,"
    "e.to_rule_version,e.transactions_evaluated,e.phones_evaluated,e.legacy_reevaluation_id,b.import_id,"
    "e.from_fingerprint,e.to_fingerprint,b.from_revision,b.to_revision FROM contact_change_evaluation e JOIN "
    "contact_change_batch b USING(batch_id) WHERE e.batch_id=?1";

// The CASE puts an account's Before rows ahead of its After rows; sorted as text, "After" would
// come first. The label subquery gives NULL for an account without a label, which keeps the
// account in the list.
const std::string& run_counts_sql_evaluations() {
  static const std::string sql =
      "SELECT c.account_id,a.raw_d,c.side,c.status,c.conflict_state,c.record_count,(SELECT al.label FROM "
      "account_label al WHERE al.account_id=c.account_id)," +
      account_role_sql("a") +
      " FROM reevaluation_count c JOIN account a ON a.account_id=c.account_id WHERE c.reevaluation_id=?1 ORDER BY "
      "c.account_id,CASE c.side WHEN 'Before' THEN 0 ELSE 1 END,c.status,c.conflict_state LIMIT ?2";
  return sql;
}

// The columns match those of run_counts_sql_evaluations one for one, since outcome_count_row reads
// both. A change to one list has to be made in the other.
const std::string& batch_counts_sql_evaluations() {
  static const std::string sql =
      "SELECT c.account_id,a.raw_d,c.side,c.status,c.conflict_state,c.record_count,(SELECT label FROM account_label "
      "WHERE account_id=c.account_id)," +
      account_role_sql("a") +
      " FROM contact_evaluation_count c JOIN account a USING(account_id) WHERE batch_id=?1 ORDER BY "
      "c.account_id,CASE side WHEN 'Before' THEN 0 ELSE 1 END,status,conflict_state LIMIT ?2";
  return sql;
}

// The storage type is checked first because SQLite would otherwise convert: a number would come
// back as its digits and NULL as nothing. The text is copied out, as SQLite keeps a column's text
// only until the statement moves on.
std::expected<std::string, domain::ViewError> text_evaluations(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != sqlite::ColumnType::Text) return unavailable();
  return std::string(row.column_text(column));
}

// A text such as '12' is refused here, where SQLite's own integer read would quietly return 12,
// and would return 0 for NULL.
std::expected<std::int64_t, domain::ViewError> integer_evaluations(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != sqlite::ColumnType::Integer) return unavailable();
  return row.column_int64(column);
}

// There are two layers to test: the outer one fails on a wrong type, the inner one is empty for
// NULL. A caller that checks only the outer one has not yet learned whether there is a value.
std::expected<std::optional<std::int64_t>, domain::ViewError> optional_integer_evaluations(
    const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
  auto value = integer_evaluations(row, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

// NULL gives an empty optional, and a blob its lower-case hex text, two digits for each byte: the
// bytes 0A FF become "0aff". Any other storage type fails.
std::expected<std::optional<std::string>, domain::ViewError> optional_hex_evaluations(const sqlite::Statement& row,
                                                                                     int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::string>();
  if (row.column_type(column) != sqlite::ColumnType::Blob) return unavailable();
  return std::optional<std::string>(hex_lower(row.column_blob(column)));
}

// The map must return a row that owns its data, because the next step invalidates what the
// statement handed out. Its error is passed on unchanged, and the first failure discards the rows
// gathered so far.
template <typename Row, typename Map>
std::expected<std::vector<Row>, domain::ViewError> rows_evaluations(sqlite::Connection& connection,
                                                                   std::string_view sql, const SqlParams& params,
                                                                   Map&& map) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Row> rows;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return rows;
    auto row = map(static_cast<const sqlite::Statement&>(*statement));
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Columns 0 to 7 of the outcome-count statements.
std::expected<AccountOutcomeCount, domain::ViewError> outcome_count_row(const sqlite::Statement& row) {
  AccountOutcomeCount c;
  auto account_id = integer_evaluations(row, 0);
  auto account = text_evaluations(row, 1);
  auto side = text_evaluations(row, 2);
  auto status = text_evaluations(row, 3);
  auto conflict = text_evaluations(row, 4);
  auto records = read_count_column(row, 5);
  auto role = text_evaluations(row, 7);
  if (!account_id || !account || !side || !status || !conflict || !records || !role) return unavailable();
  // The label is the one column that may be NULL, for an account without one. It is tested by hand
  // so that NULL leaves the label unset while a number or blob still fails the row.
  if (row.column_type(6) == sqlite::ColumnType::Text) {
    c.label = std::string(row.column_text(6));
  } else if (row.column_type(6) != sqlite::ColumnType::Null) {
    return unavailable();
  }
  // The role arrives as a name computed in SQL; a name the domain does not know fails the row
  // instead of falling back to some role.
  const auto parsed = domain::account_role_from_name(*role);
  if (!parsed) return unavailable();
  c.account_id = *account_id;
  c.account = std::move(*account);
  c.role = *parsed;
  c.side = std::move(*side);
  c.status = std::move(*status);
  c.conflict_state = std::move(*conflict);
  c.record_count = *records;
  return c;
}

// Only the generation before the change may be NULL; a key change without a generation after it
// does not read back.
std::expected<EvaluationKeyChange, domain::ViewError> key_change_row(const sqlite::Statement& row) {
  auto key = text_evaluations(row, 0);
  auto from = optional_integer_evaluations(row, 1);
  auto to = integer_evaluations(row, 2);
  if (!key || !from || !to) return unavailable();
  return EvaluationKeyChange{std::move(*key), *from, *to};
}

// The capped outcome counts: `cap` + 1 asked for, `cap` kept.
std::expected<void, domain::ViewError> read_outcome_counts(sqlite::Connection& connection, std::string_view sql,
                                                           std::int64_t id, EvaluationEffects& effects) {
  // The one row beyond the cap shows that more exist, without a second query. Were the cap 3, four
  // rows back would mean three kept and the flag set, while exactly three would leave it unset.
  auto counts = rows_evaluations<AccountOutcomeCount>(
      connection, sql, {SqlValue(id), SqlValue(static_cast<std::int64_t>(kMaxEvaluationCountRows + 1))},
      outcome_count_row);
  if (!counts) return std::unexpected(counts.error());
  effects.counts = std::move(*counts);
  if (effects.counts.size() > kMaxEvaluationCountRows) {
    effects.counts.resize(kMaxEvaluationCountRows);
    effects.counts_truncated = true;
  }
  return {};
}

// The limit is the caller's, and with it the way truncation is found: read_reevaluation_detail
// asks for the cap and compares with a separate total, while read_correction_batch_detail asks for
// one more than the cap.
std::expected<std::vector<EvaluationKeyChange>, domain::ViewError> read_key_changes(sqlite::Connection& connection,
                                                                                    std::string_view sql,
                                                                                    std::int64_t id,
                                                                                    std::int64_t limit) {
  return rows_evaluations<EvaluationKeyChange>(connection, sql, {SqlValue(id), SqlValue(limit)}, key_change_row);
}

}  // namespace

// These names are also the trigger_kind texts in the database: both page readers bind them as
// filters, and parse_trigger_kind compares stored texts with them. Renaming one here would stop
// existing rows from matching.
std::string_view trigger_kind_name(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::ContactImport: return "ContactImport";
    case TriggerKind::ResolutionAction: return "ResolutionAction";
    case TriggerKind::ExplicitRules: return "ExplicitRules";
    case TriggerKind::ExplicitRebuild: return "ExplicitRebuild";
    case TriggerKind::ContactCorrection: return "ContactCorrection";
  }
  // Reached only by a value that is none of the enumerators above.
  return "ExplicitRebuild";
}

// Parsing goes through trigger_kind_name, so the two directions cannot disagree on a spelling. A
// new kind must be added to this list as well as to the switch; otherwise rows that carry it fail
// to read. The comparison is exact, case included.
std::expected<TriggerKind, domain::ViewError> parse_trigger_kind(std::string_view text) {
  for (const TriggerKind kind : {TriggerKind::ContactImport, TriggerKind::ResolutionAction, TriggerKind::ExplicitRules,
                                 TriggerKind::ExplicitRebuild, TriggerKind::ContactCorrection}) {
    if (text == trigger_kind_name(kind)) return kind;
  }
  return unavailable();
}

// The two names are the kind texts that the history union and kBatchHeadSql produce.
std::string_view evaluation_kind_name(EvaluationKind kind) {
  return kind == EvaluationKind::ContactCorrection ? "ContactCorrection" : "Legacy";
}

// Reads columns 0 to 8 of either the history union or kBatchHeadSql. The kind decides whether the
// id is taken as a run's or a batch's, and evaluation_ref carries both parts for telling such ids
// apart.
std::expected<ReevaluationHistoryRow, domain::ViewError> read_evaluation_history_row(const sqlite::Statement& row) {
  ReevaluationHistoryRow out;
  auto id = integer_evaluations(row, 0);
  auto kind = text_evaluations(row, 1);
  auto trigger = text_evaluations(row, 2);
  // An id outside 1 to kMaxEvaluationId fails the row, and with it the whole page or detail being
  // read.
  if (!id || !kind || !trigger || *id < 1 || *id > kMaxEvaluationId) return unavailable();
  if (*kind == "Legacy") {
    out.reevaluation_id = *id;
    out.evaluation_ref = {EvaluationKind::Legacy, *id};
  } else if (*kind == "ContactCorrection") {
    out.contact_batch_id = *id;
    out.evaluation_ref = {EvaluationKind::ContactCorrection, *id};
  } else {
    return unavailable();
  }
  auto parsed = parse_trigger_kind(*trigger);
  if (!parsed) return std::unexpected(parsed.error());
  out.trigger = *parsed;
  // The targets stand in column order, starting at column 3: i = 2 reads column 5 into
  // from_rule_version. Reordering either side alone would swap texts without any error.
  std::string* texts[] = {&out.started_at, &out.finished_at, &out.from_rule_version, &out.to_rule_version};
  for (int i = 0; i < 4; ++i) {
    auto text = text_evaluations(row, 3 + i);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto transactions = read_count_column(row, 7);
  auto phones = read_count_column(row, 8);
  if (!transactions || !phones) return unavailable();
  out.transactions_evaluated = *transactions;
  out.phones_evaluated = *phones;
  return out;
}

std::expected<ReevaluationHistoryPage, domain::ViewError> read_reevaluations_page(
    sqlite::Connection& connection, std::optional<TriggerKind> trigger, const domain::PageDefinition& page,
    std::int64_t preview_revision) {
  // Without a trigger the parameter is NULL, which makes the condition true for every row, so one
  // statement text serves both cases. Contact corrections can be filtered too, as the union gives
  // them a trigger_kind of their own.
  const SqlValue filter = trigger ? sql_text(trigger_kind_name(*trigger)) : SqlValue(std::monostate{});
  const std::string with = "WITH evaluations AS (" + std::string(kHistoryUnionSql) + ") ";
  auto total = run_count_query(connection,
                               with + "SELECT count(*) FROM evaluations WHERE (?1 IS NULL OR trigger_kind=?1)",
                               {filter});
  if (!total) return std::unexpected(total.error());
  // The filter must go in first, as the statement uses it as ?1; page_window then appends its
  // values and returns the clause that refers to them.
  SqlParams params{filter};
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // Evaluations that finished at the same time are ordered by kind and then by id, which keeps the
  // pages from overlapping. If run 4 and batch 9 end together, run 4 comes first, since Legacy
  // ranks 0.
  const std::string sql =
      with +
      "SELECT id,kind,trigger_kind,started_at,finished_at,from_rule_version,to_rule_version,transactions_evaluated,"
      "phones_evaluated FROM evaluations WHERE (?1 IS NULL OR trigger_kind=?1) ORDER BY finished_at DESC,CASE kind "
      "WHEN 'Legacy' THEN 0 ELSE 1 END,id DESC " +
      *window;
  auto rows = rows_evaluations<ReevaluationHistoryRow>(connection, sql, params, read_evaluation_history_row);
  if (!rows) return std::unexpected(rows.error());
  if (*total < 0) return unavailable();
  return ReevaluationHistoryPage{std::move(*rows), *total, preview_revision};
}

// Reads the first eight columns of kRuleSelectSql or kRunSql. These have no kind column, so every
// field after the id sits one place earlier than in read_evaluation_history_row: the trigger is
// column 1 and the texts start at 2.
std::expected<RuleReevaluationRow, domain::ViewError> read_rule_reevaluation_row(const sqlite::Statement& row) {
  RuleReevaluationRow out;
  auto trigger = text_evaluations(row, 1);
  auto id = integer_evaluations(row, 0);
  if (!trigger || !id) return unavailable();
  // Three names are matched and every other text is taken as ExplicitRebuild, so an unknown
  // trigger does not fail the row here as it does in parse_trigger_kind.
  if (*trigger == "ContactImport") {
    out.trigger = TriggerKind::ContactImport;
  } else if (*trigger == "ResolutionAction") {
    out.trigger = TriggerKind::ResolutionAction;
  } else if (*trigger == "ExplicitRules") {
    out.trigger = TriggerKind::ExplicitRules;
  } else {
    out.trigger = TriggerKind::ExplicitRebuild;
  }
  out.reevaluation_id = *id;
  std::string* texts[] = {&out.started_at, &out.finished_at, &out.from_rule_version, &out.to_rule_version};
  for (int i = 0; i < 4; ++i) {
    auto text = text_evaluations(row, 2 + i);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto transactions = read_count_column(row, 6);
  auto phones = read_count_column(row, 7);
  if (!transactions || !phones) return unavailable();
  out.transactions_evaluated = *transactions;
  out.phones_evaluated = *phones;
  return out;
}

std::expected<RuleReevaluationPage, domain::ViewError> read_rule_reevaluations_page(
    sqlite::Connection& connection, std::optional<TriggerKind> trigger, const domain::PageDefinition& page,
    std::int64_t preview_revision) {
  SqlParams params;
  // A condition that is always true keeps the WHERE clause valid when there is no trigger to
  // filter by.
  std::string condition = "1=1";
  // The trigger takes a parameter only when it is given, so the numbers of the window's parameters
  // shift with it. The window clause therefore has to be the one page_window returns and cannot be
  // written out in the statement.
  if (trigger) condition = "r.trigger_kind=" + push_param(params, sql_text(trigger_kind_name(*trigger)));
  auto total = run_count_query(connection, "SELECT count(*) FROM reevaluation r WHERE " + condition,
                               clone_sql_params(params));
  if (!total) return std::unexpected(total.error());
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // The run id alone orders the list, newest id first. Runs tied to a contact correction are
  // included, so this total can exceed the number of Legacy rows in the history.
  const std::string sql =
      std::string(kRuleSelectSql) + " WHERE " + condition + " ORDER BY r.reevaluation_id DESC " + *window;
  auto rows = rows_evaluations<RuleReevaluationRow>(connection, sql, params, read_rule_reevaluation_row);
  if (!rows) return std::unexpected(rows.error());
  if (*total < 0) return unavailable();
  return RuleReevaluationPage{std::move(*rows), *total, preview_revision};
}

std::expected<ReevaluationRunDetail, domain::ViewError> read_reevaluation_detail(sqlite::Connection& connection,
                                                                                std::int64_t reevaluation_id,
                                                                                std::int64_t preview_revision) {
  ReevaluationRunDetail detail;
  EvaluationEffects& e = detail.effects;
  {
    auto statement = prepare_bound(connection, kRunSql, {SqlValue(reevaluation_id)});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    // Only a missing head row means NOT_FOUND. From here on the run is known to exist, and empty
    // counts or key changes are ordinary results.
    if (*step != sqlite::StepResult::Row) return fail_with("NOT_FOUND");
    const sqlite::Statement& row = *statement;
    auto run = read_rule_reevaluation_row(row);
    if (!run) return std::unexpected(run.error());
    detail.run = std::move(*run);
    auto import_id = optional_integer_evaluations(row, 8);
    auto event_id = optional_integer_evaluations(row, 9);
    auto from = optional_hex_evaluations(row, 10);
    auto to = optional_hex_evaluations(row, 11);
    auto from_revision = integer_evaluations(row, 12);
    auto to_revision = integer_evaluations(row, 13);
    // The fingerprint before the run may be NULL, the one after it may not: !to catches a wrong
    // type and !*to a NULL. The double dereference below relies on this check.
    if (!import_id || !event_id || !from || !to || !*to || !from_revision || !to_revision) return unavailable();
    e.trigger_import_id = *import_id;
    e.trigger_resolution_event_id = *event_id;
    e.from_fingerprint = std::move(*from);
    e.to_fingerprint = std::move(**to);
    e.from_preview_revision = *from_revision;
    e.to_preview_revision = *to_revision;
    // The pointers follow columns 14 to 22: five states before the run, then four after it. For
    // example, i = 5 reads column 19, phones_valid_after.
    std::int64_t* phones[] = {&e.phones_before.valid, &e.phones_before.invalid, &e.phones_before.unsupported,
                              &e.phones_before.ambiguous, &e.phones_before.unclassified, &e.phones_after.valid,
                              &e.phones_after.invalid, &e.phones_after.unsupported, &e.phones_after.ambiguous};
    for (int i = 0; i < 9; ++i) {
      auto count = read_count_column(row, 14 + i);
      if (!count) return std::unexpected(count.error());
      *phones[i] = *count;
    }
    // The run row has no column for unclassified phones after the run, so the count is set to zero
    // rather than read.
    e.phones_after.unclassified = 0;
  }
  if (auto counts = read_outcome_counts(connection, run_counts_sql_evaluations(), reevaluation_id, e); !counts) {
    return std::unexpected(counts.error());
  }
  // The total is counted on its own because the list below is cut at kMaxKeyChanges and its size
  // would understate it.
  auto key_total = run_count_query(connection, "SELECT count(*) FROM reevaluation_key_change WHERE reevaluation_id=?1",
                                   {SqlValue(reevaluation_id)});
  if (!key_total) return std::unexpected(key_total.error());
  if (*key_total < 0) return unavailable();
  e.key_change_count = *key_total;
  auto keys = read_key_changes(connection,
                               "SELECT normalized_key,from_generation_id,to_generation_id FROM reevaluation_key_change "
                               "WHERE reevaluation_id=?1 ORDER BY normalized_key LIMIT ?2",
                               reevaluation_id, static_cast<std::int64_t>(kMaxKeyChanges));
  if (!keys) return std::unexpected(keys.error());
  e.key_changes = std::move(*keys);
  // The list asked for no more than the cap, so it is truncated exactly when the total is larger:
  // were the cap 100, a total of 130 would set the flag and a total of 100 would not.
  e.key_changes_truncated = e.key_change_count > static_cast<std::int64_t>(e.key_changes.size());
  // A rules run or a rebuild records every transaction it evaluated, changed
  // or not; the transactions whose matching it changed are those whose match
  // inputs moved (a contact correction records only those).
  auto transactions = run_count_query(
      connection,
      "SELECT count(*) FROM reevaluation_transaction_change WHERE reevaluation_id=?1 AND from_input_fingerprint IS "
      "NOT to_input_fingerprint",
      {SqlValue(reevaluation_id)});
  // IS NOT treats NULL as a value, so a transaction without an input fingerprint before and with
  // one after is counted; with <> the comparison would be NULL and the row would drop out.
  if (!transactions) return std::unexpected(transactions.error());
  if (*transactions < 0 || e.from_preview_revision < 0 || e.to_preview_revision < 0) return unavailable();
  e.transaction_change_count = *transactions;
  // This is the revision of the caller's read, not one of the run's own two revisions, which stand
  // in from_preview_revision and to_preview_revision.
  e.revision = integer_text(preview_revision);
  return detail;
}

// Puts a run that is already read into the shape read_correction_batch_detail returns, without
// touching the database. The run is left intact, its texts and effects being copied.
std::expected<ReevaluationDetail, domain::ViewError> detail_of_run(const ReevaluationRunDetail& run) {
  auto trigger = parse_trigger_kind(trigger_kind_name(run.run.trigger));
  if (!trigger) return std::unexpected(trigger.error());
  ReevaluationDetail detail;
  ReevaluationHistoryRow& row = detail.row;
  row.reevaluation_id = run.run.reevaluation_id;
  row.evaluation_ref = {EvaluationKind::Legacy, run.run.reevaluation_id};
  row.trigger = *trigger;
  row.started_at = run.run.started_at;
  row.finished_at = run.run.finished_at;
  row.from_rule_version = run.run.from_rule_version;
  row.to_rule_version = run.run.to_rule_version;
  row.transactions_evaluated = run.run.transactions_evaluated;
  row.phones_evaluated = run.run.phones_evaluated;
  detail.effects = run.effects;
  return detail;
}

// Each recorded row counts here, with no comparison of fingerprints as in
// read_reevaluation_detail.
std::expected<std::int64_t, domain::ViewError> count_batch_transaction_changes(sqlite::Connection& connection,
                                                                              std::int64_t batch_id) {
  return run_count_query(connection, "SELECT count(*) FROM contact_evaluation_transaction_change WHERE batch_id=?1",
                         {SqlValue(batch_id)});
}

std::expected<EvaluationPhoneCounts, domain::ViewError> count_phones_by_side(sqlite::Connection& connection,
                                                                        std::int64_t batch_id, std::string_view side) {
  auto statement = prepare_bound(connection,
                                 "SELECT state,entry_count FROM contact_evaluation_phone_count WHERE batch_id=?1 AND "
                                 "side=?2",
                                 {SqlValue(batch_id), sql_text(side)});
  if (!statement) return std::unexpected(statement.error());
  EvaluationPhoneCounts counts;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    // A side without rows is not an error. States that have no row of their own keep the value
    // that EvaluationPhoneCounts starts with.
    if (*step != sqlite::StepResult::Row) return counts;
    auto state = text_evaluations(*statement, 0);
    auto entries = read_count_column(*statement, 1);
    if (!state || !entries) return unavailable();
    // Stays null when the stored state is none of the five names, and the whole read then fails,
    // so no entries go missing from the totals unnoticed.
    std::int64_t* target = nullptr;
    if (*state == "Valid") target = &counts.valid;
    if (*state == "Invalid") target = &counts.invalid;
    if (*state == "UnsupportedFormat") target = &counts.unsupported;
    if (*state == "Ambiguous") target = &counts.ambiguous;
    if (*state == "Unclassified") target = &counts.unclassified;
    if (target == nullptr) return unavailable();
    *target = *entries;
  }
}

std::expected<ReevaluationDetail, domain::ViewError> read_correction_batch_detail(sqlite::Connection& connection,
                                                                                 std::int64_t batch_id,
                                                                                 std::int64_t preview_revision) {
  ReevaluationDetail detail;
  EvaluationEffects& e = detail.effects;
  // 4. The head row.
  {
    auto statement = prepare_bound(connection, kBatchHeadSql, {SqlValue(batch_id)});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    // The head statement joins the batch with its evaluation, so NOT_FOUND covers both an id that
    // no batch has and a batch without an evaluation.
    if (*step != sqlite::StepResult::Row) return fail_with("NOT_FOUND");
    const sqlite::Statement& row = *statement;
    // The shared reader takes columns 0 to 8 and brings its own checks on the id, the kind and the
    // counts; the columns read below start at 9.
    auto head = read_evaluation_history_row(row);
    if (!head) return std::unexpected(head.error());
    detail.row = std::move(*head);
    auto legacy = optional_integer_evaluations(row, 9);
    auto import_id = optional_integer_evaluations(row, 10);
    if (!legacy || !import_id) return unavailable();
    // Both fingerprints must be present here, while a run may lack the one before it. The types
    // are checked first because the blobs are read further down without another test.
    if (row.column_type(11) != sqlite::ColumnType::Blob || row.column_type(12) != sqlite::ColumnType::Blob) {
      return unavailable();
    }
    auto from_revision = integer_evaluations(row, 13);
    auto to_revision = integer_evaluations(row, 14);
    if (!from_revision || !to_revision) return unavailable();
    detail.legacy_reevaluation_id = *legacy;
    e.trigger_import_id = *import_id;
    // 9.
    e.from_fingerprint = hex_lower(row.column_blob(11));
    // The blobs belong to the statement's current row, so they are turned into hex text inside
    // this block, before the statement goes out of scope.
    e.to_fingerprint = hex_lower(row.column_blob(12));
    e.from_preview_revision = *from_revision;
    e.to_preview_revision = *to_revision;
  }
  // 5.
  if (auto counts = read_outcome_counts(connection, batch_counts_sql_evaluations(), batch_id, e); !counts) {
    return std::unexpected(counts.error());
  }
  // 6. and 7.
  auto keys = read_key_changes(connection,
                               "SELECT normalized_key,from_generation_id,to_generation_id FROM "
                               "contact_evaluation_key_change WHERE batch_id=?1 ORDER BY normalized_key LIMIT ?2",
                               batch_id, static_cast<std::int64_t>(kMaxKeyChanges + 1));
  if (!keys) return std::unexpected(keys.error());
  e.key_changes = std::move(*keys);
  // The extra row asked for above sets the flag and is then dropped. The total below is counted
  // separately, so it stays exact even when the list is cut.
  if (e.key_changes.size() > kMaxKeyChanges) {
    e.key_changes.resize(kMaxKeyChanges);
    e.key_changes_truncated = true;
  }
  auto key_total = run_count_query(connection, "SELECT count(*) FROM contact_evaluation_key_change WHERE batch_id=?1",
                                   {SqlValue(batch_id)});
  if (!key_total) return std::unexpected(key_total.error());
  // 8.
  auto transactions = count_batch_transaction_changes(connection, batch_id);
  if (!transactions) return std::unexpected(transactions.error());
  // 10.
  if (*key_total < 0 || *transactions < 0 || e.from_preview_revision < 0 || e.to_preview_revision < 0) {
    return unavailable();
  }
  e.key_change_count = *key_total;
  e.transaction_change_count = *transactions;
  // 11.
  auto before = count_phones_by_side(connection, batch_id, "Before");
  if (!before) return std::unexpected(before.error());
  auto after = count_phones_by_side(connection, batch_id, "After");
  if (!after) return std::unexpected(after.error());
  e.phones_before = *before;
  e.phones_after = *after;
  // 12.
  e.revision = integer_text(preview_revision);
  return detail;
}

}  // namespace tovren::committed
