// The matching re-evaluation writer up to the new key generations: current
// keys and holders, the stored and application phones, the effective
// holders, the holder rows, the resolutions put into review and the
// generations; then the recording phases (reevaluation_records.cpp).
#include "infrastructure/committed/reevaluation_writer.h"

#include <sqlite3.h>

#include <limits>
#include <type_traits>

#include "base/timestamp.h"
#include "domain/holder_set_fingerprint.h"
#include "infrastructure/committed/identifier_allocation.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/reevaluation_tables.h"
#include "infrastructure/database/transaction_views.h"

namespace tovren::committed {

using namespace reevaluation_detail;

// One unit of the run's work: it advances the shared counter, folds when enough units have gone by
// and then asks for a cancel. The phases call it between statements or between the rows of a read,
// where a fold may run.
ReevaluationResult<> MatchingRunControl::step() {
  // fetch_add answers the value before the addition, so the 1 is added again to get this unit's
  // own number. Relaxed order is enough because the counter publishes no other data.
  const std::uint64_t done = progress ? progress->fetch_add(1, std::memory_order_relaxed) + 1 : 0;
  // The distance is compared with >= and not ==, because on_progress advances the same counter
  // while a statement runs, so the count can jump past the exact multiple between two steps.
  if (fold && done - folded_at >= kFoldEveryUnits) {
    // The mark is set before the fold runs, so units counted during the fold already belong to the
    // next interval.
    folded_at = done;
    fold();
  }
  // An empty callback means the run can't be cancelled from here. The error travels up through the
  // phase and ends the run.
  if (cancel_requested && cancel_requested()) {
    return std::unexpected(domain::ReevaluationError{"REEVALUATION_CANCELLED", std::nullopt});
  }
  return {};
}

// For the life of this object SQLite calls on_progress about once per ops_per_unit virtual machine
// instructions, so long statements also count and can be cancelled. SQLite keeps the raw `this`,
// so the object must stay at its address until its destructor. A connection has one progress
// handler: a second scope on it would replace this one and, when it ends, leave none.
StatementProgressScope::StatementProgressScope(sqlite::Connection& connection, MatchingRunControl& control,
                                               int ops_per_unit)
    : connection_(connection), control_(control) {
  if (connection_.native_handle() != nullptr) {
    sqlite3_progress_handler(connection_.native_handle(), ops_per_unit, &StatementProgressScope::on_progress, this);
  }
}

StatementProgressScope::~StatementProgressScope() {
  // A null handler switches the callback off, so SQLite holds no pointer to this object once it is
  // gone.
  if (connection_.native_handle() != nullptr) sqlite3_progress_handler(connection_.native_handle(), 0, nullptr, nullptr);
}

// Inside a statement: no SQL may run here, so the unit is the counter and
// the cancel check only (not MatchingRunControl::step, which may fold).
int StatementProgressScope::on_progress(void* scope) noexcept {
  const auto* self = static_cast<const StatementProgressScope*>(scope);
  if (self->control_.progress) self->control_.progress->fetch_add(1, std::memory_order_relaxed);
  // A nonzero answer makes SQLite stop the running statement with its interrupt code, which
  // reevaluation_db_error turns into REEVALUATION_CANCELLED, the same code that a cancel seen in
  // MatchingRunControl::step gives.
  return self->control_.cancel_requested && self->control_.cancel_requested() ? 1 : 0;
}

ReevaluationResult<std::string> read_clock_text(const ReevaluationClockFn& clock) {
  // An empty clock function is turned into the same failure as a clock that can't be read, so both
  // end as CLOCK_UNAVAILABLE and calling an empty std::function is avoided.
  auto reading = clock ? clock() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                       std::unexpected(platform::ClockUnavailable{}));
  if (!reading) return std::unexpected(domain::ReevaluationError{"CLOCK_UNAVAILABLE", std::nullopt});
  return format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
}

