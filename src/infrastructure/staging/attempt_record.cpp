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

}  // namespace

ImportAttemptRecord::~ImportAttemptRecord() {
  // The writer refers to the scratch connection: it goes first. A scratch
  // database still held joins the staging session, whose release (when this
  // was its last holder) quarantines its folder too.
  card_writer_.reset();
  if (scratch_ && staging_) {
    staging_->set_current_attempt(std::move(*scratch_));
    scratch_.reset();
  }
  if (workspace_lock.held()) (void)workspace_lock.remove_and_release();
}

ReleaseOutcome close_record_staging(ImportAttemptRecord& record) {
  StagingSession* staging = record.staging();
  // The writer refers to the scratch connection: it goes first.
  record.card_writer().reset();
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

std::uint8_t read_attempt_state(ImportAttemptRecord& record) {
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return staging_state::kFailed;
  return record.state();
}

AttemptFailure attempt_failure(std::uint8_t kind) {
  AttemptFailure out;
  out.code = std::string(import_failure_code(kind));
  out.kind = kind;
  return out;
}

AttemptFailure finding_failure(domain::FindingCode code, std::optional<source::SourceFailure> source) {
  AttemptFailure out;
  out.code = std::string(domain::finding_code_name(code));
  out.finding = true;
  out.kind = failure_kind::kFinding;
  out.source = std::move(source);
  return out;
}

AttemptFailure transition_failure(std::uint8_t found, std::uint8_t wanted) {
  AttemptFailure out = attempt_failure(failure_kind::kInvalidTransition);
  out.detail = state_move_text(found, wanted);
  return out;
}

std::expected<void, AttemptFailure> advance_attempt_phase(ImportAttemptRecord& record, std::uint8_t to) {
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return std::unexpected(attempt_failure(failure_kind::kAttemptUnusable));
  const std::uint8_t found = record.state();
  bool allowed = false;
  switch (found) {
    case staging_state::kCreated: allowed = to == staging_state::kIdentified; break;
    case staging_state::kIdentified:
      allowed = to == staging_state::kDuplicatePending || to == staging_state::kStaging;
      break;
    case staging_state::kDuplicatePending: allowed = to == staging_state::kStaging; break;
    case staging_state::kStaging: allowed = to == staging_state::kClassified; break;
    case staging_state::kCommitting: return std::unexpected(attempt_failure(failure_kind::kCommitInProgress));
    case staging_state::kCommitOutcomeUnknown:
      return std::unexpected(attempt_failure(failure_kind::kCommitOutcomeUnknown));
    default: break;
  }
  if (!allowed) return std::unexpected(transition_failure(found, to));
  record.state() = to;
  return {};
}

AttemptFailure attempt_failure_of(const SealFailure& failure) {
  AttemptFailure out;
  switch (failure.outcome) {
    case SealOutcome::InvalidState: out = transition_failure(failure.state, kAttemptStateSealed); break;
    case SealOutcome::ImportCancelled: out = attempt_failure(failure_kind::kCancelled); break;
    case SealOutcome::InternalError: out = attempt_failure(failure_kind::kStepFailed); break;
  }
  out.staging_error = failure.staging_error;
  return out;
}

std::expected<void, AttemptFailure> seal_attempt(AttemptPipelineRecord& pipeline) {
  if (!pipeline.attempt) return std::unexpected(attempt_failure(failure_kind::kAttemptUnusable));
  ImportAttemptRecord& record = *pipeline.attempt;
  SealPipelineInputs& in = pipeline.seal_inputs;
  // 1, 2 read the state before the lock is taken (a poisoned record reads 12).
  in.attempt_state = read_attempt_state(record);
  in.source_file_held = pipeline.source_file != nullptr;
  in.cancelled = [cancel = record.cancel] { return cancel->load(std::memory_order_acquire) != 0; };
  in.report = record.progress;

  // 3. Hold the attempt for the rest of the seal.
  PoisonGuard lock(record.mutex());
  ScratchDb* db = !lock.poisoned() && record.scratch() ? &*record.scratch() : nullptr;
  auto sealed = seal_scratch_db(db, in);
  // The preview's reads and the commit run with the usual cache.
  if (db != nullptr) db->restore_usual_cache();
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
      switch (close_record_staging(record)) {
        case ReleaseOutcome::Released:
          record.state() = staging_state::kFailed;
          pipeline.source_file.reset();
          break;
        case ReleaseOutcome::Busy: return attempt_failure(failure_kind::kImportInProgress);
        case ReleaseOutcome::Failed: return attempt_failure(failure_kind::kAttemptUnusable);
      }
    }
  }
  // 3.
  if (failure.code == "ACCOUNT_CHOICE_REQUIRED") {
    failure.detail.reset();
  } else if (failure.finding && failure.code == "IMPORT_IN_PROGRESS") {
    failure = attempt_failure(failure_kind::kImportInProgress);
  }
  return failure;
}

}  // namespace tovren::staging
