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
  // The two parent tests reject a bare file name and a path that is its own parent, as a root is.
  // "data/workspace.db" passes; "workspace.db" alone has an empty parent and fails.
  return path.filename() == database::WorkspaceFileSet::kDatabase && path.has_parent_path() &&
         !path.parent_path().empty() && path.parent_path() != path;
}

std::expected<void, durability::R5Error> draw_random(RandomFill fill, std::span<std::uint8_t> out) {
  const platform::Status drawn = fill != nullptr ? fill(out) : platform::fill_random(out);
  if (!drawn) return std::unexpected(durability::R5Error::KeyRandomFailed);
  return {};
}

std::shared_ptr<const staging::StagingKey> session_staging_key(durability::WorkspaceConnectionCell& cell) {
  auto guard = cell.lock();
  // The size is checked before the fixed-extent span is built, because a 32-byte span over a
  // buffer of another length is undefined behaviour. The guard stays alive through the derivation,
  // so the key bytes are read under the cell's lock.
  if (!guard || (*guard)->data_key.size() != 32) return nullptr;
  auto key = staging::derive_staging_key(std::span<const std::uint8_t, 32>((*guard)->data_key.data(), 32));
  if (!key) return nullptr;
  return std::make_shared<const staging::StagingKey>(std::move(*key));
}

r5::ScratchKeySource scratch_keys_of(std::shared_ptr<const staging::StagingKey> staging_key) {
  if (!staging_key) return {};
  // The closure shares ownership of the staging key, so the source stays usable after the caller
  // drops its pointer.
  return [staging_key = std::move(staging_key)](const staging::AttemptId& id) -> std::optional<SecretBuffer<32>> {
    return staging::derive_scratch_key(
        std::span<const std::uint8_t, staging::kStagingKeySize>(staging_key->data(), staging::kStagingKeySize), id);
  };
}

bool SessionCleanupGate::admit_startup_cleanup() {
  if (!gate_) return false;
  // The permit is kept in the member because admission has to outlast this call;
  // release_startup_cleanup ends it by resetting the member. A refusal leaves the member as it
  // was.
  auto permit = gate_->admit(gate_->token(), app::admission_kind::kStartupCleanup);
  if (!permit) return false;
  permit_ = std::move(*permit);
  return true;
}

}  // namespace tovren::keys
