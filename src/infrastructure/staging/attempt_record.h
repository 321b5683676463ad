// The host-side record of one import attempt's staged data, the pipeline's
// record of the attempt, and the two steps of the attempt pipeline that work
// on them here: sealing the attempt under its lock, and recording a failed
// stage (which discards the attempt's staging).
//
// Invariants:
// - the record's mutex guards its staging state byte, its scratch database
//   and the card writer lent to the contact reader; the seal holds it from
//   the moment it takes the scratch database to its end and gives it back
//   before a failure is recorded (recording takes it again);
// - a failed stage of an attempt below committing (state 7), outside a
//   re-analysis, closes the attempt's staging; only when that close succeeds
//   does the state become 12 and the source file get released; a failed
//   close leaves the state as it was and reports the close's kind instead;
// - the last failure recorded replaces any earlier one.
//
// Threads: the pipeline runs on the attempt's host thread, the only user of
// the scratch connection; other threads read the state byte through
// read_attempt_state and set the cancellation flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/poison_mutex.h"
#include "domain/account_policy.h"
#include "domain/finding_codes.h"
#include "domain/rule_set.h"
#include "domain/staging/restoration_options.h"
#include "domain/staging/staging_error.h"
#include "domain/workspace_rules.h"
#include "infrastructure/source/source_content.h"
#include "infrastructure/source/source_failure.h"
#include "infrastructure/source/source_file.h"
#include "infrastructure/source/source_identity.h"
#include "infrastructure/staging/contact_card_writer.h"
#include "infrastructure/staging/import_failure.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/file_lock.h"

namespace tovren::staging {

// The staging state byte of an attempt (values the staging store relies on).
namespace staging_state {
inline constexpr std::uint8_t kCreated = 0;
inline constexpr std::uint8_t kIdentified = 1;
inline constexpr std::uint8_t kDuplicatePending = 2;
inline constexpr std::uint8_t kStaging = 3;
inline constexpr std::uint8_t kClassified = kAttemptStateSealing;  // 4: the analysis and sealing step
inline constexpr std::uint8_t kSealed = kAttemptStateSealed;       // 5: preview ready
inline constexpr std::uint8_t kReady = 6;
inline constexpr std::uint8_t kCommitting = 7;
inline constexpr std::uint8_t kCommitOutcomeUnknown = 8;
inline constexpr std::uint8_t kCommitted = 9;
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
  // Removes the workspace lock file while its lock is still held.
  ~ImportAttemptRecord();
  ImportAttemptRecord(const ImportAttemptRecord&) = delete;
  ImportAttemptRecord& operator=(const ImportAttemptRecord&) = delete;

  PoisonMutex& mutex() { return mutex_; }
  // Under mutex() only.
  std::uint8_t& state() { return state_; }
  std::optional<ScratchDb>& scratch() { return scratch_; }
  // The card writer over the scratch connection, lent to the contact
  // reader; dropped before the scratch database is closed.
  std::unique_ptr<ContactCardWriter>& card_writer() { return card_writer_; }
  StagingSession* staging() const { return staging_.get(); }

  // The attempt's cancellation flag (non-zero: stop), set from other threads.
  std::shared_ptr<std::atomic<std::uint8_t>> cancel = std::make_shared<std::atomic<std::uint8_t>>(0);
  // The attempt's progress reporter (stage code, done, unit flag, total);
  // empty reports nowhere. Set before the pipeline runs.
  std::function<void(std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t)> progress;

  // Set once by the host before the pipeline runs, read-only afterwards: the
  // staging root, the canonical workspace database path and the lock that
  // admits one attempt per workspace (held for the attempt's life).
  std::filesystem::path staging_root;
  std::filesystem::path canonical_workspace_path;
  platform::FileLock workspace_lock;

