// The failure kinds of an import attempt's steps and the one table that turns
// a kind into the outcome code of the user's error body. Every preparation
// step, pipeline step, staging operation and teardown of an attempt fails with
// one kind; only the publication of the attempt's result turns it into a code
// (the message then comes from user_message_for_code).
#pragma once

#include <cstdint>
#include <string_view>

namespace tovren::staging {

namespace failure_kind {
inline constexpr std::uint8_t kFinding = 0;            // the carried finding code's name
inline constexpr std::uint8_t kSourceUnreadable = 1;   // SOURCE_UNREADABLE
inline constexpr std::uint8_t kInternal = 2;           // INTERNAL_ERROR
inline constexpr std::uint8_t kCancelled = 3;          // IMPORT_CANCELLED
inline constexpr std::uint8_t kSinkStopped = 4;        // INTERNAL_ERROR
inline constexpr std::uint8_t kStepFailed = 5;         // INTERNAL_ERROR
inline constexpr std::uint8_t kWorkspaceBusy = 6;      // WORKSPACE_BUSY
inline constexpr std::uint8_t kAccountChoice = 7;      // ACCOUNT_CHOICE_REQUIRED
inline constexpr std::uint8_t kImportInProgress = 8;   // IMPORT_IN_PROGRESS; also "busy" of the staging files
inline constexpr std::uint8_t kInvalidTransition = 9;  // INVALID_STATE
inline constexpr std::uint8_t kCommitInProgress = 10;  // COMMIT_IN_PROGRESS
inline constexpr std::uint8_t kCommitOutcomeUnknown = 11;  // COMMIT_OUTCOME_UNKNOWN
inline constexpr std::uint8_t kAlreadyTerminal = 12;   // ALREADY_TERMINAL
inline constexpr std::uint8_t kStalePreview = 13;      // STALE_PREVIEW
inline constexpr std::uint8_t kNotSealed = 16;         // NOT_SEALED
inline constexpr std::uint8_t kDuplicateAckRequired = 17;  // DUPLICATE_SOURCE_ACK_REQUIRED
inline constexpr std::uint8_t kSourceCommitted = 18;   // DUPLICATE_SOURCE_ACK_REQUIRED: the source was committed meanwhile
inline constexpr std::uint8_t kContactLimit = 23;      // CONTACT_LIMIT_EXCEEDED
inline constexpr std::uint8_t kAttemptUnusable = 25;   // INTERNAL_ERROR; also "failed" of the staging files
// A failure made without a kind (kept for callers that only name a code).
inline constexpr std::uint8_t kUnstated = 255;
}  // namespace failure_kind

// The outcome code of a kind from 1 to 25 (kinds 14 and 15 SNAPSHOT_INTEGRITY,
// 20 ACCOUNT_TRANSITION_REQUIRED, 21 ACCOUNT_TRANSITION_STALE, 22
// ACCOUNT_CHOICE_REQUIRED, 24 CONTACT_RESTORATION_CHOICE_INVALID, and the
// kinds above). Kind 0 has no code of its own (the finding's name is the
// code); kind 0 and every kind outside the table answer INTERNAL_ERROR.
std::string_view import_failure_code(std::uint8_t kind) noexcept;

}  // namespace tovren::staging