namespace reevaluation_detail {

ReevaluationResult<sqlite::Statement> bound(sqlite::Connection& connection, std::string_view sql,
                                            std::initializer_list<SqlArg> args) {
  // The statement may have been used before with other arguments, so it has to be brought back to
  // a fresh state. SQLite refuses to bind to a statement that was stepped and not reset. The
  // result of the reset is dropped because it repeats the error of the earlier use, not one of
  // this use.
  auto statement = connection.prepare_cached(sql);
  if (!statement) return db_fail(statement.error());
  (void)statement->reset();
  // A reset keeps the old bindings. Without this call a parameter that `args` leaves out would
  // still carry the value of the previous use.
  statement->clear_bindings();
  if (auto done = bind_sql_args(*statement, args); !done) return db_fail(done.error());
  return std::move(*statement);
}

ReevaluationResult<> execute(sqlite::Connection& connection, std::string_view sql, std::initializer_list<SqlArg> args) {
  auto statement = bound(connection, sql, args);
  if (!statement) return std::unexpected(statement.error());
  // One step runs an INSERT, UPDATE or DELETE without RETURNING to its end. The number of rows it
  // touched is not looked at, so a statement that matches no row succeeds too.
  auto stepped = statement->step();
  if (!stepped) return db_fail(stepped.error());
  return {};
}

ReevaluationResult<bool> next_row(sqlite::Statement& statement) {
  auto stepped = statement.step();
  if (!stepped) return db_fail(stepped.error());
  return *stepped == sqlite::StepResult::Row;
}

ReevaluationResult<std::int64_t> integer_at(const sqlite::Statement& row, int column) {
  // SQLite would convert another type silently, for example read the text 'abc' as 0, so the
  // storage type is checked before the value is taken.
  if (row.column_type(column) != sqlite::ColumnType::Integer) return fail();
  return row.column_int64(column);
}

ReevaluationResult<std::optional<std::int64_t>> optional_integer_at(const sqlite::Statement& row, int column) {
  // Only NULL counts as absent. A text or a blob goes on to integer_at and fails there.
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
  auto value = integer_at(row, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

ReevaluationResult<std::string> text_at(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != sqlite::ColumnType::Text) return fail();
  return std::string(row.column_text(column));
}

ReevaluationResult<std::optional<std::string>> optional_text_at(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::string>();
  auto value = text_at(row, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

ReevaluationResult<std::optional<std::vector<std::uint8_t>>> optional_blob_at(const sqlite::Statement& row,
                                                                              int column) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  // NULL gives none, while a zero-length blob gives a present, empty vector.
  if (row.column_type(column) == sqlite::ColumnType::Null) return Bytes();
  if (row.column_type(column) != sqlite::ColumnType::Blob) return fail();
  const auto bytes = row.column_blob(column);
  return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The result has two levels: an error for a wrong type or an unreadable key, and an empty optional
// for NULL. Callers that need a key must therefore test both, as read_current_keys does with `!key
// || !*key`.
ReevaluationResult<std::optional<NormalizedPhoneKey>> optional_key_at(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::optional<NormalizedPhoneKey>();
  if (row.column_type(column) != sqlite::ColumnType::Text) return fail();
  auto key = domain::parse_phone_key(row.column_text(column));
  if (!key) return fail();
  return std::optional<NormalizedPhoneKey>(*key);
}

// Sorts and dedupes the pending keys, then merges them with the ordered entries in one pass. With
// entries A, D and pending D, B, B the pending list becomes B, D and the result is A, B, D. The
// vector is replaced, so pointers obtained from find before this call are no longer valid.
void KeyTable::merge_pending() {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end());
  pending_.erase(std::unique(pending_.begin(), pending_.end()), pending_.end());
  std::vector<KeyEntry> merged;
  merged.reserve(entries.size() + pending_.size());
  auto old = entries.begin();
  for (const NormalizedPhoneKey& key : pending_) {
    while (old != entries.end() && old->key < key) merged.push_back(std::move(*old++));
    // The key already has an entry, which stays at `old` and is moved across by a later loop.
    // Adding a second one would lose sight of its generation and resolution and break the one
    // entry per key that find relies on.
    if (old != entries.end() && old->key == key) continue;
    merged.emplace_back(key);
  }
  while (old != entries.end()) merged.push_back(std::move(*old++));
  entries = std::move(merged);
  pending_.clear();
  // clear keeps the capacity; this asks for the memory back, as the list may have been long.
  pending_.shrink_to_fit();
}

// Walks entries, old_holders and refs side by side with one cursor each, which works only while
// all three ascend by key. It must come after the last merge_pending, since entries added later
// would keep empty ranges. Holders of a key that has no entry are stepped over.
void KeyTable::index_holders() {
  std::size_t o = 0, r = 0;
  for (KeyEntry& entry : entries) {
    while (o < old_holders.size() && old_holders[o].key < entry.key) ++o;
    entry.old_begin = o;
    while (o < old_holders.size() && old_holders[o].key == entry.key) ++o;
    entry.old_end = o;
    while (r < refs.size() && refs[r].key < entry.key) ++r;
    entry.refs_begin = r;
    entry.new_holder_count = 0;
    // Starts empty for each key, so the first ref counts whatever its contact id. Refs of one
    // contact are adjacent: contacts 7, 7, 9 give a range of three refs and a new_holder_count of
    // 2.
    std::optional<std::int64_t> previous;
    while (r < refs.size() && refs[r].key == entry.key) {
      if (previous != refs[r].contact_id) ++entry.new_holder_count;
      previous = refs[r].contact_id;
      ++r;
    }
    entry.refs_end = r;
  }
}

// Relies on the ranges set by index_holders. Comparing with the last id taken is enough to drop
// repeats because the refs of a key ascend by contact, and the result can be searched by bisection
// as it is.
std::vector<std::int64_t> KeyTable::new_holders(const KeyEntry& entry) const {
  std::vector<std::int64_t> ids;
  ids.reserve(entry.new_holder_count);
  for (std::size_t i = entry.refs_begin; i < entry.refs_end; ++i) {
    if (ids.empty() || ids.back() != refs[i].contact_id) ids.push_back(refs[i].contact_id);
  }
  return ids;
}

}  // namespace reevaluation_detail

// Adds an event that links back to the previous one, then moves the key's current row onto it. The
// two writes belong together, so the caller must have a transaction open.
ReevaluationResult<std::int64_t> append_resolution_event(sqlite::Connection& connection, std::string_view key,
                                                         std::int64_t decision_id, std::int64_t previous_event_id,
                                                         std::int64_t generation_id, std::string_view event_type,
                                                         std::string_view state_after, std::string_view cause_code,
                                                         std::string_view rule_version, std::string_view occurred_at) {
  // The arguments follow the numbered placeholders and not the order of this function's
  // parameters: occurred_at is ?7 and rule_version is ?8.
  if (auto inserted = execute(connection,
                              "INSERT INTO resolution_event(decision_id,normalized_key,previous_event_id,event_type,"
                              "state_after,cause_code,occurred_at,rule_version,generation_id) VALUES "
                              "(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                              {decision_id, key, previous_event_id, event_type, state_after, cause_code, occurred_at,
                               rule_version, generation_id});
      !inserted) {
    return std::unexpected(inserted.error());
  }
  // Taken before another insert on this connection can replace the value.
  const std::int64_t event_id = connection.last_insert_rowid();
  // The current row moves only while it still points at previous_event_id. execute doesn't report
  // how many rows changed, so the caller has to pass the key's present event id, which
  // review_resolutions keeps up to date in the entry.
  if (auto moved = execute(connection,
                           "UPDATE resolution_current SET event_id=?1,state=?2 WHERE normalized_key=?3 AND event_id=?4",
                           {event_id, state_after, key, previous_event_id});
      !moved) {
    return std::unexpected(moved.error());
  }
  return event_id;
}

// True as soon as one contact recorded with the decision has no Valid effective phone of this key
// left. With recorded holders 3 and 5, and only 3 still having the key, the answer is true. A
// decision without recorded holders gives false.
ReevaluationResult<bool> decision_holder_lost_key(sqlite::Connection& connection, std::int64_t decision_id,
                                                  std::string_view key) {
  auto statement = bound(connection,
                         "SELECT EXISTS(SELECT 1 FROM resolution_holder h WHERE h.decision_id=?1 AND NOT EXISTS("
                         "SELECT 1 FROM contact_effective_phone p WHERE p.contact_id=h.contact_id AND "
                         "p.state='Valid' AND p.normalized_key=?2))",
                         {decision_id, key});
  if (!statement) return std::unexpected(statement.error());
  auto row = next_row(*statement);
  if (!row) return std::unexpected(row.error());
  // A SELECT EXISTS gives one row, 0 or 1, so reaching the end without a row is a failure and not
  // a "no".
  if (!*row) return fail();
  auto flag = integer_at(*statement, 0);
  if (!flag) return std::unexpected(flag.error());
  return *flag != 0;
}

namespace {

// The run id of a rule-mode run (identifier_allocation's query), its
// failure mapped as every statement of the run is.
ReevaluationResult<std::int64_t> reevaluation_run_id(sqlite::Connection& connection) {
  auto id = next_reevaluation_id(connection);
  if (id) return *id;
  sqlite::SqliteError error;
  // The low byte of an extended SQLite code is its primary code: 261, a form of busy, gives 5. An
  // error without a code becomes 0 and ends as Other, hence REEVALUATION_FAILED.
  const int code = id.error().sqlite_code.value_or(0) & 0xFF;
  error.kind = code == 9    ? sqlite::SqliteErrorKind::Interrupt
               : code == 5  ? sqlite::SqliteErrorKind::Busy
               : code == 6  ? sqlite::SqliteErrorKind::Locked
               : code == 13 ? sqlite::SqliteErrorKind::Full
                            : sqlite::SqliteErrorKind::Other;
  return std::unexpected(reevaluation_db_error(error));
}

// The new evaluation of a raw phone under the target rules, its key made
// canonical; an evaluation whose state is not its reason's, or whose key's
// presence is not its state's, fails the run.
ReevaluationResult<domain::PhoneEvaluation> evaluate(const domain::RuleSet& rules, std::string_view raw) {
  domain::PhoneEvaluation evaluation = rules.evaluate_phone(raw);
  // The key is made canonical before the check below, so that check covers the key that is stored
  // and compared from here on.
  if (evaluation.key) evaluation.key = rules.matching_key(*evaluation.key);
  // The histograms, the key table and the stored rows all take it that a Valid phone has a key and
  // the others have none. A Valid result without a key, or an Invalid one with a key, stops the
  // run before something is written from it.
  if (evaluation.state != domain::phone_reason_state(evaluation.reason) ||
      evaluation.key.has_value() != (evaluation.state == domain::PhoneState::Valid)) {
    return fail();
  }
  return evaluation;
}

// A stored evaluation row (state, reason and key as stored; revision).
struct StoredEvaluation {
  std::int64_t revision = 0;
  std::string state;
  std::string reason;
  std::optional<std::string> key;
};

// Columns revision, state, reason, normalized_key from `first`: none when
// the row has no evaluation (revision NULL).
ReevaluationResult<std::optional<StoredEvaluation>> stored_evaluation(const sqlite::Statement& row, int first) {
  // The queries reach the evaluation through a LEFT JOIN, so a phone that was not evaluated yet
  // arrives with NULL in these columns.
  if (row.column_type(first) == sqlite::ColumnType::Null) return std::optional<StoredEvaluation>();
  StoredEvaluation stored;
  auto revision = integer_at(row, first);
  if (!revision) return std::unexpected(revision.error());
  stored.revision = *revision;
  // A NULL state is refused the way an unknown state text is.
  auto state = text_at(row, first + 1);
  if (!state) return std::unexpected(state.error());
  stored.state = std::move(*state);
  auto reason = text_at(row, first + 2);
  if (!reason) return std::unexpected(reason.error());
  stored.reason = std::move(*reason);
  // The key stays plain text and is not parsed. A stored key in another form is then simply
  // different from the new one and counts as a change, instead of failing the run.
  auto key = optional_text_at(row, first + 3);
  if (!key) return std::unexpected(key.error());
  stored.key = std::move(*key);
  return std::optional<StoredEvaluation>(std::move(stored));
}

// Counts the phone in the histograms; answers whether the evaluation changed.
ReevaluationResult<bool> count_and_compare(RunState& run, const std::optional<StoredEvaluation>& stored,
                                           const domain::PhoneEvaluation& evaluation) {
  if (stored) {
    // An unknown state text fails here, before it could be used as an index. The casts below need
    // the values of PhoneState to run in the order of the buckets, starting with Valid at 0.
    auto state = domain::parse_phone_state(stored->state);
    if (!state) return fail();
    ++run.before[static_cast<std::size_t>(*state)];
  } else {
    ++run.before[kUnclassified];
  }
  // `after` has no Unclassified bucket, because each phone that gets here has a new evaluation. A
  // phone adds one to both histograms, so their sums agree when the phases have finished.
  ++run.after[static_cast<std::size_t>(evaluation.state)];
  // A first evaluation counts as a change whatever its result.
  if (!stored) return true;
  // Both keys are turned into optional views so that one comparison covers each case: two absent
  // keys are equal, an absent and a present one differ, and two present ones are compared by their
  // text.
  const std::optional<std::string_view> new_key =
      evaluation.key ? std::optional<std::string_view>(evaluation.key->text()) : std::nullopt;
  const std::optional<std::string_view> old_key =
      stored->key ? std::optional<std::string_view>(*stored->key) : std::nullopt;
  // The rule version is left out on purpose of the comparison's meaning: a phone whose state,
  // reason and key stay the same is unchanged even when other rules produced them.
  return stored->state != domain::phone_state_name(evaluation.state) ||
         stored->reason != domain::phone_reason_name(evaluation.reason) || old_key != new_key;
}

// The revision counts changes of the result, not evaluations: stored revision 4 stays 4 when
// nothing changed and becomes 5 when something did. At the largest 64-bit value the run fails, as
// adding 1 would overflow.
ReevaluationResult<std::int64_t> revision_after(const StoredEvaluation& stored, bool changed) {
  if (!changed) return stored.revision;
  if (stored.revision == std::numeric_limits<std::int64_t>::max()) return fail();
  return stored.revision + 1;
}

SqlArg key_arg(const domain::PhoneEvaluation& evaluation) {
  // No key is written as SQL NULL, which stored_evaluation reads back as none.
  return evaluation.key ? SqlArg(evaluation.key->text()) : SqlArg(std::monostate{});
}

// A phone row read for re-evaluation: its id and raw value in columns 0 and
// 1, its stored evaluation from `stored_first`; the new evaluation is counted
// in the histograms and compared with the stored one.
struct EvaluatedPhoneRow {
  std::int64_t phone_id = 0;
  domain::PhoneEvaluation evaluation;
  std::optional<StoredEvaluation> stored;
  bool changed = false;
};

// Besides giving back the row's values, this adds the phone to the run's histograms, so it must be
// called once per phone. Writing the evaluation is left to the caller.
ReevaluationResult<EvaluatedPhoneRow> evaluate_phone_row(const sqlite::Statement& row, int stored_first,
                                                         RunState& run) {
  auto phone_id = integer_at(row, 0);
  auto raw = text_at(row, 1);
  // A NULL raw value has no text type and fails the run here, just as a bad id does.
  if (!phone_id || !raw) return fail();
  auto evaluation = evaluate(*run.inputs.rules, *raw);
  if (!evaluation) return std::unexpected(evaluation.error());
  auto stored = stored_evaluation(row, stored_first);
  if (!stored) return std::unexpected(stored.error());
  auto changed = count_and_compare(run, *stored, *evaluation);
  if (!changed) return std::unexpected(changed.error());
  return EvaluatedPhoneRow{*phone_id, std::move(*evaluation), std::move(*stored), *changed};
}

// The next row of a run's read, one step of the run's control taken for it:
// false after the last row; the read's or the step's failure.
ReevaluationResult<bool> next_stepped_row(sqlite::Statement& rows, MatchingRunControl& control) {
  auto row = next_row(rows);
  // An error and the end of the read are both handed back unchanged, so units are counted for real
  // rows only.
  if (!row || !*row) return row;
  // The statement already stands on the row at this point. When the step reports a cancel, the row
  // is left unprocessed.
  if (auto stepped = control.step(); !stepped) return std::unexpected(stepped.error());
  return true;
}

// 1. Current keys, with their generation's fingerprint and resolution.
ReevaluationResult<> read_current_keys(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  // The LEFT JOINs keep keys that have no resolution; their last four columns are NULL. The order
  // by key is what the table's bisection needs.
  auto rows = bound(connection,
                    "SELECT p.normalized_key,p.generation_id,g.matching_fingerprint,c.decision_id,c.event_id,c.state,"
                    "d.selected_contact_id FROM phone_key_current p JOIN phone_key_generation g "
                    "USING(generation_id,normalized_key) LEFT JOIN resolution_current c USING(normalized_key) LEFT "
                    "JOIN resolution_decision d ON d.decision_id=c.decision_id ORDER BY p.normalized_key");
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto row = next_stepped_row(*rows, control);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto key = optional_key_at(*rows, 0);
    auto generation = integer_at(*rows, 1);
    if (!key || !*key || !generation) return fail();
    KeyEntry entry(**key);
    entry.has_current = true;
    // Both start as the stored generation. open_generations later replaces only
    // current_generation, so old_generation still names the one the run came from when the change
    // is recorded.
    entry.old_generation = *generation;
    entry.current_generation = *generation;
    // Without a stored fingerprint the flag stays false, and open_generations will give the key a
    // new generation.
    if (rows->column_type(2) == sqlite::ColumnType::Blob) {
      const auto stored = rows->column_blob(2);
      // The form of std::equal with four iterators compares the lengths too, so a stored blob that
      // is too short or too long is unequal and is not read past its end.
      entry.fingerprint_is_target = std::equal(stored.begin(), stored.end(), run.target.begin(), run.target.end());
    }
    // The decision id decides whether there is a resolution. Once it is present, the event, state
    // and selected contact must be there as well, so a decision whose own row is absent fails the
    // run.
    if (rows->column_type(3) != sqlite::ColumnType::Null) {
      auto decision = integer_at(*rows, 3);
      auto event = integer_at(*rows, 4);
      auto state_text = text_at(*rows, 5);
      auto selected = integer_at(*rows, 6);
      if (!decision || !event || !state_text || !selected) return fail();
      const auto state = domain::parse_resolution_state(*state_text);
      // A resolution that is still the key's current one can't be Superseded, so such a row is
      // refused like an unknown state.
      if (!state || *state == domain::ResolutionState::Superseded) return fail();
      entry.resolution = RunResolution{*decision, *event, *state, *selected};
    }
    // The query's order is the table's.
    if (!run.keys.entries.empty() && !(run.keys.entries.back().key < entry.key)) return fail();
    // Only a key strictly above the last one gets here. A duplicate, or a database order that
    // differs from the C++ comparison, fails the run, as find would otherwise miss keys that are
    // in the table.
    run.keys.entries.push_back(std::move(entry));
  }
}

// 2. Current holders; each key must have a current row.
ReevaluationResult<> read_current_holders(sqlite::Connection& connection, RunState& run,
                                          MatchingRunControl& control) {
  auto rows = bound(connection, "SELECT normalized_key,contact_id FROM phone_key_holder ORDER BY normalized_key,contact_id");
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto row = next_stepped_row(*rows, control);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto key = optional_key_at(*rows, 0);
    auto contact = integer_at(*rows, 1);
    // find sees the keys appended in phase 1, so that phase must be complete. A holder row whose
    // key is not among them fails the run.
    if (!key || !*key || !contact || run.keys.find(**key) == nullptr) return fail();
    // Kept in the order of the query, key and then contact, which index_holders and the later
    // bisections depend on.
    run.keys.old_holders.push_back(OldHolder{**key, *contact});
  }
}

