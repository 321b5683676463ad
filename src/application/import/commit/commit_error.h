// The two failure types of the commit road and the tables that turn them
// into the import error body: AttemptError for the attempt-level checks
// (always refusals before anything is written) and CommitError for the
// commit itself, its write transaction and its engine; and the attempt state
// an attempt shows after a refusal or failure with a given code.
//
// CommitError kinds are bytes: 0 to 15 the self-check's failures (carried as
// a self-check failure), then the engine's and the commit's own kinds. Kind
// 28 names no failure; a byte that reaches the tables with it answers
// INTERNAL_ERROR, which the engine's unfinished branches use.
//
// Pure tables; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/finding_codes.h"
#include "domain/outcome_codes.h"

namespace tovren::import_commit {

enum class CommitError : std::uint8_t {
  // 0 to 15: the self-check's failure kinds (self_check_failure()).
  EngineStale = 16,
  EngineSnapshotIntegrity = 17,
  EnginePersistence = 18,
  EngineConstraint = 19,
  ContactLimitExceeded = 20,
  NotCommittable = 21,
  UnsupportedSnapshot = 22,
  AcksIncomplete = 23,
  TokenMismatch = 24,
  DigestMismatch = 25,
  StalePreview = 26,
  CommitInProgress = 27,
  Unmapped = 28,
  PersistenceFailure = 29,
  ClockUnavailable = 30,
  StagingUnavailable = 31,
  OutcomeUnknown = 32,
  AccountTransitionRequired = 33,
  AccountTransitionStale = 34,
  AccountChoiceRequired = 35,
};

inline constexpr std::uint8_t kSelfCheckKinds = 16;

// The self-check failure of check `index` (0 to 15).
constexpr CommitError self_check_failure(std::uint8_t index) { return static_cast<CommitError>(index); }
constexpr bool is_self_check_failure(CommitError kind) { return static_cast<std::uint8_t>(kind) < kSelfCheckKinds; }

// The four kinds that never leave the engine as themselves: AcksIncomplete
// and StagingUnavailable become EngineSnapshotIntegrity, PersistenceFailure
// and ClockUnavailable become EnginePersistence; every other kind is kept.
CommitError map_engine_error(CommitError kind);

// Code, message and cause of a CommitError (the message is the default one
// except for the three account kinds).
domain::ImportError commit_error_message(CommitError kind);

enum class AttemptErrorKind : std::uint8_t {
  Finding = 0,
  SourceUnreadable = 1,
  Internal2 = 2,
  ImportCancelled = 3,
  Internal4 = 4,
  Internal5 = 5,
  WorkspaceBusy = 6,
  AccountChoiceMissing = 7,
  ImportInProgress = 8,
  InvalidState = 9,
  CommitInProgress = 10,
  CommitOutcomeUnknown = 11,
  AlreadyTerminal = 12,
  StalePreview = 13,
  TokenMismatch = 14,
  DigestMismatch = 15,
  NotSealed = 16,
  DuplicateSourceAckRequired = 17,
  DuplicateSourceAckRequiredAgain = 18,
  Internal19 = 19,
  AccountTransitionRequired = 20,
  AccountTransitionStale = 21,
  AccountChoiceRequired = 22,
  ContactLimitExceeded = 23,
  RestorationChoiceInvalid = 24,
  Internal = 25,
};

// An attempt-level refusal. The finding kind carries its finding code; the
// invalid-state kind the lifecycle value met and the one wanted.
struct AttemptError {
  AttemptErrorKind kind = AttemptErrorKind::Internal;
  std::optional<domain::FindingCode> finding;
  std::uint8_t met = 0;
  std::uint8_t wanted = 0;
  static AttemptError of(AttemptErrorKind kind) { return AttemptError{kind, std::nullopt, 0, 0}; }
  bool operator==(const AttemptError&) const = default;
};

// The code of an AttemptError with the message user_message_for_code gives
// it (a finding kind: the finding code's name). No cause.
domain::ImportError commit_error_code(const AttemptError& error);

// The attempt state (the status byte of the attempt) a refusal or failure
// with `code` leaves: 2 preview, 7 stale, 8 unknown, 6 rolled back for every
// other text. Exact comparison.
std::uint8_t commit_refusal_body(std::string_view code);

}  // namespace tovren::import_commit
