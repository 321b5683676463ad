// Shared helpers of the life-cycle operations.
#include "application/workspace/lifecycle/lifecycle_support.h"

#include "infrastructure/database/file_set.h"
#include "platform/random.h"

namespace tovren::keys {

durability::EntryInspector workspace_inspector() {
  return [](const std::filesystem::path& base, const std::filesystem::path& entry, bool expect_folder,
            bool allow_missing) {
    return database::inspect_workspace_entry(base, entry, expect_folder, allow_missing);
  };
}

WorkspacePathChecks workspace_path_checks() {
  WorkspacePathChecks checks;
  checks.validate_components = [](const std::filesystem::path& path) {
    return database::validate_path_components(path);
  };
  checks.inspect = workspace_inspector();
  return checks;
}

bool is_workspace_database_path(const std::filesystem::path& path) {
  return path.filename() == database::WorkspaceFileSet::kDatabase && path.has_parent_path() &&
         !path.parent_path().empty() && path.parent_path() != path;
}

std::expected<void, durability::R5Error> draw_random(RandomFill fill, std::span<std::uint8_t> out) {
  const platform::Status drawn = fill != nullptr ? fill(out) : platform::fill_random(out);
  if (!drawn) return std::unexpected(durability::R5Error::KeyRandomFailed);
  return {};
}

bool SessionCleanupGate::admit_startup_cleanup() {
  if (!gate_) return false;
  auto permit = gate_->admit(gate_->token(), app::admission_kind::kStartupCleanup);
  if (!permit) return false;
  permit_ = std::move(*permit);
  return true;
}

}  // namespace tovren::keys
