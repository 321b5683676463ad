// Taking the instance lock: resolve the lock file's path, then one
// non-waiting exclusive lock through the file-system port.
#include "infrastructure/keys/instance_lock.h"

#include <string>

#include "platform/file_status.h"

namespace tovren::keys {
namespace {

// Turns a database path into the path of its lock file and takes the lock there.
// acquire_instance_lock first refuses paths by name, folder and entry checks, then hands the same
// database path to lock_instance_file, which resolves it and locks. The detailed failure of that
// step is folded into two R5Error values.
constexpr std::string_view kDatabaseName = "workspace.db";

InstanceLockFailure io_failure(platform::PlatformError cause) {
  return {InstanceLockFailure::Kind::kIo, cause};
}

}  // namespace

std::expected<InstanceLock, InstanceLockFailure> lock_instance_file(platform::FileSystem& fs,
                                                                    const std::filesystem::path& database_path) {
  std::filesystem::path folder;
  std::string name;
  // Different spellings of one database, such as a symlinked folder, must end at one lock file, or
  // two holders could each lock their own.
  if (auto canonical = platform::canonical_path(database_path)) {
    folder = canonical->parent_path();
    name = canonical->filename().string();
  } else if (canonical.error().kind == platform::PlatformErrorKind::kNotFound) {
    // With no database yet, only its folder has to resolve and the name is taken as written. A
    // bare file name has an empty parent and is refused with the original not-found error.
    const std::filesystem::path parent = database_path.parent_path();
    if (parent.empty()) return std::unexpected(io_failure(canonical.error()));
    auto canonical_parent = platform::canonical_path(parent);
    if (!canonical_parent) return std::unexpected(io_failure(canonical_parent.error()));
    folder = *canonical_parent;
    name = database_path.filename().string();
  } else {
    return std::unexpected(io_failure(canonical.error()));
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // A name of only dots and spaces is empty by now and would leave a lock file named by the suffix
  // alone.
  if (name.empty()) return std::unexpected(io_failure(platform::PlatformError{}));

  auto lock = fs.lock_file(folder / (name + std::string(kInstanceLockSuffix)));
  if (!lock) {
    if (lock.error().kind == platform::PlatformErrorKind::kBusy) {
      return std::unexpected(InstanceLockFailure{InstanceLockFailure::Kind::kHeldElsewhere, lock.error()});
    }
    return std::unexpected(io_failure(lock.error()));
  }
  return InstanceLock(std::move(*lock));
}

std::expected<InstanceLock, R5Error> acquire_instance_lock(platform::FileSystem& fs,
                                                           const std::filesystem::path& database_path,
                                                           const WorkspacePathChecks& checks) {
  const std::filesystem::path folder = database_path.parent_path();
  // The comparison is exact, so "Workspace.db" is refused.
  if (database_path.filename().string() != kDatabaseName || folder.empty()) {
    return std::unexpected(R5Error::WorkspacePathNotContained);
  }
  if (auto valid = checks.validate_components(folder); !valid) return std::unexpected(valid.error());
  if (auto entry = checks.inspect(folder, database_path, false, true); !entry) {
    return std::unexpected(entry.error());
  }
  const std::filesystem::path lock_path = folder / (std::string(kDatabaseName) + std::string(kInstanceLockSuffix));
  // Inspected before locking, because taking the lock creates a missing file.
  if (auto entry = checks.inspect(folder, lock_path, false, true); !entry) return std::unexpected(entry.error());

  auto lock = lock_instance_file(fs, database_path);
  if (!lock) {
    return std::unexpected(lock.error().kind == InstanceLockFailure::Kind::kHeldElsewhere
                               ? R5Error::WorkspaceInUse
                               : R5Error::R5DurableIoFailed);
  }
  // InstanceLock is move-only, so the hold passes to the caller here.
  return std::move(*lock);
}

}  // namespace tovren::keys