// 3. Stored phones (every phone in rule mode, transaction phones in
// contact-correction mode). A key enters the key table here only from a
// transaction's matching column (O), the one phone a transaction is matched
// by, as the import gives only such keys a first generation; the keys the
// contacts hold enter from their effective phones (phase 5). A key that
// only another column carries (the point of sale's, say) is held by nobody
// and matches nothing: it gets no generation.
ReevaluationResult<> evaluate_stored_phones(sqlite::Connection& connection, RunState& run,
                                            MatchingRunControl& control) {
  const domain::RuleSet& rules = *run.inputs.rules;
  // Both texts select the same columns in the same places, so one loop reads either: the stored
  // evaluation starts at column 3 and the field code is column 7.
  const std::string_view sql =
      run.correction()
          ? "SELECT p.phone_id,p.raw_value,p.contact_id,e.revision,e.state,e.reason,e.normalized_key,p.field_code FROM "
            "phone_entry p LEFT JOIN phone_evaluation e USING(phone_id) WHERE p.transaction_id IS NOT NULL ORDER BY "
            "p.phone_id"
          : "SELECT p.phone_id,p.raw_value,p.contact_id,e.revision,e.state,e.reason,e.normalized_key,p.field_code FROM "
            "phone_entry p LEFT JOIN phone_evaluation e USING(phone_id) ORDER BY p.phone_id";
  auto rows = bound(connection, sql);
  if (!rows) return std::unexpected(rows.error());
  const std::span<const std::uint8_t> target(run.target);
  for (;;) {
    auto row = next_stepped_row(*rows, control);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto evaluated = evaluate_phone_row(*rows, 3, run);
    if (!evaluated) return std::unexpected(evaluated.error());
    auto& [phone_id, evaluation, stored, changed] = *evaluated;
    // The revision of a first evaluation, the same 1 that the INSERT below writes. A phone with a
    // stored evaluation gets its revision replaced further down.
    std::int64_t revision = 1;
    const std::string_view state = domain::phone_state_name(evaluation.state);
    const std::string_view reason = domain::phone_reason_name(evaluation.reason);
    if (!stored) {
      // A contact correction works with unchanged rules, so its phones must already be evaluated
      // and must come out the same. This mode writes no evaluation rows; a missing or a differing
      // one fails the run.
      if (run.correction()) return fail();
      if (auto inserted = execute(connection, "INSERT INTO phone_evaluation VALUES (?1,1,?2,?3,?4,?5,?6,?7)",
                                  {phone_id, state, reason, key_arg(evaluation), rules.rule_version(), target,
                                   std::string_view(run.inputs.run_time)});
          !inserted) {
        return inserted;
      }
    } else {
      // In rule mode the row is updated even when the result is the same, because its rule
      // version, fingerprint and time have to become this run's. Its revision then stays as it
      // was. In correction mode the value only goes into the phone slot.
      auto after = revision_after(*stored, changed);
      if (!after) return std::unexpected(after.error());
      revision = *after;
      if (run.correction()) {
        if (changed) return fail();
      } else if (auto updated = execute(connection,
                                        "UPDATE phone_evaluation SET revision=?2,state=?3,reason=?4,normalized_key=?5,"
                                        "rule_version=?6,matching_fingerprint=?7,evaluated_at=?8 WHERE phone_id=?1",
                                        {phone_id, revision, state, reason, key_arg(evaluation),
                                         rules.rule_version(), target, std::string_view(run.inputs.run_time)});
                 !updated) {
        return updated;
      }
    }
    // The type is checked first, so a phone with a NULL field code is simply not from the matching
    // column.
    const bool matching_column =
        rows->column_type(7) == sqlite::ColumnType::Text && rows->column_text(7) == std::string_view("O");
    if (evaluation.key && matching_column && run.keys.find(*evaluation.key) == nullptr) {
      // The key waits in the pending list, as inserting it into the ordered vector would shift the
      // entries each time. find doesn't see pending keys, so the same key can be added repeatedly;
      // merge_pending drops the repeats.
      run.keys.ensure_later(*evaluation.key);
    }
    // PhoneTable::find searches by bisection, so ids must strictly ascend. A repeated or smaller
    // id fails the run.
    if (!run.phones.slots.empty() && run.phones.slots.back().phone_id >= phone_id) return fail();
    // The evaluation is moved away here, so this has to remain the last use of it in the loop.
    run.phones.slots.push_back(PhoneSlot{phone_id, revision, std::move(evaluation)});
  }
  // Done before the next phases so that read_effective_holders finds these keys and does not take
  // them for new ones.
  run.keys.merge_pending();
  return {};
}

