// The failure-to-code table of an import attempt.
#include "infrastructure/staging/import_failure.h"

#include <array>

namespace tovren::staging {

// Turns a failure kind into its outcome code by using the number as an index into a constant
// table. The returned views point at string literals, so they stay valid for the whole program.
// Several kinds share one code, so a code cannot be turned back into its kind.
std::string_view import_failure_code(std::uint8_t kind) noexcept {
  // Position alone ties an entry to its constant in failure_kind: an entry inserted in the middle
  // shifts the code of every later kind, and the compiler would not notice if the size were raised
  // with it.
  static constexpr std::array<std::string_view, 26> kCodes = {
      "INTERNAL_ERROR",                      // 0: the finding's name, given by the caller
      "SOURCE_UNREADABLE",                   // 1
      "INTERNAL_ERROR",                      // 2
      "IMPORT_CANCELLED",                    // 3
      "INTERNAL_ERROR",                      // 4
      "INTERNAL_ERROR",                      // 5
      "WORKSPACE_BUSY",                      // 6
      "ACCOUNT_CHOICE_REQUIRED",             // 7
      "IMPORT_IN_PROGRESS",                  // 8
      "INVALID_STATE",                       // 9
      "COMMIT_IN_PROGRESS",                  // 10
      "COMMIT_OUTCOME_UNKNOWN",              // 11
      "ALREADY_TERMINAL",                    // 12
      "STALE_PREVIEW",                       // 13
      "SNAPSHOT_INTEGRITY",                  // 14
      "SNAPSHOT_INTEGRITY",                  // 15
      "NOT_SEALED",                          // 16
      "DUPLICATE_SOURCE_ACK_REQUIRED",       // 17
      "DUPLICATE_SOURCE_ACK_REQUIRED",       // 18
      "INTERNAL_ERROR",                      // 19
      "ACCOUNT_TRANSITION_REQUIRED",         // 20
      "ACCOUNT_TRANSITION_STALE",            // 21
      "ACCOUNT_CHOICE_REQUIRED",             // 22
      "CONTACT_LIMIT_EXCEEDED",              // 23
      "CONTACT_RESTORATION_CHOICE_INVALID",  // 24
      "INTERNAL_ERROR",                      // 25
  };
  // Kind 25 is the last one read from the table; kUnstated (255) fails the bound and takes the
  // fallback.
  return kind < kCodes.size() ? kCodes[kind] : std::string_view("INTERNAL_ERROR");
}

}  // namespace tovren::staging
