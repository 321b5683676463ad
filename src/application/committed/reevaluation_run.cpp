// The re-evaluation's write body and its progress thread.
#include "application/committed/reevaluation_run.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "base/sqlite_statement.h"
#include "infrastructure/committed/reevaluation_state_row.h"
#include "infrastructure/committed/reevaluation_writer.h"
#include "infrastructure/committed/rule_set_record.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::operations {
namespace {

using committed::ReevaluationResult;

// About twenty copies a second. The wait is cut short when the run ends, so the interval does not
// delay the end of a run.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

domain::ReevaluationError error_of(std::string_view code) { return {std::string(code), std::nullopt}; }

// Copies the counter into the record until stopped; the final value is
// written once more by the body when it ends.
class ProgressPublisher {
 public:
  ProgressPublisher(const std::atomic<std::uint64_t>& counter, std::shared_ptr<app::OperationRecord> record)
      : counter_(counter), record_(std::move(record)), thread_([this] { publish(); }) {}
  // The thread captures this, so the object has to stay at one address; deleting the copy
  // operations also leaves it without move operations.
  ProgressPublisher(const ProgressPublisher&) = delete;
  ProgressPublisher& operator=(const ProgressPublisher&) = delete;
  ~ProgressPublisher() {
    {
      // The flag is set under the mutex so that the change cannot fall between the thread's test
      // of stopping_ and its wait, where the notification would be lost and the thread would sleep
      // out its interval.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Stored only after the join. Earlier, the thread could still overwrite the final count with
    // an older one it had already loaded.
    record_->progress_done.store(counter_.load());
    record_->progress_total.store(app::kOperationTotalUnknown);
  }

 private:
  // Holds the mutex except while waiting. The first copy is made at once; if the stop comes before
  // the thread gets the mutex, the loop body never runs and the destructor's store alone supplies
  // the count.
  void publish() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      record_->progress_done.store(counter_.load());
      record_->progress_total.store(app::kOperationTotalUnknown);
      wake_.wait_for(lock, kProgressInterval, [this] { return stopping_; });
    }
  }

  // Held by reference, so the counter must outlive the publisher. run_reevaluation declares it in
  // an enclosing scope.
  const std::atomic<std::uint64_t>& counter_;
  std::shared_ptr<app::OperationRecord> record_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Declared last because members are initialised in declaration order: the thread uses the mutex,
  // the condition variable and the flag as soon as it starts.
  std::thread thread_;
};

ReevaluationResult<> execute(sqlite::Connection& connection, std::string_view sql) {
  auto done = connection.exec(sql);
  if (!done) return std::unexpected(committed::reevaluation_db_error(done.error()));
  return {};
}

// Adoption: every Active resolution is carried forward under the running
// rule version.
ReevaluationResult<> carry_resolutions_forward(sqlite::Connection& connection, const domain::RuleSet& rules,
                                               std::string_view run_time, committed::MatchingRunControl& control) {
  struct Carried {
    std::string key;
    std::int64_t decision_id = 0;
    std::int64_t event_id = 0;
    std::int64_t generation_id = 0;
  };
  // The rows are read first: each event moves the current pointer the query
  // reads.
  std::vector<Carried> rows;
  {
    // The enclosing block destroys this statement before the first event is appended. Ordering by
    // key makes the events come out in the same sequence for the same data.
    auto statement = connection.prepare(
        "SELECT c.normalized_key,c.decision_id,c.event_id,p.generation_id FROM resolution_current c JOIN "
        "phone_key_current p USING(normalized_key) WHERE c.state='Active' ORDER BY c.normalized_key");
    if (!statement) return std::unexpected(committed::reevaluation_db_error(statement.error()));
    for (;;) {
      auto step = statement->step();
      if (!step) return std::unexpected(committed::reevaluation_db_error(step.error()));
      if (*step != sqlite::StepResult::Row) break;
      // SQLite converts on read, so a NULL id would come back as 0. Checking the stored types
      // turns such a row into a failure instead of an event with a false id.
      if (statement->column_type(0) != sqlite::ColumnType::Text ||
          statement->column_type(1) != sqlite::ColumnType::Integer ||
          statement->column_type(2) != sqlite::ColumnType::Integer ||
          statement->column_type(3) != sqlite::ColumnType::Integer) {
        return std::unexpected(error_of("REEVALUATION_FAILED"));
      }
      // The key is copied because the statement's text is valid only until its next step.
      rows.push_back(Carried{std::string(statement->column_text(0)), statement->column_int64(1),
                             statement->column_int64(2), statement->column_int64(3)});
    }
  }
  for (const Carried& row : rows) {
    // A failure here leaves earlier events appended; they vanish when the caller's transaction
    // rolls back.
    if (auto stepped = control.step(); !stepped) return stepped;
    auto event = committed::append_resolution_event(connection, row.key, row.decision_id, row.event_id,
                                                    row.generation_id, "CarriedForward", "Active",
                                                    "MatchingRulesUnchanged", rules.rule_version(), run_time);
    if (!event) return std::unexpected(event.error());
  }
  return {};
}

