// A stand-in for the workspace entry check in these tests: the entry must lie
// strictly inside the base, every folder on the way must be a plain folder and
// a file must be a plain file with one link. It can also be told to refuse
// every call, to show that readers hand its code on.
#pragma once

#include <filesystem>
#include <optional>

#include "infrastructure/durability/entry_inspection.h"
#include "platform/file_status.h"

namespace tovren::durability::testing {

inline EntryInspector test_inspector(std::optional<R5Error> refuse_with = std::nullopt) {
  return [refuse_with](const std::filesystem::path& base, const std::filesystem::path& entry,
                       bool expect_folder, bool allow_missing) -> std::expected<bool, R5Error> {
    if (refuse_with) return std::unexpected(*refuse_with);
    const auto refused = std::unexpected(R5Error::WorkspacePathNotContained);
    auto rest = entry.lexically_relative(base);
    if (rest.empty() || *rest.begin() == "..") return refused;
    std::filesystem::path walk = base;
    auto last = std::prev(rest.end());
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      walk /= *it;
      auto status = platform::status_no_follow(walk);
      if (!status) {
        if (status.error().kind == platform::PlatformErrorKind::kNotFound && allow_missing) return false;
        return refused;
      }
      const bool is_last = it == last;
      if (!is_last || expect_folder) {
        if (status->type != platform::FileType::kDirectory) return refused;
      } else if (status->type != platform::FileType::kRegular || status->link_count != 1) {
        return refused;
      }
    }
    return true;
  };
}

}  // namespace tovren::durability::testing
