// Teardown of an import attempt on its host thread.
#include "application/import/host/attempt_teardown.h"

#include "infrastructure/staging/import_failure.h"

namespace tovren::import_host {
namespace {

namespace ss = staging::staging_state;
namespace fk = staging::failure_kind;

// Only Released counts as success. Busy keeps a kind of its own, and everything else ends as
// kAttemptUnusable.
std::expected<void, std::uint8_t> close_outcome(staging::ReleaseOutcome outcome) {
  switch (outcome) {
    case staging::ReleaseOutcome::Released: return {};
    case staging::ReleaseOutcome::Busy: return std::unexpected(fk::kImportInProgress);
    case staging::ReleaseOutcome::Failed: break;
  }
  return std::unexpected(fk::kAttemptUnusable);
}

domain::ImportError error_of_kind(std::uint8_t kind) { return import_error(staging::import_failure_code(kind)); }

// The teardown without failure: nothing staged is left, the attempt is
// closed.
void tear_down(HostContext& context) {
  // The staged data goes before the closed flag is raised, so a thread that sees the flag knows
  // the staging session has already been dropped.
  context.staging.reset();
  context.pending_commit_outcome.reset();
  context.preview_stores.clear();
  // close_import_attempt reads this flag to learn that the teardown ran even when the job's reply
  // is an error.
  context.shared->closed.store(1, std::memory_order_release);
  // State 12 replaces whatever is there, 9 included, and the published outcome is cleared with it.
  set_attempt_status(*context.shared, attempt_state::kClosed, std::nullopt);
}

std::uint8_t staging_state_of(HostContext& context) {
  if (!context.staging) return ss::kFailed;
  return staging::read_attempt_state(context.staging->record());
}

// Drops the pending commit outcome unless a commit has begun to matter
// beyond the attempt's preview: an attempt whose commit landed keeps the
// outcome its repeated confirm answers, and one whose commit is in doubt
// keeps the token its outcome is looked up by.
void drop_pending_commit_outcome(HostContext& context) {
  if (context.staging) {
    const std::uint8_t state = staging::read_attempt_state(context.staging->record());
    if (state == ss::kCommitted || state == ss::kCommitOutcomeUnknown) return;
  }
  context.pending_commit_outcome.reset();
}

}  // namespace

bool mark_commit_started(HostContext& context) {
  // The swap lets one call add the unit: the first finds 0 and adds it, and a later failed
  // teardown finds 1 and adds nothing, so two failed closes still count as one at the gate.
  if (context.shared->holds_gate_count.exchange(1, std::memory_order_acq_rel) != 0) return true;
  if (context.deps->gate) context.deps->gate->add_cleanup_failure();
  return false;
}

void give_back_gate_count(AttemptShared& shared, app::AdmissionGate* gate) {
  // The flag is cleared even when there is no gate. If a close job and a release both get here,
  // just one of them finds 1 and removes the unit.
  if (shared.holds_gate_count.exchange(0, std::memory_order_acq_rel) == 0) return;
  if (gate != nullptr) gate->remove_cleanup_failure();
}

std::expected<void, std::uint8_t> close_attempt_staging(HostContext& context) {
  if (!context.staging) return std::unexpected(fk::kAttemptUnusable);
  staging::ImportAttemptRecord& record = context.staging->record();
  {
    // The state test, the closing and the change to kReleased happen under one lock, so no other
    // holder of the record's mutex can start a commit in between.
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) return std::unexpected(fk::kAttemptUnusable);
    switch (record.state()) {
      case ss::kCommitting: return std::unexpected(fk::kCommitInProgress);
      case ss::kCommitOutcomeUnknown: return std::unexpected(fk::kCommitOutcomeUnknown);
      case ss::kCommitted:
      case ss::kReleased: return std::unexpected(fk::kAlreadyTerminal);
      default: break;
    }
    // On failure the staging state is left unwritten here, so a later close can come this way
    // again.
    if (auto closed = close_outcome(staging::close_record_staging(record)); !closed) return closed;
    record.state() = ss::kReleased;
  }
  context.staging->release_marker();
  return {};
}

std::expected<void, std::uint8_t> release_attempt_staging(HostContext& context) {
  if (!context.staging) return std::unexpected(fk::kAttemptUnusable);
  staging::ImportAttemptRecord& record = context.staging->record();
  bool release_marker = false;
  {
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) return std::unexpected(fk::kAttemptUnusable);
    switch (record.state()) {
      case ss::kStale: return std::unexpected(fk::kStalePreview);
      case ss::kCommitOutcomeUnknown: return std::unexpected(fk::kCommitOutcomeUnknown);
      case ss::kCommitting: return std::unexpected(fk::kCommitInProgress);
      default: break;
    }
    if (auto closed = close_outcome(staging::close_record_staging(record)); !closed) return closed;
    // Read under the lock but acted on after it, so the marker is released with the record
    // unlocked. Right after a successful close_attempt_staging the state is already kReleased, so
    // the staging is closed and the marker released a second time; both calls must stand
    // repetition.
    release_marker = record.state() == ss::kCommitted || record.state() == ss::kReleased;
  }
  if (release_marker) context.staging->release_marker();
  return {};
}