ReevaluationResult<> run_steps(sqlite::Connection& connection, const ReevaluationRunArgs& args,
                               committed::MatchingRunControl& control) {
  const domain::RuleSet& rules = *args.rules;
  // 2-3.
  if (auto deferred = execute(connection, "PRAGMA defer_foreign_keys=ON"); !deferred) return deferred;
  if (auto stepped = control.step(); !stepped) return stepped;
  // 4.
  auto run_time = committed::read_clock_text(*args.clock);
  // The clock text read here is used for every carried-forward event and is also the run time
  // given to the matching run.
  if (!run_time) return std::unexpected(run_time.error());
  // 5-6.
  auto state = committed::read_reevaluation_state_row(connection);
  if (!state) return std::unexpected(state.error());
  const std::int64_t revision = state->preview_revision;
  // The request applies only to the revision its caller saw: a request made at 7 is refused once
  // the workspace is at 8.
  if (revision != args.expected_revision) return std::unexpected(error_of("VIEW_STALE"));
  // The steps below compute revision + 1, which would be signed overflow at the largest value.
  if (revision == std::numeric_limits<std::int64_t>::max()) return std::unexpected(error_of("REEVALUATION_FAILED"));
  // 7-8.
  const Sha256Digest target = rules.matching_fingerprint();
  const auto& classified = state->classified_fingerprint;
  // The four-iterator std::equal also compares lengths, so a blob of another size is simply
  // unequal and needs no size test.
  const bool unchanged =
      classified && std::equal(classified->begin(), classified->end(), target.begin(), target.end());
  // Kind 1 needs matching fingerprints and kind 2 differing ones, while kind 3 goes ahead in both
  // cases. Other bytes are refused here, as the port passes the kind on unchecked.
  switch (args.kind) {
    case 1:
      if (!unchanged) return std::unexpected(error_of("REEVALUATION_REQUIRED"));
      break;
    case 2:
      if (unchanged) return std::unexpected(error_of("REEVALUATION_RULES_UNCHANGED"));
      break;
    case 3: break;
    default: return std::unexpected(error_of("INVALID_REEVALUATION_REQUEST"));
  }
  // 9.
  if (auto ensured = committed::ensure_rule_set(connection, rules); !ensured) return ensured;
  // 10.
  std::optional<std::vector<std::uint8_t>> stored_fingerprint;
  if (args.kind == 1) {
    if (auto carried = carry_resolutions_forward(connection, rules, *run_time, control); !carried) return carried;
    // Kind 1 got this far only with a fingerprint equal to the target, so writing it back changes
    // nothing and only the active rule version moves.
    stored_fingerprint = classified;
  } else {
    committed::MatchingRunInputs inputs;
    inputs.kind = args.kind;
    inputs.rules = &rules;
    inputs.run_time = *run_time;
    inputs.clock = *args.clock;
    // The from values come from the row as read above, before the updates below replace them;
    // to_revision is the number the second update writes.
    inputs.from_rule_version = state->active_rule_version;
    inputs.from_fingerprint = classified;
    inputs.from_revision = revision;
    inputs.to_revision = revision + 1;
    if (auto done = committed::reevaluate_matching(connection, inputs, control); !done) return done;
    stored_fingerprint = std::vector<std::uint8_t>(target.begin(), target.end());
  }
  // 11-12.
  {
    // This update must run before the revision moves, since it finds the row by the old number.
    auto update = connection.prepare(
        "UPDATE workspace_state SET active_rule_version=?1,classified_fingerprint=?2 WHERE singleton=1 AND "
        "preview_revision=?3");
    if (!update) return std::unexpected(committed::reevaluation_db_error(update.error()));
    auto bound = update->bind_text(1, rules.rule_version());
    // Each bind runs only if the one before it succeeded, so bound keeps the first error.
    if (bound) bound = stored_fingerprint ? update->bind_blob(2, *stored_fingerprint) : update->bind_null(2);
    if (bound) bound = update->bind_int64(3, revision);
    if (!bound) return std::unexpected(committed::reevaluation_db_error(bound.error()));
    if (auto step = update->step(); !step) return std::unexpected(committed::reevaluation_db_error(step.error()));
  }
  {
    auto update =
        connection.prepare("UPDATE workspace_state SET preview_revision=?1 WHERE singleton=1 AND preview_revision=?2");
    if (!update) return std::unexpected(committed::reevaluation_db_error(update.error()));
    auto bound = update->bind_int64(1, revision + 1);
    if (bound) bound = update->bind_int64(2, revision);
    if (!bound) return std::unexpected(committed::reevaluation_db_error(bound.error()));
    if (auto step = update->step(); !step) return std::unexpected(committed::reevaluation_db_error(step.error()));
    // changes() counts the latest statement, so nothing may run between the step and this test.
    // From revision 7 exactly one row must become 8. Both updates filter on the same old revision,
    // so a missing row is caught here for the first one too.
    if (connection.changes() != 1) return std::unexpected(error_of("VIEW_STALE"));
  }
  // 13-14.
  if (auto checked = committed::check_matching_consistency(connection, rules, args.kind, control); !checked) {
    return checked;
  }
  if (auto stepped = control.step(); !stepped) return stepped;
  // 15: past the cancel point.
  for (;;) {
    // Settles the race with a cancel. If the phase is already cancelling, the run fails and is
    // rolled back; if the exchange wins, the record is publishing and the body makes no further
    // cancel check. The weak exchange may fail without cause, so the phase is loaded and judged
    // again.
    std::uint8_t phase = args.record->state.load();
    if (phase == app::operation_phase::kPublishing) break;
    if (phase == app::operation_phase::kCancelling) return std::unexpected(error_of("REEVALUATION_CANCELLED"));
    if (phase != app::operation_phase::kRunning) return std::unexpected(error_of("REEVALUATION_FAILED"));
    if (args.record->state.compare_exchange_weak(phase, app::operation_phase::kPublishing)) break;
  }
  return {};
}

}  // namespace