 private:
  PoisonMutex mutex_;
  std::uint8_t state_ = staging_state::kCreated;
  std::optional<ScratchDb> scratch_;
  std::unique_ptr<ContactCardWriter> card_writer_;
  const std::shared_ptr<StagingSession> staging_;
};

// The state byte, read under the record's mutex; 12 when it is poisoned.
std::uint8_t read_attempt_state(ImportAttemptRecord& record);

// Closes the attempt's staging with the record's mutex held by the caller:
// drops the card writer, hands the scratch database to the attempt's staging
// session and releases the session's attempts (connection closed, folder
// quarantined and removed). The state byte is not changed here.
ReleaseOutcome close_record_staging(ImportAttemptRecord& record);

// The failure of an attempt step: its kind (import_failure.h) and outcome
// code (for a finding failure the finding code's name), with an optional
// detail text, the staging store's error and the reader's failure record.
struct AttemptFailure {
  std::string code;
  bool finding = false;  // `code` names a finding (kind 0)
  std::optional<std::string> detail;
  std::optional<domain::staging::StagingError> staging_error;
  std::uint8_t kind = failure_kind::kUnstated;
  std::optional<source::SourceFailure> source = std::nullopt;
  friend bool operator==(const AttemptFailure&, const AttemptFailure&) = default;
};

// A failure of `kind` with the code of the failure-to-code table.
AttemptFailure attempt_failure(std::uint8_t kind);
// Kind 0 carrying `code` (its name is the outcome code).
AttemptFailure finding_failure(domain::FindingCode code, std::optional<source::SourceFailure> source = std::nullopt);
// Kind 9 with the detail "<found>-><wanted>".
AttemptFailure transition_failure(std::uint8_t found, std::uint8_t wanted);

// The guarded move of the staging state under the record's mutex: 0->1,
// 1->2, 1->3, 2->3 and 3->4 are allowed. From 7 it fails with kind 10
// (COMMIT_IN_PROGRESS), from 8 with kind 11 (COMMIT_OUTCOME_UNKNOWN), with a
// poisoned mutex kind 25 (INTERNAL_ERROR), and every other pair with kind 9
// (INVALID_STATE, "<found>-><to>"). The moves to 5 and beyond belong to the
// seal, the commit and the teardown.
std::expected<void, AttemptFailure> advance_attempt_phase(ImportAttemptRecord& record, std::uint8_t to);

// The last failed step of an attempt.
struct StageFailureRecord {
  std::string_view stage;  // a static label ("seal_store", "hash", ...)
  AttemptFailure failure;
};

// What the pipeline keeps about its attempt: the source, the kinds, the
// preflight's answers, the step flags and what the seal consumes. The host
// thread owns it; the analysis reads and writes the fields its steps name.
struct AttemptPipelineRecord {
  std::shared_ptr<ImportAttemptRecord> attempt;
  // The seal's inputs, filled step by step: file_name, byte_size and sha256
  // (the identity copy), source_kind (the decided kind), source_identity (the
  // preflight's lookup: outer absent until it ran, inner absent for a new
  // source), staged, verified, analysed, rules and sealed_revision (written by
  // the analysis), duplicate_continued (the user's acknowledgement of an
  // earlier import of the source), contact_counts, workbook and started_at.
  // attempt_state, cancelled, report and source_file_held are filled from the
  // attempt and `source_file` when the seal runs. The analysis reads the
  // source kind, SHA-256, byte size, source identity and duplicate_continued
  // from here, and writes back the refreshed source identity, its revision
  // (`sealed_revision`), its rule record (`rules`) and `analysed`.
  SealPipelineInputs seal_inputs;
  // The open source file, held while the attempt lives; null once closed.
  std::unique_ptr<source::SourceFile> source_file;
  // The kind the user asked for.
  source::SourceKind requested_kind = source::SourceKind::Workbook;
  // The identity taken by the hash step (absent before it ran).
  std::optional<source::SourceIdentity> identity;
  // What the preflight saw of the workspace; the analysis checks it again.
  std::optional<std::int64_t> preflight_revision;  // never negative
  std::optional<domain::RuleVersionRecord> preflight_rules;
  // The rule set whose phone rules the load of a statement evaluated its
  // rows' phones with (the row sink stores each evaluation with its key
  // projected, as the analysis's phone-rule step writes it); null until a
  // statement's load succeeded.
  const domain::RuleSet* statement_phones_rules = nullptr;
  // Set by the analysis of a statement (cleared at the start of every run).
  std::optional<domain::AccountPolicy> account_policy;
  // A contact re-import: the user's choice, and the candidates the analysis
  // counted.
  std::optional<domain::staging::RestorationPolicy> restoration_choice;
  std::optional<domain::staging::RestorationOptions> restoration_options;
  bool reanalysis = false;  // the restoration choice's re-run of the analysis
  bool cleanup_pending = false;  // a failure left the staging in place
  std::optional<StageFailureRecord> last_failure;
  std::optional<SealRecord> seal_record;  // kept after a successful seal
};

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
// IMPORT_IN_PROGRESS (kind 8) and any other close failure INTERNAL_ERROR
// (kind 25), the state left unchanged. Otherwise answers the stage's
// failure, ACCOUNT_CHOICE_REQUIRED without its detail and a finding failure
// IMPORT_IN_PROGRESS as the plain kind 8.
AttemptFailure record_stage_failure(AttemptPipelineRecord& pipeline, std::string_view stage, AttemptFailure failure);

}  // namespace tovren::staging