// 4. Phones added in the application (rule mode only).
ReevaluationResult<> evaluate_app_phones(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  const domain::RuleSet& rules = *run.inputs.rules;
  auto rows = bound(connection,
                    "SELECT p.app_phone_id,p.raw_value,e.revision,e.state,e.reason,e.normalized_key FROM "
                    "contact_app_phone p LEFT JOIN contact_app_phone_evaluation e USING(app_phone_id) ORDER BY "
                    "p.app_phone_id");
  if (!rows) return std::unexpected(rows.error());
  const std::span<const std::uint8_t> target(run.target);
  for (;;) {
    auto row = next_stepped_row(*rows, control);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    // The stored evaluation starts at column 2 here, one earlier than in phase 3, as this query
    // selects no contact id.
    auto evaluated = evaluate_phone_row(*rows, 2, run);
    if (!evaluated) return std::unexpected(evaluated.error());
    auto& [phone_id, evaluation, stored, changed] = *evaluated;
    const std::string_view state = domain::phone_state_name(evaluation.state);
    const std::string_view reason = domain::phone_reason_name(evaluation.reason);
    ReevaluationResult<> written;
    if (!stored) {
      written = execute(connection,
                        "INSERT INTO contact_app_phone_evaluation(app_phone_id,revision,state,reason,normalized_key,"
                        "rule_version,matching_fingerprint,evaluated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                        {phone_id, std::int64_t{1}, state, reason, key_arg(evaluation), rules.rule_version(),
                         target, std::string_view(run.inputs.run_time)});
    } else {
      // An unchanged phone keeps its revision, but its row is still rewritten with the run's rule
      // version, fingerprint and time.
      auto after = revision_after(*stored, changed);
      if (!after) return std::unexpected(after.error());
      written = execute(connection,
                        "UPDATE contact_app_phone_evaluation SET revision=?2,state=?3,reason=?4,normalized_key=?5,"
                        "rule_version=?6,matching_fingerprint=?7,evaluated_at=?8 WHERE app_phone_id=?1",
                        {phone_id, *after, state, reason, key_arg(evaluation), rules.rule_version(), target,
                         std::string_view(run.inputs.run_time)});
    }
    if (!written) return written;
  }
}

