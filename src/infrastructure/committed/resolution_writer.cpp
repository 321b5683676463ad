// The decision body: checks, decision chain, generation, match results,
// re-evaluation record and the verification before commit.
#include "infrastructure/committed/resolution_writer.h"

#include <array>
#include <map>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/sql_params.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {
// A named namespace of its own: the unity build joins this file with others
// whose anonymous helpers have the same names.
namespace resolution_write {

using domain::DecisionPlan;
using domain::DecisionPlanKind;
using domain::ResolutionState;
using domain::ViewError;

// The default argument makes Result<> the type of a step that answers only success or an error.
template <typename T = void>
using Result = std::expected<T, ViewError>;

std::unexpected<ViewError> fail(std::string_view code) { return std::unexpected(resolution_error(code)); }
std::unexpected<ViewError> unavailable_write() { return fail("PERSISTENCE_UNAVAILABLE"); }
// SQLite failures get their code from domain::map_resolution_error, which sees both the message
// text and the busy or locked flag; the failures found by this code itself name their code through
// fail.
std::unexpected<ViewError> sql_failure(const sqlite::SqliteError& error) {
  return fail(domain::map_resolution_error(error.message, error.busy_or_locked()));
}

using Value = SqlArg;

// Prepares and binds, but does not step. The caller owns the statement in `slot`, and the returned
// pointer leads into it, so the slot must outlive each use of the pointer and must not be filled
// again meanwhile.
Result<sqlite::Statement*> bound(sqlite::Connection& connection, std::string_view sql,
                                 std::initializer_list<SqlArg> values, std::optional<sqlite::Statement>& slot) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return sql_failure(statement.error());
  slot.emplace(std::move(*statement));
  if (auto done = bind_sql_args(*slot, values); !done) return sql_failure(done.error());
  return &*slot;
}

Result<> execute(sqlite::Connection& connection, std::string_view sql, std::initializer_list<SqlArg> values = {}) {
  std::optional<sqlite::Statement> slot;
  auto statement = bound(connection, sql, values, slot);
  if (!statement) return std::unexpected(statement.error());
  // Rows are stepped over and dropped until the statement is done. The number of changed rows is
  // not reported: an UPDATE that matches no row counts as success here, which is why the pointers
  // are read back in step 17.
  while (true) {
    auto step = (*statement)->step();
    if (!step) return sql_failure(step.error());
    if (*step != sqlite::StepResult::Row) return {};
  }
}

// The integer column 0 of the one row.
Result<std::int64_t> integer(sqlite::Connection& connection, std::string_view sql,
                             std::initializer_list<SqlArg> values = {}) {
  std::optional<sqlite::Statement> slot;
  auto statement = bound(connection, sql, values, slot);
  if (!statement) return std::unexpected(statement.error());
  auto step = (*statement)->step();
  if (!step) return sql_failure(step.error());
  // No row and a NULL value are both errors, so a query over a possibly empty table must supply
  // its own integer, as the COALESCE around MAX(reevaluation_id) does. Rows after the first are
  // not looked at.
  if (*step != sqlite::StepResult::Row || (*statement)->column_type(0) != sqlite::ColumnType::Integer) {
    return unavailable_write();
  }
  return (*statement)->column_int64(0);
}

// An INSERT; answers the new row's identifier.
Result<std::int64_t> insert(sqlite::Connection& connection, std::string_view sql, std::initializer_list<SqlArg> values) {
  if (auto done = execute(connection, sql, values); !done) return std::unexpected(done.error());
  // The rowid belongs to the connection's latest successful insert, so it has to be read before
  // another INSERT runs on the same connection.
  return connection.last_insert_rowid();
}

// Unlike `integer`, an empty result is a success with an empty vector. The row order is kept, so
// the ORDER BY of the query decides the order of the vector.
Result<std::vector<std::int64_t>> integers(sqlite::Connection& connection, std::string_view sql,
                                           std::initializer_list<SqlArg> values) {
  std::optional<sqlite::Statement> slot;
  auto statement = bound(connection, sql, values, slot);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> out;
  while (true) {
    auto step = (*statement)->step();
    if (!step) return sql_failure(step.error());
    if (*step != sqlite::StepResult::Row) return out;
    if ((*statement)->column_type(0) != sqlite::ColumnType::Integer) return unavailable_write();
    out.push_back((*statement)->column_int64(0));
  }
}

