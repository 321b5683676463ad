// The instance lock: only one process works on a workspace at a time. It is
// an exclusive flock on "<database name>.tovren-instance.lock" beside the
// database, held for as long as the InstanceLock lives (the open workspace
// record, or the creation, restore or deletion that took it). The file is
// created when missing and never written or removed; the lock carries the
// meaning. Taking it never waits. A second taker in this process is refused
// like one in another process (each take opens its own descriptor).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"

namespace tovren::keys {

using durability::R5Error;

inline constexpr std::string_view kInstanceLockSuffix = ".tovren-instance.lock";

// The held lock. Dropping it (or release()) ends the hold.
class InstanceLock {
 public:
  InstanceLock() = default;  // holds nothing
  explicit InstanceLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool held() const { return lock_.held(); }
  const std::filesystem::path& path() const { return lock_.path(); }
  void release() { lock_.release(); }

 private:
  platform::FileLock lock_;
};

// Why lock_instance_file did not lock.
struct InstanceLockFailure {
  enum class Kind : std::uint8_t {
    kHeldElsewhere,  // another holder has the lock
    kIo,             // the lock file could not be resolved, opened or locked
  };
  Kind kind = Kind::kIo;
  platform::PlatformError cause;
};

// The path checks of the workspace file set, handed in by the caller (the
// database layer's validate_path_components and inspect_workspace_entry).
struct WorkspacePathChecks {
  std::function<std::expected<void, R5Error>(const std::filesystem::path&)> validate_components;
  durability::EntryInspector inspect;
};

// Locks the instance lock file of `database_path`: the database's canonical
// path (its canonical folder and name when the database does not exist yet),
// trailing '.' and ' ' stripped from the name, the suffix appended. An empty
// name is kIo. Used as it is by workspace deletion.
std::expected<InstanceLock, InstanceLockFailure> lock_instance_file(platform::FileSystem& fs,
                                                                    const std::filesystem::path& database_path);

// The checked form: the last component must be exactly "workspace.db" with a
// folder before it (else WORKSPACE_PATH_NOT_CONTAINED); the folder passes
// validate_components; the database and the lock file pass `inspect` (both
// may be missing); then lock_instance_file: held elsewhere is
// WORKSPACE_IN_USE, any other failure R5_DURABLE_IO_FAILED. A refusal
// touches nothing.
std::expected<InstanceLock, R5Error> acquire_instance_lock(platform::FileSystem& fs,
                                                           const std::filesystem::path& database_path,
                                                           const WorkspacePathChecks& checks);

}  // namespace tovren::keys