// 5. The Valid effective contact phones: the new holders of every key.
ReevaluationResult<> read_effective_holders(sqlite::Connection& connection, RunState& run,
                                            MatchingRunControl& control) {
  // The CASE sorts Imported as 0 and the rest as 2, the same numbers that HolderRef::kind uses.
  // The refs therefore arrive in the order index_holders needs, and open_generations digests the
  // entries of a contact in a fixed order.
  auto rows = bound(connection,
                    "SELECT normalized_key,contact_id,entry_kind,entry_id FROM contact_effective_phone WHERE "
                    "state='Valid' ORDER BY normalized_key,contact_id,CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 "
                    "END,entry_id");
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto row = next_stepped_row(*rows, control);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto key = optional_key_at(*rows, 0);
    auto contact = integer_at(*rows, 1);
    auto kind_text = text_at(*rows, 2);
    auto entry_id = integer_at(*rows, 3);
    if (!key || !*key || !contact || !kind_text || !entry_id) return fail();
    auto ref = parse_phone_entry_kind(*kind_text, *entry_id);
    if (!ref) return fail();
    // A key that no earlier phase brought in gets an entry without a current row. open_generations
    // gives it its first generation.
    if (run.keys.find(**key) == nullptr) run.keys.ensure_later(**key);
    run.keys.refs.push_back(HolderRef{**key, static_cast<std::uint8_t>(ref->kind), *contact, ref->id});
  }
  // The merge comes first, because the ranges are written into the entries and the keys just added
  // need theirs too.
  run.keys.merge_pending();
  run.keys.index_holders();
  return {};
}