std::optional<domain::ImportError> attempt_error_record(HostContext& context) {
  // 1.
  drop_pending_commit_outcome(context);
  // 2. Nothing was staged, so nothing can be left behind: no gate unit.
  if (!context.staging) return error_of_kind(fk::kNotSealed);
  // 3, 4.
  std::optional<std::uint8_t> failed;
  const std::uint8_t state = staging_state_of(context);
  // Live or stale data is closed first, which also turns a stale record into kReleased; without
  // that, release_attempt_staging would refuse it. Committed, released and failed staging goes
  // straight to the release.
  if (state < ss::kCommitting || state == ss::kStale) {
    if (auto closed = close_attempt_staging(context); !closed) failed = closed.error();
  }
  // Skipped after a failed close, so the first failure is the one reported. A busy file, for
  // example, gives kImportInProgress, sets cleanup_pending and takes the gate unit.
  if (!failed) {
    if (auto released = release_attempt_staging(context); !released) failed = released.error();
  }
  // 5. The staging is still owed a release: the status reports it until a
  // retry or a close succeeds.
  if (!failed) return std::nullopt;
  context.shared->cleanup_pending.store(1, std::memory_order_release);
  (void)mark_commit_started(context);
  return error_of_kind(*failed);
}

void settle_attempt(HostContext& context) {
  AttemptShared& shared = *context.shared;
  // 1, 2.
  if (!shared.cancelled()) return;
  // A mark other than 255 means a failed teardown has already been recorded, here or in
  // run_close_job, and its outcome must not be replaced.
  if (shared.closed.load(std::memory_order_acquire) != 0 || context.teardown_mark != 255) return;
  // An attempt whose preparation ended before staging holds nothing to let
  // go: the cancel simply takes effect.
  std::optional<domain::ImportError> error;
  // Without a staging session attempt_error_record would answer NOT_SEALED, and the cancel would
  // end as a failure.
  if (context.staging) error = attempt_error_record(context);
  else context.pending_commit_outcome.reset();
  if (error) {
    // 4.
    context.teardown_mark = 0;
    shared.outcome_settled.store(1, std::memory_order_release);
    set_attempt_status(shared, attempt_state::kFailed, std::move(error));
    return;
  }
  // 5.
  context.preview_stores.clear();
  shared.outcome_settled.store(0, std::memory_order_release);
  // The unsettled flag makes attempt_host_status report 7 for this state.
  set_attempt_status(shared, attempt_state::kCancelled, std::nullopt);
}

// On failure the attempt stays in place with its closed flag unset, so find_import_attempt still
// finds it and a later close can try again. Success leads to the teardown, after which the handle
// is no longer found.
HostJobReply<std::monostate> run_close_job(HostContext& context) {
  // 3. Without a staging session only the gate unit and the teardown remain.
  if (context.staging) {
    std::optional<std::uint8_t> failed;
    // 4.
    const std::uint8_t state = staging_state_of(context);
    if (state < ss::kCommitting || state == ss::kStale) {
      if (auto closed = close_attempt_staging(context); !closed) failed = closed.error();
    }
    // 5.
    if (!failed) {
      if (auto released = release_attempt_staging(context); !released) failed = released.error();
    }
    // 8.
    if (failed) {
      // Read again because the steps above may have moved it: a close that worked followed by a
      // release that failed leaves kReleased, which answers CLEANUP_FAILED_RETRYABLE rather than
      // the failure's own code.
      const std::uint8_t now = staging_state_of(context);
      domain::ImportError built = error_of_kind(*failed);
      (void)mark_commit_started(context);
      context.shared->cleanup_pending.store(1, std::memory_order_release);
      // Each of these values differs from 255, so a settle job that runs later leaves the attempt
      // alone.
      context.teardown_mark = now == ss::kCommitted ? 2 : now == ss::kFailed ? 1 : 0;
      context.shared->outcome_settled.store(1, std::memory_order_release);
      if (now == ss::kCommitted || now == ss::kReleased || now == ss::kFailed)
        return std::unexpected(import_error("CLEANUP_FAILED_RETRYABLE"));
      return std::unexpected(std::move(built));
    }
  }
  // 6.
  give_back_gate_count(*context.shared, context.deps->gate.get());
  // 7.
  tear_down(context);
  return std::monostate{};
}

// Cancel and close send this before they judge the attempt's state, so it also runs for requests
// they then refuse. What is kept therefore depends on the staging state at the time the job runs.
void run_discard_job(HostContext& context) { drop_pending_commit_outcome(context); }

}  // namespace tovren::import_host
