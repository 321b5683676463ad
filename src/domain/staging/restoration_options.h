// The restoration choice of a contact re-import: removed contacts of the
// earlier import of the same file can come back (RestoreAll) or stay removed
// (KeepRemoved). The analysis counts the candidates into RestorationOptions
// and keeps them in the attempt; the user's choice starts a second analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovren::domain::staging {

enum class RestorationPolicy : std::uint8_t {
  None = 0,         // no candidates: nothing is staged
  RestoreAll = 1,   // the candidates come back as contacts at commit
  KeepRemoved = 2,  // the candidates stay removed
};

inline constexpr std::int64_t kRestoreAllCandidateLimit = 50'000;
inline constexpr std::int64_t kKeepRemovedCandidateLimit = 1'048'576;

// The candidate limit of a policy (0 for None).
inline constexpr std::int64_t restoration_candidate_limit(RestorationPolicy policy) {
  switch (policy) {
    case RestorationPolicy::RestoreAll: return kRestoreAllCandidateLimit;
    case RestorationPolicy::KeepRemoved: return kKeepRemovedCandidateLimit;
    case RestorationPolicy::None: break;
  }
  return 0;
}

struct RestorationOptions {
  std::optional<std::int64_t> earliest_import_id;  // present exactly when there is a prior import
  std::string revision;                            // the workspace revision, as decimal text
  std::int64_t candidate_count = 0;
  bool choice_required = false;  // candidate_count > 0
  bool restore_all_within_limit = false;
  bool keep_removed_within_limit = true;
  bool operator==(const RestorationOptions&) const = default;
};

}  // namespace tovren::domain::staging
