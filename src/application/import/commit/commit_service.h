// The commit service: turns a confirmed, sealed import attempt into
// committed workspace data exactly once, or refuses with a CommitError and
// leaves the attempt in a state from which the user can act.
//
// The attempt's lifecycle is the staging state byte of its record (5
// previewed, 6 acknowledged, 7 committing, 8 outcome unknown, 9 committed, 10
// stale, 11 ended; 12 read from a poisoned record). A CommitClaim moves it to
// 7 for one commit and is resolved by exactly one of its operations.
//
// Invariants:
// - every refusal of commit_import before the write leaves the workspace and
//   the lifecycle untouched; after the claim the lifecycle ends as the
//   failure kind says (stale, unknown, or back to acknowledged);
// - the scratch store is out of the attempt's slot only while the write runs
//   and is put back on every path (closed instead when the record's mutex is
//   poisoned by then);
// - the record's mutex is held only for short checks and moves, never across
//   the write transaction.
//
// Threads: runs on the attempt's host thread (the only user of the scratch
// connection); other threads only read the lifecycle byte.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/engine.h"
#include "base/sha256.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {

// The lifecycle bytes of the commit road.
namespace lifecycle {
inline constexpr std::uint8_t kPreviewed = staging::staging_state::kSealed;  // 5
inline constexpr std::uint8_t kAcknowledged = staging::staging_state::kReady;  // 6
inline constexpr std::uint8_t kCommitting = staging::staging_state::kCommitting;  // 7
inline constexpr std::uint8_t kOutcomeUnknown = staging::staging_state::kCommitOutcomeUnknown;  // 8
inline constexpr std::uint8_t kCommitted = 9;
inline constexpr std::uint8_t kStale = staging::staging_state::kStale;  // 10
inline constexpr std::uint8_t kEnded = staging::staging_state::kReleased;  // 11
inline constexpr std::uint8_t kPoisoned = staging::staging_state::kFailed;  // 12
}  // namespace lifecycle

// The engine's outcome and whether the attempt's staging could not be
// closed after the commit.
struct CommitOutcome {
  EngineOutcome engine;
  bool cleanup_pending = false;
  bool operator==(const CommitOutcome&) const = default;
};

// The last successful outcome with the token it was committed with.
struct KeptCommitOutcome {
  CommitOutcome outcome;
  Sha256Digest token{};
};

// Moves the lifecycle out of committing once the outcome is known. Each
// operation takes the record's mutex and acts only from the values named;
// a poisoned mutex makes it do nothing. Dropping a claim changes nothing.
class CommitClaim {
 public:
  CommitClaim(std::shared_ptr<staging::ImportAttemptRecord> record, std::function<void()> release_staging_handle)
      : record_(std::move(record)), release_staging_handle_(std::move(release_staging_handle)) {}

  void release_claim();  // 7 -> 6
  void mark_stale();     // 7 -> 10
  void mark_unknown();   // 7 -> 8
  // 7 or 8 -> 9, then the attempt's held staging handle is let go and its
  // staging closed; true when that close succeeded. False, changing
  // nothing, from any other value or with a poisoned mutex.
  bool mark_committed();

 private:
  void move(std::uint8_t from, std::uint8_t to);
  std::shared_ptr<staging::ImportAttemptRecord> record_;
  std::function<void()> release_staging_handle_;
};

// The attempt as the commit sees it. The pipeline record holds the
// lifecycle, the scratch store slot, the sealed record, the source kind, the
// previewed account verdict and the open source file; `kept` the committed
// outcome the attempt keeps.
struct CommitAttempt {
  staging::AttemptPipelineRecord& pipeline;
  std::optional<KeptCommitOutcome>& kept;
  ClockPort clock;
  std::function<void(std::uint8_t, std::uint64_t, std::uint64_t)> progress;
  const domain::RuleSet& rules;
  // Lets go of the handle the attempt holds on its staging folder (may be
  // empty); called by mark_committed under the record's mutex.
  std::function<void()> release_staging_handle;
};

// Whether the acknowledgements are complete: the distinct required codes
// and the distinct staged codes are the same set.
struct SealAndAcks {
  bool acks_complete = false;
};
// Under the record's mutex: a poisoned mutex, an empty or unusable store
// slot: Internal; the seal count's failure by its kind (1 InvalidState, 2
// NotSealed, 7 and 8 TokenMismatch, any other Internal); no seal row:
// NotSealed.
std::expected<SealAndAcks, AttemptError> read_seal_and_acks(staging::ImportAttemptRecord& record);

// The sealed record's token and final digest, by lifecycle: 5, 6 or 10 with
// a sealed record and a filled store slot; otherwise the refusal of the
// lifecycle (7 CommitInProgress, 8 CommitOutcomeUnknown, 9, 11 and 12
// AlreadyTerminal, others NotSealed) or of what is missing.
struct CommitInputs {
  Sha256Digest token{};
  Sha256Digest final_digest{};
};
std::expected<CommitInputs, AttemptError> read_commit_inputs(staging::AttemptPipelineRecord& pipeline);

// Lifecycle 5 or 6 with a sealed record whose token and final digest are
// the given ones becomes 7.
std::expected<CommitClaim, AttemptError> claim_commit(CommitAttempt& attempt, const Sha256Digest& token,
                                                      const Sha256Digest& final_digest);

// The shared commit operation of both roads. `admission` is the session's
// write admission; `options` reaches the write transaction (tests).
std::expected<CommitOutcome, CommitError> commit_import(CommitAttempt& attempt, const Sha256Digest& token,
                                                        const Sha256Digest& final_digest,
                                                        r5::WriteAdmission& admission,
                                                        std::optional<AccountTransitionAck> ack,
                                                        const r5::WriteOptions& options = {});

}  // namespace tovren::import_commit
