// The application-data sweep: the removal of everything a deleted workspace
// owned outside its folder (anchor folder, staging folders of its import
// attempts, export marker and scratch folder, restored copy), as named by
// the deletion manifest, then the parked "deleting" folder, then the
// manifest itself. Deletion runs it in strict mode; start-up runs
// sweep_appdata, which finishes an interrupted deletion or discards a
// manifest whose deletion never moved the workspace folder.
//
// Invariants:
// - every path is checked against the product folder before it is touched;
//   links are never followed (a link where a file or folder is expected is
//   WORKSPACE_PATH_NOT_CONTAINED);
// - idempotent: each step removes only what is still there, and the manifest
//   goes last, so its presence means part of the deletion may remain;
// - locks ("cleanup.lock", an attempt's lock file) are tried once, never
//   waited for: a held lock is R5_WRITE_BUSY and leaves the rest in place.
//
// Threads: the calling thread; no state is kept.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "infrastructure/durability/app_data_manifest.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/file_system.h"

namespace tovren::keys::maintenance {

using durability::R5Error;

struct AppDataPaths {
  std::filesystem::path workspace_dir;  // the parent of "workspace.db"
  std::filesystem::path deleting_dir;   // root / ".<N>.tovren-deleting"
  std::filesystem::path manifest_path;  // root / ".<N>.tovren-delete.json"
};

// The file system and the wait between attempts of the removal primitives.
struct SweepEnvironment {
  platform::FileSystem* fs = nullptr;                        // null: the real one
  std::function<void(std::chrono::milliseconds)> sleep;      // empty: sleep on this thread
};

// For the path of "workspace.db" (its name exactly that, a folder and a root
// above it, the root passing the component check, the folder's name UTF-8).
// WORKSPACE_PATH_NOT_CONTAINED.
std::expected<AppDataPaths, R5Error> appdata_paths(const std::filesystem::path& database_path);

// Whether the path exists (links not followed). R5_DURABLE_IO_FAILED.
std::expected<bool, R5Error> path_exists_checked(const std::filesystem::path& path);

// The removal primitives: up to six attempts, waiting 25, 50, 100, 200, 400
// ms after an attempt that failed with access or permission denied; any other
// error, or a sixth denied attempt, R5_DURABLE_IO_FAILED.
// remove_file_retrying checks (root, path) as a file that may be absent;
// remove_tree_retrying refuses links anywhere in the tree.
std::expected<void, R5Error> remove_file_retrying(const std::filesystem::path& root, const std::filesystem::path& path,
                                                  const SweepEnvironment& env = {});
std::expected<void, R5Error> remove_tree_retrying(const std::filesystem::path& path, const SweepEnvironment& env = {});
std::expected<void, R5Error> remove_empty_dir_retrying(const std::filesystem::path& path,
                                                       const SweepEnvironment& env = {});
std::expected<void, R5Error> rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                                             const SweepEnvironment& env = {});

// The shape of an export's temporary workbook path: absolute, safe names,
// the export builder's {stem}.tovren-incomplete-{token}.xlsx, parent sound (the
// staging folder's parent when it lies in one). WORKSPACE_PATH_NOT_CONTAINED.
std::expected<void, R5Error> check_export_temp_path(const std::filesystem::path& path);

// Removes what `manifest` names under `app_data` / "Tovren", then
// `deleting_dir`, then `manifest_path` (flushing the product folder before and
// after). In strict mode a folder flush skipped with a notice fails
// (R5_DURABLE_IO_FAILED). The first failure ends it.
std::expected<void, R5Error> sweep_appdata_dir(const std::filesystem::path& database_path,
                                               const std::filesystem::path& app_data,
                                               const durability::Manifest& manifest,
                                               const std::filesystem::path& deleting_dir,
                                               const std::filesystem::path& manifest_path, bool strict,
                                               const SweepEnvironment& env = {});

// The start-up entry: nothing to do without a manifest or a deleting folder;
// a manifest beside an intact workspace folder is removed; a manifest whose
// workspace folder is gone is read and swept. A deleting folder without a
// manifest, or beside a workspace folder: RECOVERY_PUBLISH_PENDING.
std::expected<void, R5Error> sweep_appdata(const std::filesystem::path& database_path,
                                           const std::filesystem::path& app_data, const SweepEnvironment& env = {});

}  // namespace tovren::keys::maintenance
