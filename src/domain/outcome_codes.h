// The shared outcome-code vocabulary: the import family's error body and its
// code-to-message table, the refusal kinds of the admission gate and of the
// session (workspace leases and session writes), and the kinds of the secure
// commands' error body. Every code text is a constant; naming a kind never
// allocates. Codes compare as exact, case-sensitive byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owner_only.h"

namespace tovren::domain {

// One finding that explains an import refusal. `severity` is a severity name
// ("FileBlocking", "RecordBlocking", "Warning", "Info"); `location` is "file"
// (no row, no column), "row" (row only) or "cell" (row and column).
struct ImportErrorFinding {
  std::string severity;
  std::string location;
  std::optional<std::uint32_t> row;
  std::optional<std::uint32_t> column;
  std::uint64_t count = 0;
  friend bool operator==(const ImportErrorFinding&, const ImportErrorFinding&) = default;
};

// The error body of the statement-import and contact-import commands. All its
// texts are fixed texts of the system, never user input, but for the folder
// of the program's own that an import could not use (ANCHOR_ROOT_UNPROTECTED),
// which the body names with why.
struct ImportError {
  std::string code;
  std::string message;
  std::optional<std::string> cause;
  std::optional<std::string> step;
  std::optional<std::string> reason;
  std::optional<ImportErrorFinding> finding;
  std::optional<platform::OwnerOnlyRefusal> refused_folder = std::nullopt;
  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// The user message of an import-family outcome code: one of nine fixed
// messages for the nine codes that have their own, the default message
// otherwise. No allocation, no locking; safe on any thread.
std::string_view message_for_code(std::string_view code) noexcept;

// A body with `code` as given, its message from message_for_code, and no
// cause, step, reason or finding. Cannot fail.
ImportError user_message_for_code(std::string_view code);

inline constexpr std::string_view kDefaultImportMessage = "The import operation could not be completed.";

// Refusals of the admission gate; 2 and 3 come from the import-attempt close
// and cancel, which share the table.
enum class AdmissionError : std::uint8_t {
  WorkspaceLocked = 0,
  AppClosing = 1,
  CleanupFailedRetryable = 2,
  CloseBlockedUnknown = 3,
};
std::string_view admission_error_code(AdmissionError error) noexcept;

// The refusal vocabulary of the session: what a session operation answers
// instead of success.
enum class LeaseRefusal : std::uint8_t {
  WorkspaceLocked = 0,       // no open session or workspace, or another gate token
  SessionStaleEpoch = 1,     // the caller's epoch is not the current one
  SessionBusy = 2,           // transition, restore, work in doubt, lease held, wait ran out
  SessionClosing = 3,        // closing or closed, or admission refused new work
  WriteUnacknowledged = 4,   // a write whose commit outcome is in doubt
  SessionStorageFailed = 5,  // poisoned lock, epoch counter exhausted, service missing
};
std::string_view lease_refusal_code(LeaseRefusal refusal) noexcept;

// The kinds of the secure commands' error body, in their fixed order.
enum class SecurityErrorKind : std::uint8_t {
  WrongSecret = 0,
  PhraseMismatch = 1,
  WrongState = 2,
  DeleteIncomplete = 3,
  Throttled = 4,
  PasswordPolicy = 5,
  WorkspaceUnreadable = 6,
  WorkspaceUnsupported = 7,
  BackupInvalid = 8,
  Locked = 9,
  Busy = 10,
  Internal = 11,
  RestoreRolledBack = 12,
  // A backup's destination exists already: a backup never replaces a file.
  BackupDestinationExists = 13,
  // A backup's destination has a name or path the file system cannot take;
  // the error's detail says which.
  BackupDestinationUnsupported = 14,
  // The workspace's folder lies too deep for the paths the program makes
  // below it; the error's detail says why ("path_too_long").
  WorkspacePathUnsupported = 15,
  // A folder of the program's own that others may write to, or that another
  // user owns, was not used; the error names it and says which.
  AnchorRootUnprotected = 16,
};
std::string_view security_error_kind_code(SecurityErrorKind kind) noexcept;

}  // namespace tovren::domain
