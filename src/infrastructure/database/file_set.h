// The workspace file set and the path checks that every opener of the
// workspace database and every recovery step runs before it trusts a path.
//
// Invariants kept by every check here:
// - it is read-only: nothing is created, removed or repaired, and a failure
//   leaves the folder as it was;
// - no symbolic link is ever followed: every name on a checked path is read
//   with lstat, and a link anywhere fails the check;
// - a checked file is an ordinary file with exactly one name (link count 1);
// - every name walked must pass is_safe_file_name (the Windows-safe name rule,
//   kept because workspace files travel in backups).
// Failures to read a status or to list a folder are not told apart from
// structural failures: both are WORKSPACE_PATH_NOT_CONTAINED.
//
// All functions may be called from any thread; they share no state.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "infrastructure/durability/r5_error.h"

namespace tovren::database {

using durability::R5Error;

// The names of the workspace folder.
struct WorkspaceFileSet {
  static constexpr std::string_view kDatabase = "workspace.db";
  static constexpr std::string_view kJournal = "workspace.db-journal";
  static constexpr std::string_view kWal = "workspace.db-wal";
  static constexpr std::string_view kShm = "workspace.db-shm";
  static constexpr std::string_view kKeyMeta = "workspace.keymeta";
  static constexpr std::string_view kKeyMetaPending = "workspace.keymeta.pending";
  static constexpr std::string_view kRestoreMarker = "workspace.restore";
  static constexpr std::string_view kRotateNew = "workspace.db.rotate-new";
  static constexpr std::string_view kInstanceLock = "workspace.db.tovren-instance.lock";

  // Prefixes, compared after ASCII lower-casing.
  static constexpr std::string_view kDatabasePrePrefix = "workspace.db.r5-pre-";
  static constexpr std::string_view kJournalPrePrefix = "workspace.db-journal.r5-pre-";
  static constexpr std::string_view kKeyMetaPrefix = "workspace.keymeta.";
  static constexpr std::string_view kRecoverFolderPrefix = ".r5-recover-";
  static constexpr std::string_view kLegacySnapshotPrefix = ".tovren-open-snapshot-";

  // The database file of a workspace folder.
  static std::filesystem::path database_in(const std::filesystem::path& folder) {
    return folder / kDatabase;
  }
};

// True when `name` is a safe file name: valid UTF-8, not empty, not ending in
// a blank or ".", free of "/", "\", ":" and NUL, and its part before the first
// "." is none of CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (ASCII, any case).
bool is_safe_file_name(std::string_view name);

// The path is absolute, has no "." or ".." component, every component is a
// safe name, and every prefix of it (the path itself included) exists and is
// a folder, not a link. WORKSPACE_PATH_NOT_CONTAINED otherwise.
std::expected<void, R5Error> validate_path_components(const std::filesystem::path& path);

// Whether `entry`, which must lie strictly inside `base`, is present. `base`
// must pass validate_path_components (its failure is answered as it is). With
// `expect_folder` every component down to the entry must be a folder;
// otherwise every component but the last must be a folder and the last an
// ordinary file with a link count of exactly 1 (checked on the opened file).
// A missing component answers false when `allow_missing`, else a failure.
// Matches durability::EntryInspector.
std::expected<bool, R5Error> inspect_workspace_entry(const std::filesystem::path& base,
                                                     const std::filesystem::path& entry,
                                                     bool expect_folder, bool allow_missing);

// An absent journal passes; a present one must be a sound file and must not
// end with the SQLite journal magic (a super-journal record):
// RECOVERY_SUPERJOURNAL_REJECTED. A failure to read its length or its tail is
// RECOVERY_VERIFY_FAILED.
std::expected<void, R5Error> reject_super_journal(const std::filesystem::path& base,
                                                  const std::filesystem::path& journal);

// The database file (may be absent) and its companions ("-journal", "-wal",
// "-shm", "-mj..." in any letter case) must be sound files; the journal must
// not name a super-journal. When `strict`, every companion other than the
// exact "<database>-journal" path is WORKSPACE_UNSUPPORTED_SIDECAR. Readers
// pass strict off; unlock, restore, rotation and recovery publication on.
std::expected<void, R5Error> check_workspace_file_set(const std::filesystem::path& folder,
                                                      const std::filesystem::path& database,
                                                      bool strict);

// The full check of the workspace folder, run before every use of the session
// connection: the fixed members are sound files when present, every name in
// the folder is safe, recovery and legacy snapshot folders are walked whole,
// and retired or pre-image copies are sound files. Unknown names are ignored.
std::expected<void, R5Error> check_workspace_sidecars(const std::filesystem::path& folder);

// `folder` (inside `base`) and its whole tree: every name safe, no link,
// folders walked, every other entry a sound file.
std::expected<void, R5Error> check_workspace_tree(const std::filesystem::path& base,
                                                  const std::filesystem::path& folder);

}  // namespace tovren::database