// Keeps NULL apart from an empty text: NULL gives nullopt, '' gives an empty string. The column
// type is otherwise not checked here.
std::optional<std::string> optional_text(const sqlite::Statement& s, int column) {
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return std::string(s.column_text(column));
}

// The ascending order matters: the self-check compares this list element by element with the
// stored snapshot, which is read in the same order.
constexpr std::string_view kHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;";
// One statement serves all event types. ?3 is the event being followed, or NULL for an activation,
// and ?9 is the generation that was current before the action, since the new generation is only
// inserted after its event.
constexpr std::string_view kEventSql =
    "INSERT INTO resolution_event(decision_id,normalized_key,previous_event_id,event_type,state_after,cause_code,"
    "occurred_at,rule_version,generation_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9);";
constexpr std::string_view kDecisionSql =
    "INSERT INTO resolution_decision(normalized_key,selected_contact_id,selected_display_name,activated_at,"
    "rule_version,decision_generation_id,previous_decision_id) VALUES (?1,?2,?3,?4,?5,?6,?7);";
// read_key_rows reads these columns by position, 0 to 8, so a change to the select list must be
// made there as well. Both sources are the active views, so a result outside them is neither
// updated nor counted.
constexpr std::string_view kKeyRowsSql =
    "SELECT m.transaction_id,m.phone_id,m.phone_revision,m.status,m.conflict_state,m.input_fingerprint,"
    "m.explicitly_stale,b.account_id,m.attributed_contact_id FROM active_match_result m JOIN active_business_transaction b ON "
    "b.transaction_id=m.transaction_id WHERE m.normalized_key=?1 ORDER BY b.account_id,m.transaction_id;";

// The seven (status, conflict state) pairs of the count rows, in their order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCountPairs = {{
    {"Matched", "None"},
    {"Unmatched", "None"},
    {"Conflict", "Unresolved"},
    {"Conflict", "Resolved"},
    {"Conflict", "NeedsReview"},
    {"NotMatchable", "None"},
    {"NotApplicable", "None"},
}};

// Answers the index into kCountPairs, which is also the index into the counters: ("Conflict",
// "Resolved") gives 3. A pair outside the table, such as ("Matched", "Resolved"), gives nullopt,
// and the callers treat that as PERSISTENCE_UNAVAILABLE.
std::optional<std::size_t> count_pair(std::string_view status, std::string_view conflict) {
  for (std::size_t i = 0; i < kCountPairs.size(); ++i) {
    if (kCountPairs[i].first == status && kCountPairs[i].second == conflict) return i;
  }
  return std::nullopt;
}

// One match result as it stood before the action. The old status, conflict, contact and
// fingerprint must be kept, because the UPDATE overwrites them while the impact and the
// re-evaluation record still need them.
struct KeyMatchRow {
  std::int64_t transaction_id = 0;
  std::int64_t phone_id = 0;
  std::int64_t phone_revision = 0;
  std::string status;
  std::string conflict;  // "None" for NULL
  std::vector<std::uint8_t> input_fingerprint;
  std::int64_t explicitly_stale = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> attributed_contact;
};

// The fingerprint change of one transaction, held back until the re-evaluation has its identifier.
// `from` is a vector because it carries the stored blob at whatever length it has; `to` is freshly
// computed and has the digest's fixed size.
struct ChangeRow {
  std::int64_t transaction_id = 0;
  std::vector<std::uint8_t> from;
  Sha256Digest to{};
  std::int64_t phone_revision = 0;
};

