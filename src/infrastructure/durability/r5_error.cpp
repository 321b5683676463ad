// The code texts of R5Error and their mapping to the secure commands' error
// kinds.
#include "infrastructure/durability/r5_error.h"

#include <array>
#include <cstddef>

namespace tovren::durability {
namespace {

// Maps an R5Error to its text by position, and a text to a SecurityErrorKind by searching four
// lists in turn. An entry's place here must equal its enum value, so a new code goes to the same
// position in both and raises kR5ErrorCount. The compiler refuses surplus entries but not missing
// ones, which would leave empty texts at the end. The tables are constant, so the functions need
// no order of calls.
constexpr std::array<std::string_view, kR5ErrorCount> kCodes = {
    "KEY_RANDOM_FAILED",
    "META_KDF_OUT_OF_BOUNDS",
    "KEY_KDF_FAILED",
    "META_MALFORMED",
    "META_UNSUPPORTED_VERSION",
    "META_UNSUPPORTED_ALGORITHM",
    "META_TOO_LARGE",
    "SECRET_REJECTED",
    "META_FOREIGN",
    "META_MISSING",
    "KIT_MALFORMED",
    "KIT_MISMATCH",
    "COUNTER_OVERFLOW",
    "KEY_DB_MISSING",
    "KEY_DB_EMPTY",
    "KEY_DB_TRUNCATED",
    "KEY_DB_PLAINTEXT",
    "KEY_DB_NOT_FILE",
    "KEY_DB_READ_FAILED",
    "KEY_DB_EXISTS",
    "KEY_DB_OPEN_FAILED",
    "KEY_CIPHER_UNAVAILABLE",
    "KEY_APPLY_FAILED",
    "KEY_REJECTED",
    "WORKSPACE_ROLLBACK_DETECTED",
    "RECOVERY_KEY_MISMATCH",
    "ROTATION_STALE",
    "ROTATION_COMMITTED_USE_NEW_SECRET",
    "ROTATION_NOT_COMMITTED_USE_OLD_SECRET",
    "WORKSPACE_IN_USE",
    "WORKSPACE_FORK_DETECTED",
    "ANCHOR_STALE",
    "KEYMETA_MISMATCH",
    "WORKSPACE_COMPATIBILITY_REJECTED",
    "WORKSPACE_UNSUPPORTED_SIDECAR",
    "RECOVERY_SUPERJOURNAL_REJECTED",
    "RECOVERY_VERIFY_FAILED",
    "RECOVERY_COPY_FAILED",
    "JOURNAL_CHANGED_DURING_RECOVERY",
    "RECOVERY_PUBLISH_INCONSISTENT",
    "RECOVERY_PUBLISH_PENDING",
    "ENCRYPTED_RECOVERY_CAPABILITY_UNAVAILABLE",
    "DIGEST_UNSUPPORTED_SCHEMA",
    "DIGEST_READ_FAILED",
    "DIGEST_COUNT_OVERFLOW",
    "R5_KEY_DERIVATION_FAILED",
    "R5_DURABLE_IO_FAILED",
    "ANCHOR_MISSING",
    "ANCHOR_INVALID",
    "ANCHOR_VERSION_UNSUPPORTED",
    "R5_RANDOM_FAILED",
    "ANCHOR_ROOT_UNPROTECTED",
    "WORKSPACE_PATH_NOT_CONTAINED",
    "R5_SESSION_FENCED",
    "R5_WRITE_BUSY",
    "R5_WRITE_FAILED",
    "WORKSPACE_TAMPERED",
    "R5_SEQUENCE_OVERFLOW",
};

constexpr std::array<std::string_view, 3> kWrongSecret = {"SECRET_REJECTED", "ROTATION_COMMITTED_USE_NEW_SECRET",
                                                          "ROTATION_NOT_COMMITTED_USE_OLD_SECRET"};

// The stated size must match the entries. One entry short would leave an empty text in the list,
// and the empty text of an out-of-range R5Error would then match it instead of ending as Internal.
constexpr std::array<std::string_view, 20> kUnreadable = {
    "META_MALFORMED",       "META_TOO_LARGE",          "META_FOREIGN",           "META_MISSING",
    "KEY_DB_MISSING",       "KEY_DB_EMPTY",            "KEY_DB_TRUNCATED",       "KEY_DB_NOT_FILE",
    "KEY_DB_READ_FAILED",   "KEY_REJECTED",            "WORKSPACE_ROLLBACK_DETECTED", "WORKSPACE_FORK_DETECTED",
    "ANCHOR_STALE",         "KEYMETA_MISMATCH",        "RECOVERY_VERIFY_FAILED", "DIGEST_READ_FAILED",
    "ANCHOR_MISSING",       "ANCHOR_INVALID",          "WORKSPACE_PATH_NOT_CONTAINED", "WORKSPACE_TAMPERED"};

// KEY_DB_PLAINTEXT belongs here, while a missing, empty or truncated database counts as
// unreadable.
constexpr std::array<std::string_view, 9> kUnsupported = {
    "META_KDF_OUT_OF_BOUNDS", "META_UNSUPPORTED_VERSION", "META_UNSUPPORTED_ALGORITHM",
    "KEY_DB_PLAINTEXT", "WORKSPACE_COMPATIBILITY_REJECTED", "WORKSPACE_UNSUPPORTED_SIDECAR",
    "RECOVERY_SUPERJOURNAL_REJECTED", "DIGEST_UNSUPPORTED_SCHEMA", "ANCHOR_VERSION_UNSUPPORTED"};

// The two SESSION texts have no R5Error value, which is why the mapping takes a text and not the
// enum.
constexpr std::array<std::string_view, 5> kBusy = {
    "KEY_DB_EXISTS", "WORKSPACE_IN_USE", "R5_WRITE_BUSY", "SESSION_BUSY", "SESSION_CLOSING"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view code) noexcept {
  for (auto entry : list) {
    if (entry == code) return true;
  }
  return false;
}

}  // namespace

std::string_view r5_error_code(R5Error error) noexcept {
  // Value 24 gives "WORKSPACE_ROLLBACK_DETECTED"; 58 is already past the end. The returned view
  // points to a literal, so it meets the static-storage rule of StartupNotice.
  const auto index = static_cast<std::size_t>(error);
  return index < kCodes.size() ? kCodes[index] : std::string_view{};
}

domain::SecurityErrorKind security_error_from_code(std::string_view code) noexcept {
  using domain::SecurityErrorKind;
  // No text stands in two lists, so the order of the tests does not affect the result; a text
  // added to a second list would make it matter. MetaTooLarge, for example, becomes
  // "META_TOO_LARGE" and is found in the second list. KIT_MISMATCH is in none and ends as
  // Internal.
  if (contains(kWrongSecret, code)) return SecurityErrorKind::WrongSecret;
  if (contains(kUnreadable, code)) return SecurityErrorKind::WorkspaceUnreadable;
  if (contains(kUnsupported, code)) return SecurityErrorKind::WorkspaceUnsupported;
  if (contains(kBusy, code)) return SecurityErrorKind::Busy;
  return SecurityErrorKind::Internal;
}

}  // namespace tovren::durability