// 7. The holder rows of keys that have a current row.
ReevaluationResult<> write_holder_rows(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  for (const KeyEntry& entry : run.keys.entries) {
    // Keys without a current row are skipped: open_generations inserts their holders after it has
    // created that row.
    if (!entry.has_current) continue;
    const std::vector<std::int64_t> added = run.keys.new_holders(entry);
    std::vector<std::int64_t> old;
    // The ids ascend as they were read, which the bisection below needs. KeyTable::old_holders
    // itself is not updated, so holders_unchanged can still compare with the state before the run.
    for (std::size_t i = entry.old_begin; i < entry.old_end; ++i) old.push_back(run.keys.old_holders[i].contact_id);
    for (const std::int64_t contact : old) {
      if (std::binary_search(added.begin(), added.end(), contact)) continue;
      // A step is taken for each row that is written, not for contacts that stay, so the work
      // counted is the work done.
      if (auto stepped = control.step(); !stepped) return stepped;
      if (auto removed = execute(connection, "DELETE FROM phone_key_holder WHERE normalized_key=?1 AND contact_id=?2",
                                 {entry.key.text(), contact});
          !removed) {
        return removed;
      }
    }
    for (const std::int64_t contact : added) {
      if (std::binary_search(old.begin(), old.end(), contact)) continue;
      if (auto stepped = control.step(); !stepped) return stepped;
      if (auto inserted = execute(connection, "INSERT INTO phone_key_holder VALUES (?1,?2)", {entry.key.text(), contact});
          !inserted) {
        return inserted;
      }
    }
  }
  return {};
}