// Loads every row before answering, so the SELECT is finished when apply_body starts updating
// match_result. Updating while stepping through a query on the same table could make rows show up
// twice or not at all.
Result<std::vector<KeyMatchRow>> read_key_rows(sqlite::Connection& connection, std::string_view key) {
  std::optional<sqlite::Statement> slot;
  auto statement = bound(connection, kKeyRowsSql, {key}, slot);
  if (!statement) return std::unexpected(statement.error());
  sqlite::Statement& s = **statement;
  std::vector<KeyMatchRow> rows;
  while (true) {
    auto step = s.step();
    if (!step) return sql_failure(step.error());
    if (*step != sqlite::StepResult::Row) return rows;
    // SQLite converts on read, so a NULL read with column_int64 would silently become 0. The types
    // are therefore checked before any value is taken.
    for (int column : {0, 1, 2, 6, 7}) {
      if (s.column_type(column) != sqlite::ColumnType::Integer) return unavailable_write();
    }
    if (s.column_type(3) != sqlite::ColumnType::Text || s.column_type(5) != sqlite::ColumnType::Blob) {
      return unavailable_write();
    }
    KeyMatchRow row;
    row.transaction_id = s.column_int64(0);
    row.phone_id = s.column_int64(1);
    row.phone_revision = s.column_int64(2);
    row.status = std::string(s.column_text(3));
    // The stored NULL becomes "None", the spelling kCountPairs uses; the UPDATE in step 15 turns
    // ConflictState::None back into NULL.
    row.conflict = optional_text(s, 4).value_or("None");
    const auto blob = s.column_blob(5);
    row.input_fingerprint.assign(blob.begin(), blob.end());
    row.explicitly_stale = s.column_int64(6);
    row.account_id = s.column_int64(7);
    if (s.column_type(8) == sqlite::ColumnType::Integer) {
      row.attributed_contact = s.column_int64(8);
    } else if (s.column_type(8) != sqlite::ColumnType::Null) {
      return unavailable_write();
    }
    rows.push_back(std::move(row));
  }
}

// What the steps of one action share. The connection, the request and the time are only referred
// to and must outlive it; the rule version and the holders are owned. generation_id stays the
// generation before the action, even after the new one is inserted.
struct Context {
  sqlite::Connection& connection;
  const ResolutionRequest& request;
  std::string_view time;
  std::string rule_version;
  Sha256Digest fingerprint{};
  std::int64_t generation_id = 0;
  std::vector<std::int64_t> holders;
};

// The decision chain of `plan`; answers (decision id, event id) of the result.
Result<std::pair<std::int64_t, std::int64_t>> write_chain(Context& c, const DecisionPlan& plan,
                                                          const std::optional<KeyResolution>& current) {
  const std::string_view key = c.request.key;
  // Both kinds first close the current decision with an event that follows its latest one, so
  // `current` must hold a resolution for them. A revocation ends there; a supersession falls
  // through to the activation below, and the other kinds start at it.
  if (plan.kind == DecisionPlanKind::Revoke || plan.kind == DecisionPlanKind::Supersede) {
    const bool revoke = plan.kind == DecisionPlanKind::Revoke;
    const std::string_view type = revoke ? "Revoked" : "Superseded";
    auto event = insert(c.connection, kEventSql,
                        {current->decision_id, key, current->event_id, type, type, plan.cause_code, c.time,
                         std::string_view(c.rule_version), c.generation_id});
    if (!event) return std::unexpected(event.error());
    // A revocation adds no decision: the pointer keeps its decision and moves only to the new
    // event. With decision 5 at event 9 and 10 as the next event id, the pointer goes from (5, 9)
    // to (5, 10) and its state to Revoked.
    if (revoke) {
      if (auto moved = execute(c.connection,
                               "UPDATE resolution_current SET event_id=?1,state='Revoked' WHERE normalized_key=?2;",
                               {*event, key});
          !moved) {
        return std::unexpected(moved.error());
      }
      return std::pair{current->decision_id, *event};
    }
  }
  // An activation.
  const std::int64_t selected = *plan.selected_contact;
  // The name is copied out because the statement ends with the inner block, while the text is
  // bound again for the decision. The decision stores it as its own column, so it keeps the name
  // the contact had at activation.
  std::string name;
  {
    std::optional<sqlite::Statement> slot;
    auto statement =
        bound(c.connection, "SELECT display_name FROM contact_effective WHERE contact_id=?1;", {selected}, slot);
    if (!statement) return std::unexpected(statement.error());
    auto step = (*statement)->step();
    if (!step) return sql_failure(step.error());
    // A chosen contact without a row in contact_effective cannot be activated, even when it is
    // among the key's holders.
    if (*step != sqlite::StepResult::Row) return fail("RESOLUTION_HOLDER_INVALID");
    if ((*statement)->column_type(0) != sqlite::ColumnType::Text) return unavailable_write();
    name = std::string((*statement)->column_text(0));
  }
  const Value previous = plan.continued_decision ? Value(*plan.continued_decision) : Value(std::monostate{});
  auto decision = insert(c.connection, kDecisionSql,
                         {key, selected, std::string_view(name), c.time, std::string_view(c.rule_version),
                          c.generation_id, previous});
  if (!decision) return std::unexpected(decision.error());
  // Freezes the holder set the decision was made on. Later changes to phone_key_holder leave this
  // snapshot alone, and step 17 compares it with the list read in step 8.
  for (std::int64_t holder : c.holders) {
    if (auto added = execute(c.connection, "INSERT INTO resolution_holder(decision_id,contact_id) VALUES (?1,?2);",
                             {*decision, holder});
        !added) {
      return std::unexpected(added.error());
    }
  }
  // An activation opens an event chain of its own, so its previous event is NULL; decisions are
  // linked through previous_decision_id instead. Superseding decision 5 at event 9 could write
  // event 10 (decision 5, after 9), decision 6 and event 11 (decision 6, no predecessor), and the
  // pointer then moves to (6, 11).
  auto event = insert(c.connection, kEventSql,
                      {*decision, key, std::monostate{}, std::string_view("Activated"), std::string_view("Active"),
                       plan.cause_code, c.time, std::string_view(c.rule_version), c.generation_id});
  if (!event) return std::unexpected(event.error());
  // Only a first activation inserts the key's pointer row; every other activation expects one to
  // exist and redirects it.
  Result<> pointed =
      plan.kind == DecisionPlanKind::FirstActivation
          ? execute(c.connection,
                    "INSERT INTO resolution_current(normalized_key,decision_id,event_id,state) VALUES "
                    "(?1,?2,?3,'Active');",
                    {key, *decision, *event})
          : execute(c.connection,
                    "UPDATE resolution_current SET decision_id=?1,event_id=?2,state='Active' WHERE normalized_key=?3;",
                    {*decision, *event, key});
  if (!pointed) return std::unexpected(pointed.error());
  return std::pair{*decision, *event};
}

