// The host-side record of one import attempt's staged data, and the two
// steps of the attempt pipeline that work on it here: sealing the attempt
// under its lock, and recording a failed stage (which discards the attempt's
// staging).
//
// Invariants:
// - the record's mutex guards its staging state byte and its scratch
//   database; the seal holds it from the moment it takes the scratch
//   database to its end and gives it back before a failure is recorded
//   (recording takes it again);
// - a failed stage of an attempt below committing (state 7), outside a
//   re-analysis, closes the attempt's staging; only when that close succeeds
//   does the state become 12 and the source file get released; a failed
//   close leaves the state as it was and reports the close's code instead;
// - the last failure recorded replaces any earlier one.
//
// Threads: the pipeline runs on the attempt's host thread, the only user of
// the scratch connection; other threads read the state byte through
// read_attempt_state and set the cancellation flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/account_policy.h"
#include "domain/staging/restoration_options.h"
#include "domain/staging/staging_error.h"
#include "domain/workspace_rules.h"
#include "base/poison_mutex.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/files.h"

namespace tovren::staging {

// The staging state byte of an attempt (values the staging store relies on).
namespace staging_state {
inline constexpr std::uint8_t kCreated = 0;
inline constexpr std::uint8_t kIdentified = 1;
inline constexpr std::uint8_t kDuplicatePending = 2;  // waits for the duplicate-source acknowledgement
inline constexpr std::uint8_t kStaging = 3;           // staged (the preflight passed)
inline constexpr std::uint8_t kClassified = kAttemptStateSealing;  // 4: the analysis and sealing step
inline constexpr std::uint8_t kSealed = kAttemptStateSealed;       // 5: preview ready
inline constexpr std::uint8_t kReady = 6;
inline constexpr std::uint8_t kCommitting = 7;
inline constexpr std::uint8_t kCommitOutcomeUnknown = 8;
inline constexpr std::uint8_t kStale = 10;
inline constexpr std::uint8_t kReleased = 11;
inline constexpr std::uint8_t kFailed = 12;  // staging failed and closed; also a poisoned record
}  // namespace staging_state

// The record of the staged data of one attempt, shared by the host context
// and its jobs.
class ImportAttemptRecord {
 public:
  // `staging` is the attempt's own staging session, where its scratch
  // database goes to be closed (its release closes every attempt it holds);
  // the record keeps it alive.
  explicit ImportAttemptRecord(std::shared_ptr<StagingSession> staging) : staging_(std::move(staging)) {}
  ImportAttemptRecord(const ImportAttemptRecord&) = delete;
  ImportAttemptRecord& operator=(const ImportAttemptRecord&) = delete;

  PoisonMutex& mutex() { return mutex_; }
  // Under mutex() only.
  std::uint8_t& state() { return state_; }
  std::optional<ScratchDb>& scratch() { return scratch_; }
  StagingSession* staging() const { return staging_.get(); }

  // The attempt's cancellation flag (non-zero: stop), set from other threads.
  std::shared_ptr<std::atomic<std::uint8_t>> cancel = std::make_shared<std::atomic<std::uint8_t>>(0);
  // The attempt's progress reporter (stage code, done, unit flag, total);
  // empty reports nowhere. Set before the pipeline runs.
  std::function<void(std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t)> progress;

 private:
  PoisonMutex mutex_;
  std::uint8_t state_ = staging_state::kCreated;
  std::optional<ScratchDb> scratch_;
  const std::shared_ptr<StagingSession> staging_;
};

// The state byte, read under the record's mutex; 12 when it is poisoned.
std::uint8_t read_attempt_state(ImportAttemptRecord& record);

// The failure of an attempt step: an outcome code (for a finding failure the
// finding code's name) with an optional detail.
struct AttemptFailure {
  std::string code;
  bool finding = false;  // `code` names a finding
  std::optional<std::string> detail;
  std::optional<domain::staging::StagingError> staging_error;
  friend bool operator==(const AttemptFailure&, const AttemptFailure&) = default;
};

// The last failed step of an attempt.
struct StageFailureRecord {
  std::string_view stage;  // a static label ("seal_store", "hash", ...)
  AttemptFailure failure;
};

// What the pipeline keeps about its attempt that the seal, the analysis and
// the failure recording use. The host thread owns it (other threads reach
// the attempt only through ImportAttemptRecord).
struct AttemptPipelineRecord {
  std::shared_ptr<ImportAttemptRecord> attempt;
  // The seal's inputs; attempt_state, cancelled, report and source_file_held
  // are filled from the attempt and `source_file` when the seal runs. The
  // analysis reads the source kind, SHA-256, byte size, source identity and
  // duplicate_continued (the user's acknowledgement of an earlier import of
  // the source) from here, and writes back the refreshed source identity, its
  // revision (`sealed_revision`), its rule record (`rules`) and `analysed`.
  SealPipelineInputs seal_inputs;
  // What the preflight saw of the workspace; the analysis checks it again.
  std::optional<std::int64_t> preflight_revision;
  std::optional<domain::RuleVersionRecord> preflight_rules;
  // Set by the analysis of a statement (cleared at the start of every run).
  std::optional<domain::AccountPolicy> account_policy;
  // A contact re-import: the user's choice, and the candidates the analysis
  // counted.
  std::optional<domain::staging::RestorationPolicy> restoration_choice;
  std::optional<domain::staging::RestorationOptions> restoration_options;
  // The open source file, held while the attempt lives.
  std::optional<platform::ReadOnlyFile> source_file;
  bool reanalysis = false;  // the restoration choice's re-run of the analysis
  std::optional<StageFailureRecord> last_failure;
  std::optional<SealRecord> seal_record;  // kept after a successful seal
};

// Moves the state byte under the record's mutex: 0 to 1, 1 to 2 or 3, 2 to 3,
// 3 to 4. Refusals: COMMIT_IN_PROGRESS from 7, COMMIT_OUTCOME_UNKNOWN from 8,
// INVALID_STATE ("<from>-><to>") for any other move, INTERNAL_ERROR when the
// mutex is poisoned.
std::expected<void, AttemptFailure> advance_attempt_phase(ImportAttemptRecord& record, std::uint8_t target);

// The attempt failure a seal failure is reported as: its outcome code, and
// for INVALID_STATE the detail "<state>-><target>".
AttemptFailure attempt_failure_of(const SealFailure& failure);

// Seals the attempt: checks its state (INVALID_STATE unless 4 with the
// staged, verified and analysed flags) and the pipeline record
// (INTERNAL_ERROR), then holds the record's mutex (poisoned or no scratch
// database: INTERNAL_ERROR) while seal_scratch_db runs. On success keeps the
// SealRecord in `pipeline` and sets the state to 5. A failure of a stage is
// recorded with record_stage_failure after the mutex is given back, and the
// failure that recording answers is returned.
std::expected<void, AttemptFailure> seal_attempt(AttemptPipelineRecord& pipeline);

// Stores the failure under `stage` as the attempt's last failure. Unless the
// pipeline is re-analysing: with the record's mutex held and not poisoned,
// and the state below 7, closes the attempt's staging; on success sets the
// state to 12 and releases the source file; a close that stays busy answers
// IMPORT_IN_PROGRESS and any other close failure INTERNAL_ERROR (state left
// unchanged). Otherwise answers the stage's failure, ACCOUNT_CHOICE_REQUIRED
// without its detail and a finding failure IMPORT_IN_PROGRESS as the plain
// failure IMPORT_IN_PROGRESS.
AttemptFailure record_stage_failure(AttemptPipelineRecord& pipeline, std::string_view stage, AttemptFailure failure);

}  // namespace tovren::staging
