// Constant tables from outcome kinds to their code texts and from import
// codes to user messages.
#include "domain/outcome_codes.h"

#include <array>
#include <cstddef>

namespace tovren::domain {
namespace {

// Maps outcome kinds to constant code texts, and import codes to user messages. Kinds index their
// table through code_at, while message_for_code searches its table by text and
// user_message_for_code copies the result into an ImportError. The views refer to string literals,
// so they stay valid for the whole run of the program.
struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// Keep the size equal to the number of entries: a larger one would add blank entries, and a blank
// code would match an empty lookup text and return an empty message.
constexpr std::array<CodeMessage, 9> kMessages = {{
    {"WORKSPACE_LOCKED", "The workspace is not available right now."},
    {"APP_CLOSING", "The application is closing."},
    {"WORKSPACE_BUSY", "Workspace busy, try again."},
    {"CLOSE_BLOCKED_UNKNOWN", "The outcome of an earlier import is unknown. Resolve it before closing."},
    {"CLEANUP_FAILED_RETRYABLE", "The import cleanup did not finish. Retry the cleanup before closing."},
    {"ACCOUNT_CHOICE_REQUIRED", "Choose the current account before importing a statement."},
    {"ACCOUNT_TRANSITION_REQUIRED", "Confirm account replacement to save this statement."},
    {"ACCOUNT_TRANSITION_STALE", "The account or file preview changed. Review the file again before replacement."},
    {"MULTIPLE_ACCOUNTS_IN_FILE",
     "The file contains more than one account. Separate transactions by account and import again."},
}};

// Ordered by AdmissionError value, so CLEANUP_FAILED_RETRYABLE is entry 2 and
// CLOSE_BLOCKED_UNKNOWN entry 3, the reverse of their order in kMessages.
constexpr std::array<std::string_view, 4> kAdmissionCodes = {
    "WORKSPACE_LOCKED", "APP_CLOSING", "CLEANUP_FAILED_RETRYABLE", "CLOSE_BLOCKED_UNKNOWN"};

constexpr std::array<std::string_view, 6> kLeaseCodes = {
    "WORKSPACE_LOCKED", "SESSION_STALE_EPOCH", "SESSION_BUSY",
    "SESSION_CLOSING",  "WRITE_UNACKNOWLEDGED", "SESSION_STORAGE_FAILED"};

// Read row by row in SecurityErrorKind order; a new kind needs its text at the matching index, as
// 16 is ANCHOR_ROOT_UNPROTECTED.
constexpr std::array<std::string_view, 17> kSecurityCodes = {
    "WRONG_SECRET",         "PHRASE_MISMATCH",       "WRONG_STATE",    "DELETE_INCOMPLETE", "THROTTLED",
    "PASSWORD_POLICY",      "WORKSPACE_UNREADABLE",  "WORKSPACE_UNSUPPORTED", "BACKUP_INVALID", "LOCKED",
    "BUSY",                 "INTERNAL",              "RESTORE_ROLLED_BACK",   "BACKUP_DESTINATION_EXISTS",
    "BACKUP_DESTINATION_UNSUPPORTED", "WORKSPACE_PATH_UNSUPPORTED", "ANCHOR_ROOT_UNPROTECTED"};

// N comes from the table, so the bound follows its size. A kind past the end, such as 4 in the
// four-entry admission table, gives an empty view instead of reading outside the array.
template <std::size_t N, typename Kind>
std::string_view code_at(const std::array<std::string_view, N>& table, Kind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < N ? table[index] : std::string_view{};
}

}  // namespace

std::string_view message_for_code(std::string_view code) noexcept {
  for (const auto& entry : kMessages) {
    if (entry.code == code) return entry.message;
  }
  // Codes from the other tables can end here too: SESSION_BUSY has no entry and gets the default.
  return kDefaultImportMessage;
}

ImportError user_message_for_code(std::string_view code) {
  ImportError error;
  // The code is kept even when it has no message of its own, so an unknown code stays visible
  // beside the default text.
  error.code = std::string(code);
  error.message = std::string(message_for_code(code));
  return error;
}

std::string_view admission_error_code(AdmissionError error) noexcept { return code_at(kAdmissionCodes, error); }

std::string_view lease_refusal_code(LeaseRefusal refusal) noexcept { return code_at(kLeaseCodes, refusal); }

std::string_view security_error_kind_code(SecurityErrorKind kind) noexcept { return code_at(kSecurityCodes, kind); }

}  // namespace tovren::domain