std::expected<ResolutionApplied, ViewError> apply_body(sqlite::Connection& connection, const domain::RuleSet& rules,
                                                       const ResolutionRequest& request,
                                                       std::string_view decision_time) {
  // 1, 2.
  const std::string predicate = rule_freshness_predicate(rules);
  // Foreign keys are then checked at commit instead of at each statement, so the detail rows of
  // step 16 can be written before the reevaluation row they name. SQLite switches this off again
  // at every COMMIT or ROLLBACK, so it has to be set inside the caller's open transaction. Nothing
  // below undoes a partial write: after an error the caller must not commit.
  if (auto deferred = execute(connection, "PRAGMA defer_foreign_keys = ON;"); !deferred) return std::unexpected(deferred.error());
  // 3.
  const std::string_view key = request.key;
  if (!domain::parse_phone_key(key)) return fail("INVALID_RESOLUTION_REQUEST");
  // 4.
  auto state = read_workspace_state(connection);
  if (!state) return unavailable_write();
  // The request must have been made against the present revision. Each applied action raises it by
  // one, so a request for revision 12 that is sent again after it succeeded finds 13 and is
  // refused instead of being applied twice.
  if (request.revision != state->preview_revision) return fail("REVIEW_STALE");
  // 5.
  auto generation = read_key_generation(connection, key);
  if (!generation) return unavailable_write();
  // A key without a current generation has nothing to decide on, which is a different answer from
  // a generation that has moved on since the request was made.
  if (!*generation) return fail("RESOLUTION_ACTION_INVALID");
  if (request.generation != (*generation)->generation_id) return fail("REVIEW_STALE");
  // 6.
  Context c{connection, request, decision_time, state->active_rule_version, rules.matching_fingerprint(),
            (*generation)->generation_id, {}};
  // Phone classification and matching must both have run under the rule set passed in. This holds
  // for a revocation too, because its match results are rewritten with this fingerprint as well.
  if (state->classified_fingerprint != c.fingerprint || state->matching_fingerprint != c.fingerprint) {
    return fail("REEVALUATION_REQUIRED");
  }
  // 7.
  auto current = read_key_resolution(connection, key);
  if (!current) return unavailable_write();
  std::optional<domain::CurrentResolution> summary;
  if (*current) {
    const auto parsed = domain::parse_resolution_state((*current)->state);
    // write_chain never leaves the pointer at Superseded, since a supersession goes straight on to
    // the new decision. Finding that state here means the stored data is inconsistent, so it is
    // refused before anything is planned on it.
    if (!parsed || *parsed == ResolutionState::Superseded) return unavailable_write();
    summary = domain::CurrentResolution{(*current)->decision_id, (*current)->selected_contact_id, *parsed};
  }
  // 8.
  auto holders = integers(connection, kHoldersSql, {key});
  if (!holders) return std::unexpected(holders.error());
  c.holders = std::move(*holders);
  // 9.
  auto plan = domain::check_resolution_action(request.action, request.contact_id, summary, c.holders);
  if (!plan) return fail(plan.error());
  const bool revoke = plan->kind == DecisionPlanKind::Revoke;
  // 10.
  if (!revoke) {
    auto matching = matching_state_is_current(connection, c.fingerprint);
    if (!matching) return sql_failure(matching.error());
    if (!*matching) return fail("REEVALUATION_REQUIRED");
    if ((*generation)->matching_fingerprint != c.fingerprint) return fail("RESOLUTION_ACTIVATION_WITNESS_INVALID");
  }
  // 11.
  auto generations_before = integer(connection, "SELECT count(*) FROM phone_key_generation;");
  if (!generations_before) return std::unexpected(generations_before.error());
  // 12.
  auto chain = write_chain(c, *plan, *current);
  if (!chain) return std::unexpected(chain.error());
  const auto [decision_id, event_id] = *chain;
  // 13.
  auto holder_fingerprint = holder_set_digest(connection, key, c.holders.size());
  if (!holder_fingerprint) return unavailable_write();
  // 14.
  const std::span<const std::uint8_t> running(c.fingerprint);
  // Every action gets a new generation, a revocation included, although the holders are unchanged:
  // the generation names the event that caused it. It therefore has to follow write_chain. The old
  // row stays, and only phone_key_current moves on.
  auto new_generation = insert(
      connection,
      "INSERT INTO phone_key_generation(normalized_key,matching_fingerprint,holder_set_fingerprint,holder_count,"
      "resolution_event_id,rule_version,created_at,holder_encoding) VALUES (?1,?2,?3,?4,?5,?6,?7,'tovren.holders.v2');",
      {key, running, std::span<const std::uint8_t>(*holder_fingerprint), static_cast<std::int64_t>(c.holders.size()),
       event_id, std::string_view(c.rule_version), decision_time});
  if (!new_generation) return std::unexpected(new_generation.error());
  if (auto moved = execute(connection, "UPDATE phone_key_current SET generation_id=?1 WHERE normalized_key=?2;",
                           {*new_generation, key});
      !moved) {
    return std::unexpected(moved.error());
  }
  // 15. The key's match results.
  auto rows = read_key_rows(connection, key);
  if (!rows) return std::unexpected(rows.error());
  // One outcome serves all the key's transactions, because it depends only on the plan and the
  // holders. The rows differ in their input fingerprint, not in their result.
  const domain::MatchOutcome outcome = domain::planned_match_outcome(*plan, c.holders);
  const std::string_view new_status = domain::match_status_name(outcome.status);
  const std::string_view new_conflict = domain::conflict_state_name(outcome.conflict);
  // Checked ahead of the loop, so an outcome outside the seven pairs is refused even for a key
  // without transactions.
  const auto new_pair = count_pair(new_status, new_conflict);
  if (!new_pair) return unavailable_write();
  // Per account: index 0 holds the counts before, index 1 those after, each by position in
  // kCountPairs. A new account starts with zeros.
  std::map<std::int64_t, std::array<std::array<std::int64_t, 7>, 2>> counts;
  std::vector<ChangeRow> changes;
  changes.reserve(rows->size());
  domain::DecisionImpact impact;
  for (const KeyMatchRow& row : *rows) {
    // One stale row stops the whole action, since its stored result is no sound "before" value for
    // the counts and the impact.
    if (row.explicitly_stale != 0) return fail("REEVALUATION_REQUIRED");
    std::string raw_c, raw_o;
    {
      std::optional<sqlite::Statement> slot;
      auto s = bound(connection,
                     "SELECT b.account_id, o.raw_c, o.raw_o FROM business_transaction b JOIN transaction_occurrence o "
                     "ON o.occurrence_id=b.introducing_occurrence_id WHERE b.transaction_id=?1;",
                     {row.transaction_id}, slot);
      if (!s) return std::unexpected(s.error());
      auto step = (*s)->step();
      if (!step) return sql_failure(step.error());
      if (*step != sqlite::StepResult::Row || (*s)->column_type(1) != sqlite::ColumnType::Text ||
          (*s)->column_type(2) != sqlite::ColumnType::Text) {
        return unavailable_write();
      }
      raw_c = std::string((*s)->column_text(1));
      raw_o = std::string((*s)->column_text(2));
    }
    domain::MatchInput input;
    {
      std::optional<sqlite::Statement> slot;
      auto s = bound(connection,
                     "SELECT state, reason, normalized_key, revision FROM phone_evaluation WHERE phone_id=?1;",
                     {row.phone_id}, slot);
      if (!s) return std::unexpected(s.error());
      auto step = (*s)->step();
      if (!step) return sql_failure(step.error());
      if (*step != sqlite::StepResult::Row) return unavailable_write();  // a phone without an evaluation
      const sqlite::Statement& e = **s;
      if (e.column_type(0) != sqlite::ColumnType::Text || e.column_type(1) != sqlite::ColumnType::Text ||
          e.column_type(3) != sqlite::ColumnType::Integer) {
        return unavailable_write();
      }
      const std::optional<std::string> evaluated_key = optional_text(e, 2);
      // The match result must still rest on the phone's present evaluation: valid, the same key
      // and the same revision. A NULL key compares unequal to the requested one and so also asks
      // for a re-evaluation.
      if (e.column_text(0) != "Valid" || evaluated_key != request.key || e.column_int64(3) != row.phone_revision) {
        return fail("REEVALUATION_REQUIRED");
      }
      const auto phone_state = domain::parse_phone_state(e.column_text(0));
      const auto phone_reason = domain::parse_phone_reason(e.column_text(1));
      if (!phone_state || !phone_reason) return unavailable_write();
      input.row.phone = domain::MatchRowPhone{static_cast<std::uint8_t>(*phone_state),
                                              static_cast<std::uint8_t>(*phone_reason), evaluated_key};
    }
    // The fingerprint is taken over the state after the action: the new decision with Active, or
    // the same decision with Revoked. Using the old decision here would leave the row describing
    // inputs that no longer apply.
    input.row.type_text = raw_c;
    input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, raw_o};
    input.row.resolution = domain::MatchRowResolution{
        static_cast<std::uint64_t>(decision_id),
        static_cast<std::uint8_t>(revoke ? ResolutionState::Revoked : ResolutionState::Active)};
    input.row.matching_fingerprint = c.fingerprint;
    input.holders = c.holders;
    input.holder_count = c.holders.size();
    auto fingerprint = domain::match_input_fingerprint(input);
    if (!fingerprint) return unavailable_write();
    const Value conflict_value = outcome.conflict == domain::ConflictState::None ? Value(std::monostate{})
                                                                                 : Value(new_conflict);
    const Value attributed =
        outcome.attributed_contact ? Value(*outcome.attributed_contact) : Value(std::monostate{});
    // Fingerprint, generation and result change in one statement, so no row can carry the new
    // result with the old inputs.
    if (auto updated = execute(
            connection,
            "UPDATE match_result SET key_generation_id=?1, matching_fingerprint=?2, input_fingerprint=?3, "
            "rule_version=?4, status=?5, conflict_state=?6, reason=?7, attributed_contact_id=?8, holder_count=?9, "
            "explicitly_stale=0, evaluated_at=?10 WHERE transaction_id=?11;",
            {*new_generation, running, std::span<const std::uint8_t>(*fingerprint), std::string_view(c.rule_version),
             new_status, conflict_value, outcome.reason, attributed, static_cast<std::int64_t>(c.holders.size()),
             decision_time, row.transaction_id});
        !updated) {
      return std::unexpected(updated.error());
    }
    const auto old_pair = count_pair(row.status, row.conflict);
    if (!old_pair) return unavailable_write();
    auto& account = counts[row.account_id];
    // Each row counts once on both sides. If three Conflict/Unresolved rows of an account become
    // Conflict/Resolved, before[2] and after[3] are both 3, and the two sides keep equal sums.
    ++account[0][*old_pair];
    ++account[1][*new_pair];
    impact.count({row.status, row.conflict, row.attributed_contact}, outcome);
    changes.push_back(ChangeRow{row.transaction_id, row.input_fingerprint, *fingerprint, row.phone_revision});
  }
  // 16. The re-evaluation record.
  auto reevaluation_id = integer(connection, "SELECT COALESCE(MAX(reevaluation_id),0)+1 FROM reevaluation;");
  if (!reevaluation_id) return std::unexpected(reevaluation_id.error());
  for (const ChangeRow& change : changes) {
    // The phone revision is the same on both sides: the action leaves phones alone, and the loop
    // has checked the revision against the evaluation.
    if (auto added = execute(connection,
                             "INSERT INTO reevaluation_transaction_change(reevaluation_id,transaction_id,from_input_"
                             "fingerprint,to_input_fingerprint,from_phone_revision,to_phone_revision) VALUES "
                             "(?1,?2,?3,?4,?5,?6);",
                             {*reevaluation_id, change.transaction_id, std::span<const std::uint8_t>(change.from),
                              std::span<const std::uint8_t>(change.to), change.phone_revision, change.phone_revision});
        !added) {
      return std::unexpected(added.error());
    }
  }
  // Zero counts are written too, so each account touched gets all 14 rows (7 pairs on 2 sides). A
  // key without transactions gets none, but still its key change and its reevaluation row.
  for (const auto& [account_id, sides] : counts) {
    for (std::size_t pair = 0; pair < kCountPairs.size(); ++pair) {
      for (std::size_t side = 0; side < 2; ++side) {
        if (auto added = execute(connection,
                                 "INSERT INTO reevaluation_count(reevaluation_id,account_id,side,status,conflict_state,"
                                 "record_count) VALUES (?1,?2,?3,?4,?5,?6);",
                                 {*reevaluation_id, account_id, std::string_view(side == 0 ? "Before" : "After"),
                                  kCountPairs[pair].first, kCountPairs[pair].second, sides[side][pair]});
            !added) {
          return std::unexpected(added.error());
        }
      }
    }
  }
  if (auto added = execute(connection,
                           "INSERT INTO reevaluation_key_change(reevaluation_id,normalized_key,from_generation_id,"
                           "to_generation_id) VALUES (?1,?2,?3,?4);",
                           {*reevaluation_id, key, c.generation_id, *new_generation});
      !added) {
    return std::unexpected(added.error());
  }
  auto phones = integer(connection,
                        "SELECT count(*) FROM phone_evaluation e JOIN phone_entry p ON p.phone_id=e.phone_id WHERE "
                        "e.normalized_key=?1 AND e.state='Valid' AND p.field_code='O';",
                        {key});
  if (!phones) return std::unexpected(phones.error());
  // Rule version, fingerprint and time are each bound once and used for both from and to, since a
  // decision changes none of them. The phone count likewise fills evaluated, valid before and
  // valid after, and the other phone states are 0.
  if (auto added = execute(
          connection,
          "INSERT INTO reevaluation(reevaluation_id,trigger_kind,trigger_import_id,trigger_resolution_event_id,"
          "from_rule_version,to_rule_version,from_matching_fingerprint,to_matching_fingerprint,started_at,"
          "finished_at,from_preview_revision,to_preview_revision,transactions_evaluated,phones_evaluated,"
          "phones_valid_before,phones_invalid_before,phones_unsupported_before,phones_ambiguous_before,"
          "phones_unclassified_before,phones_valid_after,phones_invalid_after,phones_unsupported_after,"
          "phones_ambiguous_after) VALUES "
          "(?1,'ResolutionAction',NULL,?2,?3,?3,?4,?4,?5,?5,?6,?7,?8,?9,?9,0,0,0,0,?9,0,0,0);",
          {*reevaluation_id, event_id, std::string_view(c.rule_version), running, decision_time,
           state->preview_revision, state->preview_revision + 1, static_cast<std::int64_t>(rows->size()), *phones});
      !added) {
    return std::unexpected(added.error());
  }
  if (auto raised =
          execute(connection, "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;");
      !raised) {
    return std::unexpected(raised.error());
  }
  // 17. Verification.
  const auto self_check = [] { return fail("RESOLUTION_SELF_CHECK_FAILED"); };
  const std::string_view state_text = revoke ? "Revoked" : "Active";
  // The key must point at exactly this decision and event, with the same state in both tables, and
  // no event may follow it. The last condition proves that the pointer stands at the end of its
  // chain.
  auto pointer = integer(connection,
                         "SELECT EXISTS(SELECT 1 FROM resolution_current c JOIN resolution_event e ON "
                         "e.event_id=c.event_id WHERE c.normalized_key=?1 AND c.decision_id=?2 AND c.event_id=?3 AND "
                         "c.state=?4 AND e.state_after=?4 AND NOT EXISTS(SELECT 1 FROM resolution_event k WHERE "
                         "k.previous_event_id=e.event_id));",
                         {key, decision_id, event_id, state_text});
  if (!pointer) return std::unexpected(pointer.error());
  if (*pointer != 1) return self_check();
  auto generations_after = integer(connection, "SELECT count(*) FROM phone_key_generation;");
  // Confirms that the key now points at the new generation, that this row carries the event,
  // fingerprint and holder count of the action, and that its id is greater than the replaced
  // one's.
  auto generation_row = integer(
      connection,
      "SELECT EXISTS(SELECT 1 FROM phone_key_current p JOIN phone_key_generation g ON g.generation_id=p.generation_id "
      "AND g.normalized_key=p.normalized_key WHERE p.normalized_key=?1 AND p.generation_id=?2 AND "
      "g.resolution_event_id=?3 AND g.matching_fingerprint=?4 AND g.holder_count=?5 AND ?2>?6);",
      {key, *new_generation, event_id, running, static_cast<std::int64_t>(c.holders.size()), c.generation_id});
  if (!generations_after) return std::unexpected(generations_after.error());
  if (!generation_row) return std::unexpected(generation_row.error());
  if (*generations_after != *generations_before + 1 || *generation_row != 1) return self_check();
  if (!revoke) {
    auto snapshot =
        integers(connection, "SELECT contact_id FROM resolution_holder WHERE decision_id=?1 ORDER BY contact_id;",
                 {decision_id});
    if (!snapshot) return std::unexpected(snapshot.error());
    // The order counts in this comparison; both lists are sorted by contact id.
    if (*snapshot != c.holders) return self_check();
  }
  auto revision = integer(connection, "SELECT preview_revision FROM workspace_state WHERE singleton=1;");
  if (!revision) return std::unexpected(revision.error());
  if (*revision != state->preview_revision + 1) return self_check();
  const std::string stale_sql =
      "SELECT count(*) FROM active_match_freshness_base WHERE result_key=?2 AND NOT (" + predicate + ");";
  // Applies the freshness predicate of the rule set to the key's active results just written, with
  // ?1 as the fingerprint and ?2 as the key. Any result it rejects would read as stale right after
  // the action, so the action fails instead.
  auto stale = integer(connection, stale_sql, {running, key});
  if (!stale) return std::unexpected(stale.error());
  if (*stale != 0) return self_check();

  ResolutionApplied applied;
  applied.key = request.key;
  applied.decision_id = decision_id;
  applied.event_id = event_id;
  applied.generation = *new_generation;
  applied.reevaluation_id = *reevaluation_id;
  applied.transactions_updated = static_cast<std::int64_t>(rows->size());
  applied.transactions_changed = impact.changed;
  applied.transactions_staying_unmatched = impact.staying_unmatched;
  // The revision read back in step 17, which the next request has to carry.
  applied.revision = *revision;
  applied.action = request.action;
  applied.state = revoke ? ResolutionState::Revoked : ResolutionState::Active;
  return applied;
}

}  // namespace resolution_write

// Every code carries the same message text, so callers must tell failures apart by the code.
domain::ViewError resolution_error(std::string_view code) {
  return domain::ViewError{std::string(code), std::string(domain::kResolutionFailedMessage)};
}

std::expected<ResolutionApplied, domain::ViewError> apply_resolution_body(sqlite::Connection& connection,
                                                                          const domain::RuleSet& rules,
                                                                          const ResolutionRequest& request,
                                                                          std::string_view decision_time) {
  return resolution_write::apply_body(connection, rules, request, decision_time);
}

}  // namespace tovren::committed