// 8. Active resolutions whose basis has gone are put into review.
ReevaluationResult<> review_resolutions(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  const domain::RuleSet& rules = *run.inputs.rules;
  for (KeyEntry& entry : run.keys.entries) {
    if (auto stepped = control.step(); !stepped) return stepped;
    // A resolution that is already in review gets no second event. The step above still counts the
    // key.
    if (!entry.resolution || entry.resolution->state != domain::ResolutionState::Active) continue;
    auto lost = decision_holder_lost_key(connection, entry.resolution->decision_id, entry.key.text());
    if (!lost) return std::unexpected(lost.error());
    std::string_view cause;
    // A change of rules is looked at first and names the cause alone, even when holders were lost
    // as well.
    if (!entry.fingerprint_is_target) {
      cause = "MatchingRulesChanged";
    } else {
      const std::vector<std::int64_t> holders = run.keys.new_holders(entry);
      // The basis is gone when the selected contact no longer holds the key or a contact recorded
      // with the decision lost it. An added holder is no cause: with 3 and 5 recorded, 3 selected
      // and new holders 3, 5, 8 the resolution stays Active, though open_generations still opens a
      // generation for the changed set.
      if (!std::binary_search(holders.begin(), holders.end(), entry.resolution->selected_contact_id) || *lost) {
        cause = "HolderSetChanged";
      }
    }
    if (cause.empty()) continue;
    // The event has to name a generation, so a key without one can't be put into review.
    if (!entry.current_generation) return fail();
    // Phase 9 has not run yet, so the event refers to the generation the key had before this run.
    auto event = append_resolution_event(connection, entry.key.text(), entry.resolution->decision_id,
                                         entry.resolution->event_id, *entry.current_generation, "NeedsReview",
                                         "NeedsReview", cause, rules.rule_version(), run.inputs.run_time);
    if (!event) return std::unexpected(event.error());
    // The entry follows the database: open_generations stores this event id with the new
    // generation, and a later append would need it as its previous event.
    entry.resolution->event_id = *event;
    entry.resolution->state = domain::ResolutionState::NeedsReview;
    // Makes open_generations open a generation for the key even when its fingerprint and holders
    // are the same.
    entry.event_written = true;
  }
  return {};
}

// Whether the old holder contacts are exactly the new ones.
bool holders_unchanged(const KeyTable& keys, const KeyEntry& entry) {
  // Besides being the quick answer, equal counts keep the loop below inside the old range. Both
  // lists ascend by contact, so they can be compared position by position.
  if (entry.old_end - entry.old_begin != entry.new_holder_count) return false;
  const std::vector<std::int64_t> added = keys.new_holders(entry);
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (keys.old_holders[entry.old_begin + i].contact_id != added[i]) return false;
  }
  return true;
}