std::expected<bool, domain::ReevaluationError> run_reevaluation(sqlite::Connection& connection,
                                                                const ReevaluationRunArgs& args) {
  if (args.rules == nullptr || args.clock == nullptr || !args.record) {
    return std::unexpected(error_of("REEVALUATION_FAILED"));
  }
  std::atomic<std::uint64_t> progress{0};
  committed::MatchingRunControl control;
  control.progress = &progress;
  const std::shared_ptr<app::OperationRecord>& record = args.record;
  const std::atomic<std::uint8_t>* closing = args.closing;
  // A null closing pointer is allowed and leaves the record's phase as the only source of a
  // cancel. The captured record reference belongs to args, which outlives the run.
  control.cancel_requested = [&record, closing] {
    return record->state.load() == app::operation_phase::kCancelling || (closing && closing->load() != 0);
  };
  // The change log of a long run is folded as it goes, so that it does not
  // hold every row image until the commit.
  control.fold = [&connection] { (void)r5::fold_change_log_so_far(connection); };
  // Declared outside the block so that the publisher is destroyed, and its thread joined, before
  // the result is returned, whether the steps succeeded or failed.
  ReevaluationResult<> ran;
  {
    ProgressPublisher publisher(progress, record);
    ran = run_steps(connection, args, control);
  }
  if (!ran) return std::unexpected(std::move(ran.error()));
  return true;
}

}  // namespace tovren::operations
