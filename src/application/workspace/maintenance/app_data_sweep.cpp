// The application-data sweep and its removal primitives. See
// app_data_sweep.h for the contracts.
#include "application/workspace/maintenance/app_data_sweep.h"

#include <array>
#include <string>
#include <thread>

#include "base/hex.h"
#include "domain/utf8.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "platform/directory_listing.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"

namespace tovren::keys::maintenance {
namespace {

namespace fs = std::filesystem;
using platform::PlatformErrorKind;

// The entry at index n is the wait after failed attempt n, counting from 0, so the array's length
// also sets the number of attempts: five waits give six attempts and at most 775 ms of waiting for
// one operation.
constexpr std::array<std::chrono::milliseconds, 5> kRetryWaits = {
    std::chrono::milliseconds(25), std::chrono::milliseconds(50), std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400)};
// Joined to `app_data` in sweep_appdata_dir. The parked folder and the manifest are located from
// the database path instead, so they need not lie in this folder.
constexpr std::string_view kProductFolder = "Tovren";

std::unexpected<R5Error> fail(R5Error code) { return std::unexpected(code); }

// Locks, removals, renames, flushes and the export marker go through this file system. Directory
// listings and status queries call the platform directly, so a file system passed in `env` has to
// act on the same tree those calls see.
platform::FileSystem& fs_of(const SweepEnvironment& env) {
  return env.fs != nullptr ? *env.fs : platform::real_file_system();
}

// With `env.sleep` set, the delay is handed over and this thread does not block, so a caller can
// run through all six attempts without real waiting.
void wait_for(const SweepEnvironment& env, std::chrono::milliseconds delay) {
  if (env.sleep) {
    env.sleep(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

// Up to six attempts of `operation`; only access or permission denied is
// worth another attempt.
template <typename Operation>
std::expected<void, R5Error> with_retries(const SweepEnvironment& env, Operation&& operation) {
  // The loop ends through its returns alone. An operation denied three times and then accepted
  // waits 25 + 50 + 100 = 175 ms in all and succeeds on the fourth attempt.
  for (std::size_t attempt = 0;; ++attempt) {
    platform::Status status = operation();
    if (status) return {};
    // The size test must come before kRetryWaits is indexed: at attempt 5 there is no wait left to
    // read. A not-found error also ends here as a failure, which is why callers settle beforehand
    // whether the entry exists.
    if (status.error().kind != PlatformErrorKind::kAccessDenied || attempt == kRetryWaits.size()) {
      return fail(R5Error::R5DurableIoFailed);
    }
    wait_for(env, kRetryWaits[attempt]);
  }
}

// Appends to the last component without a separator, so "staging/attempt-7" becomes
// "staging/attempt-7.lock", a file beside the folder and not inside it. Removing the folder
// therefore leaves its lock file in place.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// The lock file of `path`, tried once: R5_WRITE_BUSY when another holds it,
// R5_DURABLE_IO_FAILED when it cannot be made or opened (waiting would not
// change that).
std::expected<platform::FileLock, R5Error> try_lock(const SweepEnvironment& env, const fs::path& path) {
  auto lock = fs_of(env).lock_file(path);
  if (!lock) {
    return fail(lock.error().kind == PlatformErrorKind::kBusy ? R5Error::R5WriteBusy : R5Error::R5DurableIoFailed);
  }
  return std::move(*lock);
}

// A workspace and the copies restored from it share one folder named after the id. The manifest's
// `restored` flag decides which share goes: the single "restored-" folder of its binding, or
// everything except the "restored-" folders.
std::expected<void, R5Error> sweep_anchor_folder(const fs::path& root, const durability::Manifest& manifest,
                                                 const SweepEnvironment& env) {
  const fs::path anchor = root / "anchors" / hex_lower(manifest.id);
  auto exists = path_exists_checked(anchor);
  if (!exists) return fail(exists.error());
  // Absence is success, since an earlier sweep may have got past this step before it stopped.
  if (!*exists) return {};
  if (auto valid = database::validate_path_components(anchor); !valid) return fail(valid.error());
  if (manifest.restored) {
    if (auto removed = remove_tree_retrying(anchor / ("restored-" + hex_lower(manifest.binding)), env); !removed) {
      return removed;
    }
  } else {
    auto listing = platform::list_directory(anchor);
    if (!listing) return fail(R5Error::R5DurableIoFailed);
    for (const platform::DirectoryEntry& entry : *listing) {
      // These folders belong to restored copies with manifests of their own; removing them here
      // would take the anchors of workspaces that are not being deleted.
      if (entry.name.starts_with("restored-")) continue;
      const fs::path path = anchor / entry.name;
      auto status = platform::status_no_follow(path);
      if (!status) return fail(R5Error::R5DurableIoFailed);
      // Anything that is not a directory, a link included, goes to remove_file_retrying, whose
      // inspection decides whether it may be removed.
      auto removed = status->type == platform::FileType::kDirectory ? remove_tree_retrying(path, env)
                                                                    : remove_file_retrying(anchor, path, env);
      if (!removed) return removed;
    }
  }
  // Listed afresh because the steps above may have kept entries. With "restored-01" still present
  // the shared folder stays; the sweep that removes the last entry also removes the folder.
  auto again = platform::list_directory(anchor);
  if (!again) return fail(R5Error::R5DurableIoFailed);
  if (again->empty()) return remove_empty_dir_retrying(anchor, env);
  return {};
}

std::expected<void, R5Error> sweep_staging(const fs::path& root, const durability::Manifest& manifest,
                                           const SweepEnvironment& env) {
  const fs::path staging = root / "staging";
  auto exists = path_exists_checked(staging);
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  if (auto valid = database::validate_path_components(staging); !valid) return fail(valid.error());
  // Taken before any attempt is touched and kept in scope until the function returns. Neither this
  // lock file nor the staging folder itself is removed, as other workspaces' attempts may use
  // them.
  auto cleanup = try_lock(env, staging / "cleanup.lock");
  if (!cleanup) return fail(cleanup.error());
  // For an id "7" this covers attempt-7 and quarantine-7, the ".lock" file beside each, and
  // retry-7.retry. Names not derived from the manifest are left alone.
  for (const std::string& id : manifest.attempts) {
    for (std::string_view prefix : {std::string_view("attempt-"), std::string_view("quarantine-")}) {
      const fs::path folder = staging / (std::string(prefix) + id);
      const fs::path lock_path = with_suffix(folder, ".lock");
      // The two flags ask for a file, not a folder, and allow it to be absent. A lock is tried
      // just where a lock file already exists; without one the folder is removed directly.
      auto lock_present = database::inspect_workspace_entry(staging, lock_path, false, true);
      if (!lock_present) return fail(lock_present.error());
      if (*lock_present) {
        auto held = try_lock(env, lock_path);
        if (!held) return fail(held.error());
        auto removed = remove_tree_retrying(folder, env);
        // Released before the result is examined, so a failed removal does not keep the lock, and
        // before the lock file itself is removed.
        held->release();
        if (!removed) return removed;
        // The lock file goes after its folder. If the folder could not be removed, the file is
        // still there and the next sweep takes the lock again before it continues.
        if (auto gone = remove_file_retrying(staging, lock_path, env); !gone) return gone;
      } else if (auto removed = remove_tree_retrying(folder, env); !removed) {
        return removed;
      }
    }
    if (auto gone = remove_file_retrying(staging, staging / ("retry-" + id + ".retry"), env); !gone) return gone;
  }
  return remove_file_retrying(staging, staging / (manifest.staging + ".lock"), env);
}

// The marker can name a temporary workbook outside the product folder, so that leftover is dealt
// with first. Were the marker removed earlier, a sweep interrupted in between would have lost the
// path to it.
std::expected<void, R5Error> sweep_export(const fs::path& root, const durability::Manifest& manifest,
                                          const SweepEnvironment& env) {
  const fs::path marker = durability::export_marker_path(root, manifest.export_key);
  const fs::path companion = durability::marker_companion_path(marker);
  if (auto checked = database::inspect_workspace_entry(root, marker, false, true); !checked) {
    return fail(checked.error());
  }
  if (auto checked = database::inspect_workspace_entry(root, companion, false, true); !checked) {
    return fail(checked.error());
  }
  platform::FileSystem& fs = fs_of(env);
  const durability::ExportMarkerRead read = durability::read_export_marker(fs, marker);
  // A marker that cannot be understood may still point to a leftover, so it stays where it is and
  // the sweep stops, leaving the deletion manifest in place too.
  if (read.kind == durability::ExportMarkerReadKind::Unreadable ||
      read.kind == durability::ExportMarkerReadKind::Malformed) {
    return fail(R5Error::RecoveryPublishPending);
  }
  if (read.kind == durability::ExportMarkerReadKind::Found && read.marker &&
      std::holds_alternative<durability::GeneratingMarker>(*read.marker)) {
    const auto& generating = std::get<durability::GeneratingMarker>(*read.marker);
    // The path comes from a file on disk and may lead anywhere, so its shape is checked before the
    // recovery acts on it.
    if (auto shape = check_export_temp_path(generating.temp_path); !shape) return shape;
    auto recorder = r5::ExportReceiptRecorder::create(fs, root, manifest.export_key, nullptr);
    // Any outcome other than Failed lets the marker go. A marker of another kind skips this block
    // and is simply removed below.
    if (r5::recover_export_leftover(*recorder) == r5::LeftoverOutcome::Failed) {
      return fail(R5Error::RecoveryPublishPending);
    }
  }
  if (auto gone = remove_file_retrying(root, marker, env); !gone) return gone;
  if (auto gone = remove_file_retrying(root, companion, env); !gone) return gone;
  return remove_tree_retrying(root / "export-tmp" / manifest.export_key, env);
}

// A flush of the product folder; in strict mode a skipped flush fails.
std::expected<void, R5Error> flush_root(const fs::path& root, bool strict, const SweepEnvironment& env) {
  // The list is local: outside strict mode a skipped flush counts as success and its notice is
  // dropped.
  durability::NoticeList notices;
  if (auto flushed = durability::flush_directory(fs_of(env), root, notices); !flushed) return flushed;
  if (strict && !notices.empty()) return fail(R5Error::R5DurableIoFailed);
  return {};
}

}  // namespace

std::expected<AppDataPaths, R5Error> appdata_paths(const fs::path& database_path) {
  if (database_path.filename() != database::WorkspaceFileSet::kDatabase) {
    return fail(R5Error::WorkspacePathNotContained);
  }
  const fs::path workspace = database_path.parent_path();
  const fs::path root = workspace.parent_path();
  // Examples of what is refused: "workspace.db" has no folder, "demo/workspace.db" has no root
  // above its folder, and for "/workspace.db" folder and root are both "/".
  if (workspace.empty() || root.empty() || workspace == root || !workspace.has_filename()) {
    return fail(R5Error::WorkspacePathNotContained);
  }
  if (auto valid = database::validate_path_components(root); !valid) return fail(valid.error());
  const std::string name = workspace.filename().string();
  if (!domain::is_valid_utf8(name)) return fail(R5Error::WorkspacePathNotContained);
  AppDataPaths paths;
  paths.workspace_dir = workspace;
  paths.deleting_dir = root / ("." + name + std::string(durability::kDeletingSuffix));
  paths.manifest_path = root / ("." + name + std::string(durability::kManifestSuffix));
  return paths;
}

// Not-found is the one error read as absence. Any other error must fail, or a folder that merely
// could not be queried would pass for one already swept. A link counts as existing even if its
// target is gone.
std::expected<bool, R5Error> path_exists_checked(const fs::path& path) {
  auto status = platform::status_no_follow(path);
  if (status) return true;
  if (status.error().kind == PlatformErrorKind::kNotFound) return false;
  return fail(R5Error::R5DurableIoFailed);
}

std::expected<void, R5Error> remove_file_retrying(const fs::path& root, const fs::path& path,
                                                  const SweepEnvironment& env) {
  // Inspected once, before the retries, which repeat just the removal. An absent file is success,
  // and this lets an interrupted sweep run again.
  auto present = database::inspect_workspace_entry(root, path, false, true);
  if (!present) return fail(present.error());
  if (!*present) return {};
  return with_retries(env, [&] { return fs_of(env).remove_file(path); });
}

// Presence is not checked here: a missing folder, or one that still has entries, is a failure.
// Callers use it on a folder they have just listed.
std::expected<void, R5Error> remove_empty_dir_retrying(const fs::path& path, const SweepEnvironment& env) {
  return with_retries(env, [&] { return fs_of(env).remove_directory(path); });
}

// Neither path is inspected here, unlike in the file and tree removals, so the caller must have
// checked both.
std::expected<void, R5Error> rename_retrying(const fs::path& from, const fs::path& to, const SweepEnvironment& env) {
  return with_retries(env, [&] { return fs_of(env).rename_replace(from, to); });
}

// Depth first: each subfolder is emptied and removed before its parent. A failure midway leaves
// what was already removed gone, and a later call carries on with the rest.
std::expected<void, R5Error> remove_tree_retrying(const fs::path& path, const SweepEnvironment& env) {
  auto exists = path_exists_checked(path);
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  if (auto valid = database::validate_path_components(path); !valid) return fail(valid.error());
  auto listing = platform::list_directory(path);
  if (!listing) return fail(R5Error::R5DurableIoFailed);
  for (const platform::DirectoryEntry& entry : *listing) {
    const fs::path child = path / entry.name;
    auto status = platform::status_no_follow(child);
    if (!status) return fail(R5Error::R5DurableIoFailed);
    // The refusal comes when the link is reached, so entries listed before it may already have
    // been removed; the link and the folders above it stay.
    if (status->type == platform::FileType::kSymlink) return fail(R5Error::WorkspacePathNotContained);
    if (status->type == platform::FileType::kDirectory) {
      if (auto removed = remove_tree_retrying(child, env); !removed) return removed;
      continue;
    }
    // Absence is not allowed this time, because the entry was listed and queried a moment ago.
    if (auto sound = database::inspect_workspace_entry(path, child, false, false); !sound) {
      return fail(sound.error());
    }
    if (auto removed = with_retries(env, [&] { return fs_of(env).remove_file(child); }); !removed) return removed;
  }
  // Fails if something was added to the folder after the listing, since the directory is then not
  // empty.
  return remove_empty_dir_retrying(path, env);
}

std::expected<void, R5Error> check_export_temp_path(const fs::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return fail(R5Error::WorkspacePathNotContained);
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || !database::is_safe_file_name(name)) {
      return fail(R5Error::WorkspacePathNotContained);
    }
  }
  // The name the export builder gives its temporary workbook:
  // {stem}.tovren-incomplete-{token}.xlsx, perhaps in the staging folder of
  // the same name without ".xlsx", which exists only while a publication
  // replaces a file: the folder above it is the one that must be sound.
  if (!domain::is_valid_utf8(path.filename().string()) || !durability::is_export_temp_path(path)) {
    return fail(R5Error::WorkspacePathNotContained);
  }
  // For /out/r.tovren-incomplete-T.xlsx the folder checked is /out. For the same file inside
  // /out/r.tovren-incomplete-T/ it is /out as well, because the staging folder may already be
  // gone.
  if (durability::export_staging_folder(path)) return database::validate_path_components(path.parent_path().parent_path());
  return database::validate_path_components(path.parent_path());
}

std::expected<void, R5Error> sweep_appdata_dir(const fs::path& database_path, const fs::path& app_data,
                                               const durability::Manifest& manifest, const fs::path& deleting_dir,
                                               const fs::path& manifest_path, bool strict,
                                               const SweepEnvironment& env) {
  // 1 to 4. What the workspace owned elsewhere in the product folder.
  if (auto valid = database::validate_path_components(app_data); !valid) return fail(valid.error());
  const fs::path root = app_data / kProductFolder;
  auto root_exists = path_exists_checked(root);
  if (!root_exists) return fail(root_exists.error());
  // Without a product folder there is nothing to sweep in it, but the parked folder and the
  // manifest below still have to go.
  if (*root_exists) {
    if (auto valid = database::validate_path_components(root); !valid) return fail(valid.error());
    if (auto done = sweep_anchor_folder(root, manifest, env); !done) return done;
    if (auto done = sweep_staging(root, manifest, env); !done) return done;
    if (auto done = sweep_export(root, manifest, env); !done) return done;
  }
  // 5. The parked folder, then the manifest, each made durable.
  if (auto removed = remove_tree_retrying(deleting_dir, env); !removed) return removed;
  const fs::path parent = database_path.parent_path().parent_path();
  if (parent.empty()) return fail(R5Error::WorkspacePathNotContained);
  // This flush must come before the manifest is removed. Otherwise a power loss could bring back
  // the parked folder without its manifest, a state sweep_appdata answers with
  // RecoveryPublishPending instead of finishing the job.
  if (auto flushed = flush_root(parent, strict, env); !flushed) return flushed;
  if (auto removed = remove_file_retrying(parent, manifest_path, env); !removed) return removed;
  // Notices of this last flush are not examined, even in strict mode: if the manifest came back
  // after a crash, start-up would just run the sweep again and find nothing left but the manifest.
  durability::NoticeList notices;
  return durability::flush_directory(fs_of(env), parent, notices);
}

std::expected<void, R5Error> sweep_appdata(const fs::path& database_path, const fs::path& app_data,
                                           const SweepEnvironment& env) {
  auto paths = appdata_paths(database_path);
  if (!paths) return fail(paths.error());
  const fs::path root = paths->workspace_dir.parent_path();
  if (root.empty()) return fail(R5Error::WorkspacePathNotContained);
  auto manifest_present = database::inspect_workspace_entry(root, paths->manifest_path, false, true);
  if (!manifest_present) return fail(manifest_present.error());
  // Here the first flag asks for a folder. Both inspections come before any decision, so an entry
  // of the wrong kind stops the sweep with nothing touched.
  auto deleting_present = database::inspect_workspace_entry(root, paths->deleting_dir, true, true);
  if (!deleting_present) return fail(deleting_present.error());

  if (!*manifest_present) {
    if (*deleting_present) return fail(R5Error::RecoveryPublishPending);
    return {};
  }
  auto workspace_present = path_exists_checked(paths->workspace_dir);
  if (!workspace_present) return fail(workspace_present.error());
  if (*workspace_present) {
    // With both folders present it is not clear which one holds the workspace, so nothing is
    // removed, the manifest included.
    if (*deleting_present) return fail(R5Error::RecoveryPublishPending);
    // The deletion never moved the workspace: only its manifest goes.
    return remove_file_retrying(root, paths->manifest_path, env);
  }
  // Read in this case alone; a manifest whose workspace was never moved is discarded above without
  // its content mattering.
  auto manifest = durability::read_delete_manifest(root, paths->manifest_path, database::inspect_workspace_entry);
  if (!manifest) return fail(manifest.error());
  // Not strict, so start-up can finish the deletion on a file system where folder flushes are
  // skipped.
  return sweep_appdata_dir(database_path, app_data, *manifest, paths->deleting_dir, paths->manifest_path, false, env);
}

}  // namespace tovren::keys::maintenance