// 9. A new generation wherever the key's basis changed.
ReevaluationResult<> open_generations(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  const domain::RuleSet& rules = *run.inputs.rules;
  const std::span<const std::uint8_t> target(run.target);
  for (KeyEntry& entry : run.keys.entries) {
    if (auto stepped = control.step(); !stepped) return stepped;
    // All four must hold to keep the generation: the key has one, no review event was written, the
    // rules' fingerprint is the target and the holders are the same. A key that is new in this run
    // fails the first test and so gets its first generation.
    if (entry.has_current && !entry.event_written && entry.fingerprint_is_target &&
        holders_unchanged(run.keys, entry)) {
      continue;
    }
    // The digest is told the number of contacts first, then each contact with its number of
    // entries, then those entries. A key nobody holds has a count of 0 and an empty range, and
    // still gets a generation.
    domain::HolderSetDigest digest(entry.key.text(), entry.new_holder_count);
    std::size_t i = entry.refs_begin;
    while (i < entry.refs_end) {
      const std::int64_t contact = run.keys.refs[i].contact_id;
      std::size_t end = i;
      while (end < entry.refs_end && run.keys.refs[end].contact_id == contact) ++end;
      // The group runs from i to end. Refs of contact 7 with entries 1 and 4, then of contact 9
      // with entry 2, give a holder 7 with two entries and a holder 9 with one.
      digest.begin_holder(contact, end - i);
      // Moves i up to `end`, which is where the outer loop starts the next contact.
      for (; i < end; ++i) digest.add_entry(run.keys.refs[i].kind, run.keys.refs[i].entry_id);
    }
    auto fingerprint = digest.finish();
    if (!fingerprint) return fail();
    const std::span<const std::uint8_t> holder_fingerprint(*fingerprint);
    // The id is that of the review event when phase 8 wrote one, else the one read at the start. A
    // key without a resolution stores NULL.
    const SqlArg event_arg =
        entry.resolution ? SqlArg(entry.resolution->event_id) : SqlArg(std::monostate{});
    if (auto inserted = execute(connection,
                                "INSERT INTO phone_key_generation(normalized_key,matching_fingerprint,"
                                "holder_set_fingerprint,holder_count,resolution_event_id,rule_version,created_at,"
                                "holder_encoding) VALUES (?1,?2,?3,?4,?5,?6,?7,'tovren.holders.v2')",
                                {entry.key.text(), target, holder_fingerprint,
                                 static_cast<std::int64_t>(entry.new_holder_count), event_arg, rules.rule_version(),
                                 std::string_view(run.inputs.run_time)});
        !inserted) {
      return inserted;
    }
    // Must be read before the insert into phone_key_current or phone_key_holder, which would
    // replace the connection's last row id.
    const std::int64_t generation = connection.last_insert_rowid();
    entry.current_generation = generation;
    entry.touched = true;
    // A known key has its one row pointed at the new generation; a new key gets its first row.
    ReevaluationResult<> pointed =
        entry.has_current
            ? execute(connection, "UPDATE phone_key_current SET generation_id=?1 WHERE normalized_key=?2",
                      {generation, entry.key.text()})
            : execute(connection, "INSERT INTO phone_key_current VALUES (?1,?2)", {entry.key.text(), generation});
    if (!pointed) return pointed;
    // from_generation is empty for a new key. The loop follows the entries, so the list ascends by
    // key as RunState promises.
    run.key_changes.push_back(KeyChange{entry.key, entry.old_generation, generation});
    // write_holder_rows has already settled the holders of known keys. Inserting them here again
    // would repeat rows that exist.
    if (entry.has_current) continue;
    for (const std::int64_t contact : run.keys.new_holders(entry)) {
      if (auto stepped = control.step(); !stepped) return stepped;
      if (auto inserted = execute(connection, "INSERT INTO phone_key_holder VALUES (?1,?2)", {entry.key.text(), contact});
          !inserted) {
        return inserted;
      }
    }
  }
  return {};
}

}  // namespace

// Runs the phases in their fixed order over one RunState and stops at the first failure. It
// neither commits nor rolls back, so after an error the rows written so far are left to the
// caller's transaction.
ReevaluationResult<> reevaluate_matching(sqlite::Connection& connection, const MatchingRunInputs& inputs,
                                         MatchingRunControl& control) {
  if (inputs.rules == nullptr) return fail();
  // The values are given by position and must follow the member order of RunState. It holds the
  // inputs by reference, so they have to outlive the run.
  RunState run{inputs, {}, 0, {}, {}, {}, {}, {}, 0};
  // Set before the first phase, because read_current_keys compares the stored fingerprints with
  // it.
  run.target = inputs.rules->matching_fingerprint();
  // Every transaction is evaluated again: its derived row is worked out again
  // by the settle, and none of the run's writes marks one.
  // Its failure is told as every statement's of the run (a cancel seen
  // inside it interrupted it).
  if (!run.correction() && !database::mark_every_transaction(connection)) {
    // SQLite keeps only the connection's latest error code, so it is read here before another call
    // on the connection can replace it.
    return db_fail(sqlite::make_sqlite_error(sqlite3_extended_errcode(connection.native_handle()), ""));
  }
  // Keys come first because the holders are checked against them. Phones are evaluated before the
  // effective holders are read, and the holder ranges made there serve the three writing phases
  // below.
  if (auto done = read_current_keys(connection, run, control); !done) return done;
  if (auto done = read_current_holders(connection, run, control); !done) return done;
  if (auto done = evaluate_stored_phones(connection, run, control); !done) return done;
  // A contact correction does not evaluate the phones added in the application again, so they are
  // missing from its histograms too.
  if (!run.correction()) {
    if (auto done = evaluate_app_phones(connection, run, control); !done) return done;
  }
  if (auto done = read_effective_holders(connection, run, control); !done) return done;
  if (run.correction()) {
    // A correction uses the id of its batch as the run id; a rule run takes a new one.
    run.run_id = inputs.correction->batch_id;
  } else {
    auto id = reevaluation_run_id(connection);
    if (!id) return std::unexpected(id.error());
    run.run_id = *id;
  }
  // The current holder rows are settled first, then resolutions are put into review, then
  // generations are opened. The last phase needs the event ids and the event_written marks that
  // the review leaves in the entries.
  if (auto done = write_holder_rows(connection, run, control); !done) return done;
  if (auto done = review_resolutions(connection, run, control); !done) return done;
  if (auto done = open_generations(connection, run, control); !done) return done;
  // The recording phase comes last, as it needs the final generations, phone revisions and
  // histograms gathered in `run`.
  return record_matching_run(connection, run, control);
}

}  // namespace tovren::committed
