// The seal of an attempt under its record's lock, and the recording of a
// failed stage. The record's mutex is never held while a failure is
// recorded by the seal: recording takes it itself.
#include "infrastructure/staging/attempt_record.h"

#include <array>
#include <charconv>
#include <utility>

namespace tovren::staging {

namespace {

std::string state_move_text(std::uint8_t from, std::uint8_t to) {
  std::array<char, 8> buffer{};
  std::string text;
  auto put = [&](std::uint8_t value) {
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;
    text.append(buffer.data(), end);
  };
  put(from);
  text += "->";
  put(to);
  return text;
}

// Hands the attempt's scratch database to its staging session and releases
// the session's attempts (closing the connection, quarantining the folder).
// The record's mutex is held by the caller.
ReleaseOutcome close_attempt_staging(ImportAttemptRecord& record) {
  StagingSession* staging = record.staging();
  if (record.scratch()) {
    ScratchDb scratch = std::move(*record.scratch());
    record.scratch().reset();
    // Without a session the connection is closed here and the folder is left
    // for the start-up clean-up; the close did not succeed.
    if (staging == nullptr) return ReleaseOutcome::Failed;
    staging->set_current_attempt(std::move(scratch));
  }
  if (staging == nullptr) return ReleaseOutcome::Released;
  return staging->close_staging_attempts();
}

}  // namespace

std::uint8_t read_attempt_state(ImportAttemptRecord& record) {
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return staging_state::kFailed;
  return record.state();
}

std::expected<void, AttemptFailure> advance_attempt_phase(ImportAttemptRecord& record, std::uint8_t target) {
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return std::unexpected(AttemptFailure{"INTERNAL_ERROR", false, {}, {}});
  const std::uint8_t from = record.state();
  const bool allowed = (from == staging_state::kCreated && target == staging_state::kIdentified) ||
                       (from == staging_state::kIdentified &&
                        (target == staging_state::kDuplicatePending || target == staging_state::kStaging)) ||
                       (from == staging_state::kDuplicatePending && target == staging_state::kStaging) ||
                       (from == staging_state::kStaging && target == staging_state::kClassified);
  if (allowed) {
    record.state() = target;
    return {};
  }
  if (from == staging_state::kCommitting) return std::unexpected(AttemptFailure{"COMMIT_IN_PROGRESS", false, {}, {}});
  if (from == staging_state::kCommitOutcomeUnknown) {
    return std::unexpected(AttemptFailure{"COMMIT_OUTCOME_UNKNOWN", false, {}, {}});
  }
  return std::unexpected(AttemptFailure{"INVALID_STATE", false, state_move_text(from, target), {}});
}

AttemptFailure attempt_failure_of(const SealFailure& failure) {
  AttemptFailure out;
  out.code = std::string(seal_outcome_code(failure.outcome));
  out.staging_error = failure.staging_error;
  if (failure.outcome == SealOutcome::InvalidState) out.detail = state_move_text(failure.state, kAttemptStateSealed);
  return out;
}

std::expected<void, AttemptFailure> seal_attempt(AttemptPipelineRecord& pipeline) {
  if (!pipeline.attempt) return std::unexpected(AttemptFailure{"INTERNAL_ERROR", false, {}, {}});
  ImportAttemptRecord& record = *pipeline.attempt;
  SealPipelineInputs& in = pipeline.seal_inputs;
  // 1, 2 read the state before the lock is taken (a poisoned record reads 12).
  in.attempt_state = read_attempt_state(record);
  in.source_file_held = pipeline.source_file.has_value();
  in.cancelled = [cancel = record.cancel] { return cancel->load(std::memory_order_acquire) != 0; };
  in.report = record.progress;

  // 3. Hold the attempt for the rest of the seal.
  PoisonGuard lock(record.mutex());
  ScratchDb* db = !lock.poisoned() && record.scratch() ? &*record.scratch() : nullptr;
  auto sealed = seal_scratch_db(db, in);
  if (sealed) {
    // 9.
    pipeline.seal_record = std::move(*sealed);
    record.state() = staging_state::kSealed;
    return {};
  }
  lock.unlock();
  const SealFailure& failure = sealed.error();
  // The first checks record no stage failure.
  if (failure.stage.empty()) return std::unexpected(attempt_failure_of(failure));
  return std::unexpected(record_stage_failure(pipeline, failure.stage, attempt_failure_of(failure)));
}

AttemptFailure record_stage_failure(AttemptPipelineRecord& pipeline, std::string_view stage, AttemptFailure failure) {
  // 1.
  pipeline.last_failure = StageFailureRecord{stage, failure};
  // 2.
  if (!pipeline.reanalysis && pipeline.attempt) {
    ImportAttemptRecord& record = *pipeline.attempt;
    PoisonGuard lock(record.mutex());
    if (!lock.poisoned() && record.state() < staging_state::kCommitting) {
      switch (close_attempt_staging(record)) {
        case ReleaseOutcome::Released:
          record.state() = staging_state::kFailed;
          pipeline.source_file.reset();
          break;
        case ReleaseOutcome::Busy: return AttemptFailure{"IMPORT_IN_PROGRESS", false, {}, {}};
        case ReleaseOutcome::Failed: return AttemptFailure{"INTERNAL_ERROR", false, {}, {}};
      }
    }
  }
  // 3.
  if (failure.code == "ACCOUNT_CHOICE_REQUIRED") {
    failure.detail.reset();
  } else if (failure.finding && failure.code == "IMPORT_IN_PROGRESS") {
    failure = AttemptFailure{"IMPORT_IN_PROGRESS", false, {}, {}};
  }
  return failure;
}

}  // namespace tovren::staging
