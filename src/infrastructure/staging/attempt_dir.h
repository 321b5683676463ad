// The staging root ("staging" in the product folder "Tovren" of the
// application-data folder) and the attempt folders under it. The root is
// created once, proven a real owner-only directory and reused. Each attempt
// folder "attempt-<32 hex>" is created under the root's "cleanup.lock", gets
// its exclusive lock file "attempt-<32 hex>.lock" beside it (held for the
// attempt's life), a 32-byte scratch key (derived from the session's staging
// key and the attempt id, scratch_key.h, or random where no staging key is
// given), and a flushed "staging.marker". Creations never overlap: the start-up clean-up takes the
// same clean-up lock.
//
// A failed creation leaves no lock file and no key in memory; a folder that
// could not be examined or locked stays (empty) for the start-up clean-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/secret.h"
#include "infrastructure/staging/cleanup_lock_timing.h"
#include "infrastructure/staging/scratch_key.h"
#include "infrastructure/staging/staging_dir_error.h"
#include "infrastructure/staging/staging_marker.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/owner_only.h"

namespace tovren::staging {

inline constexpr std::size_t kScratchKeySize = 32;

// Owned by the import host for the attempt's life; dropping it releases the
// attempt lock and wipes the key.
struct AttemptDir {
  platform::FileLock attempt_lock;
  std::filesystem::path attempt_folder;
  std::filesystem::path staging_root;
  AttemptId attempt_id{};
  SecretBuffer<kScratchKeySize> scratch_key;  // the raw key of the attempt's scratch database
  std::uint16_t flags = 0;
};

// The staging root, created when missing. LOCALAPPDATA (with the Linux
// fall-backs of the application-data folder) unset gives Io; set but empty
// or relative with no fall-back gives InvalidRoot. An existing root of the
// user's own that neither group nor others may write to is made owner-only;
// one that others may write to, or another user's, gives NotOwned.
std::expected<std::filesystem::path, StagingDirError> open_staging_root(
    platform::FileSystem& fs, const platform::EnvironmentReader& environment);

// Why the staging root cannot be used, judged as open_staging_root and the
// attempt folder's creation use it and without changing anything: a link or
// a name of the wrong kind where the product folder, the staging folder or
// its "cleanup.lock" belongs, a staging folder that another user owns, that
// others may write to or that the user may not make names in. The name
// refused, with why; nullopt when none of these holds (the failure was of
// another kind) or the application-data folder is not resolved.
std::optional<platform::OwnerOnlyRefusal> staging_root_refusal(const platform::EnvironmentReader& environment);

// Creates one folder level if missing and proves it is a real directory
// (not a link).
std::expected<void, StagingDirError> ensure_directory(platform::FileSystem& fs,
                                                      const std::filesystem::path& path);

// SHA-256 over the canonical path (links resolved) as UTF-16 code units,
// little-endian, no label and no terminator; nullopt when the path cannot be
// resolved. Bytes of a path that are not UTF-8 count one unit each.
std::optional<std::array<std::uint8_t, 32>> canonical_path_digest(const std::filesystem::path& path);

// The clean-up lock is waited for as `timing` says. With `staging_key` the
// scratch key is derive_scratch_key(staging_key, id), which a later session
// of the same workspace can derive again; without one it is random, and the
// scratch database dies with the attempt's process.
std::expected<AttemptDir, StagingDirError> create_attempt_dir(platform::FileSystem& fs,
                                                              const std::filesystem::path& root,
                                                              const AttemptId& id,
                                                              const WorkspaceBinding& binding,
                                                              CleanupLockTiming timing = {},
                                                              const StagingKey* staging_key = nullptr);

// Writes folder/"staging.marker" as a new file, flushed with its folder
// entry; ok, or Io or AccessDenied.
std::expected<void, StagingDirError> write_staging_marker(platform::FileSystem& fs,
                                                          const std::filesystem::path& folder,
                                                          const AttemptId& id,
                                                          const WorkspaceBinding& binding);

// "attempt-" followed by the id in lower-case hexadecimal.
std::string attempt_folder_name(const AttemptId& id);

}  // namespace tovren::staging
