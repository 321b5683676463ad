// The file-level building blocks of a restore and of the anchor folders: the
// per-workspace anchor folder "<app data>/Tovren/anchors/<32 hex id>" kept
// owner-only, the restored anchor folder "restored-<64 hex>" inside it and the
// restore marker "workspace.restore" (the 32-byte digest of the workspace
// folder's canonical path) that points to it, the restore's private temporary
// folder, exclusive file creation, the checked publication of a restored file
// set with its stash of the previous files, and the swap of the session's
// connection for an in-memory placeholder while files are replaced.
//
// Owner-only on Linux: folders mode 0700 and files 0600, owned by the
// effective user with no group or other bits (the protected two-entry access
// list of the Windows form has no other Linux counterpart).
//
// Invariants:
// - an anchor folder is used only when it and the "anchors" folder above it
//   are owned by the current user and owner-only (ANCHOR_ROOT_UNPROTECTED);
//   one of the user's own that nobody else could write to (a copy's 0755) is
//   put back to owner-only first, one that others may write to is refused;
// - a marker is believed only when it holds exactly the digest of the
//   workspace folder it lies in, so a copied or moved folder no longer matches;
// - publication copies every present file of the restore set into the stash
//   before anything is replaced, and reports what it stashed even when it
//   fails, for the restore's roll-back;
// - handles and connections are closed on every path.
//
// Threads: the restore's blocking task; read_fenced_session_state and
// retire_session_connection take the connection record's lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/keys/backup_package.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace tovren::r5 {

using durability::R5Error;
using keys::BackupError;

inline constexpr std::string_view kAnchorsFolderName = "anchors";
inline constexpr std::string_view kRestoredFolderPrefix = "restored-";
inline constexpr std::string_view kRestoreMarkerName = "workspace.restore";
inline constexpr std::string_view kBackupTempPrefix = keys::kBackupTempDirPrefix;

// The restore file set, in its fixed order.
inline constexpr std::array<std::string_view, 6> kRestoreFileSet = {
    "workspace.db",         "workspace.keymeta", "workspace.restore",
    "workspace.db-journal", "workspace.db-wal",  "workspace.db-shm"};

using DirDigest = std::array<std::uint8_t, 32>;

// The anchor folder in use and the notices collected while folders were made
// (the caller pushes them into its start-up notice list).
struct AnchorDirRecord {
  std::filesystem::path anchor_dir;
  durability::NoticeList notices;
};

// Prepares "<app data>/Tovren/anchors/<hex id>": the application-data root
// (LOCALAPPDATA, with the Linux fall-backs) must be set and pass the path
// check; each existing level must be owned by the current user, "anchors" and
// the id folder owner-only as well (made so when neither group nor others may
// write to them, platform/owner_only.h); each missing level is created
// durably, outermost first, and made owner-only. Every failure
// ANCHOR_ROOT_UNPROTECTED.
std::expected<AnchorDirRecord, R5Error> prepare_anchor_dir(platform::FileSystem& fs,
                                                           const platform::EnvironmentReader& environment,
                                                           const std::array<std::uint8_t, 16>& workspace_id);

// The restored folder of `workspace_dir` inside `record.anchor_dir`: reused
// when it exists and is owner-only (or made so, as prepare_anchor_dir does);
// otherwise created (WORKSPACE_TAMPERED when
// it appears between the two checks) and made owner-only, removed again when
// that fails. ANCHOR_ROOT_UNPROTECTED. On success the record points to it.
std::expected<void, R5Error> create_restored_dir(platform::FileSystem& fs, AnchorDirRecord& record,
                                                 const std::filesystem::path& workspace_dir);

// Follows the restore marker of `workspace_dir`: no marker and no restored
// folder leaves the record as it is; a restored folder without a marker, or a
// marker without its folder, ANCHOR_MISSING; a marker that cannot be opened,
// is not exactly 32 bytes or holds another folder's digest
// WORKSPACE_PATH_NOT_CONTAINED (ANCHOR_INVALID for a read error); a restored
// folder not owned or not owner-only (nor made so) ANCHOR_ROOT_UNPROTECTED.
// Otherwise the record points to the restored folder. Changes nothing on disk
// but the restored folder's mode.
std::expected<void, R5Error> read_restore_marker(AnchorDirRecord& record, const std::filesystem::path& workspace_dir);

// `base` / "restored-" + the 64 hex digits of workspace_dir_digest.
std::expected<std::filesystem::path, R5Error> restored_file_name(const std::filesystem::path& base,
                                                                 const std::filesystem::path& workspace_dir);

// SHA-256 of the UTF-8 bytes of the lower-cased canonical path of `directory`.
// The path check's code; WORKSPACE_PATH_NOT_CONTAINED when it cannot be
// resolved or is not UTF-8.
std::expected<DirDigest, R5Error> workspace_dir_digest(const std::filesystem::path& directory);

// With `apply`, makes `path` owner-only first; then verifies that it is a
// folder (not a link) owned by the current user with no group or other
// bits. ANCHOR_ROOT_UNPROTECTED.
std::expected<void, R5Error> restrict_path_acl(const std::filesystem::path& path, bool apply);

// Creates `parent` / ".tovren-backup-<32 hex random>" (not flushed). The
// parent must pass the path check. Any failure BackupError::Internal.
std::expected<std::filesystem::path, BackupError> create_backup_temp_dir(platform::FileSystem& fs,
                                                                         const std::filesystem::path& parent);

// Creates the new file `path` (it must not exist) for writing.
// BackupError::Internal.
std::expected<std::unique_ptr<platform::WritableFile>, BackupError> create_file_exclusive(
    platform::FileSystem& fs, const std::filesystem::path& path);

// Opens `path` (inside `root`) for reading after the must-exist check (its
// code); WORKSPACE_PATH_NOT_CONTAINED when it cannot be opened.
std::expected<platform::ReadOnlyFile, R5Error> probe_file_openable(const std::filesystem::path& root,
                                                                   const std::filesystem::path& path);

// "checkpoint-" + 32 lower-case hex digits + ".db" or ".record".
bool is_checkpoint_file_name(const std::filesystem::path& path);

// The session's committed mark and the key-metadata digest of its anchor
// state. R5_SESSION_FENCED for a poisoned record.
struct SessionStateSnapshot {
  durability::AnchorMark committed;
  std::array<std::uint8_t, 32> keymeta_digest{};
};
std::expected<SessionStateSnapshot, R5Error> read_fenced_session_state(durability::WorkspaceConnectionCell& cell);

// Replaces the session's connection by a private in-memory database and
// closes the old one, after putting the authorizer in its resting mode and
// verifying the connection (their codes). R5_WRITE_FAILED when no in-memory
// database opens; R5_SESSION_FENCED for a poisoned record. The record keeps
// its keys and anchor state.
std::expected<void, R5Error> retire_session_connection(durability::WorkspaceConnectionCell& cell);

// The durable record of a restore's intent, kept in its stash folder as
// "publication.record" from before the restored anchor folder is made until
// the restore has either opened the restored workspace or been undone. While
// it exists no session is opened on the workspace folder (every unlock and
// creation first undoes what it describes), so an undo from it never
// overwrites a later write.
// - planned: nothing in the workspace folder has changed yet; the restored
//   anchor folder may have been made for this restore (`made_restored_dir`);
// - committed: every present member of the restore file set was copied into
//   the stash and flushed (`stashed`, each with its SHA-256); from here on the
//   live files, the anchor file in the restored anchor folder (its bytes before
//   in `previous_anchor`, none when it was absent) and the folder itself may
//   have changed.
inline constexpr std::string_view kPublicationRecordName = "publication.record";
inline constexpr std::string_view kInterruptedRestoreUndone = "RESTORE_INTERRUPTED_ROLLED_BACK";
inline constexpr std::string_view kRestoreLeftoversRemoved = "RESTORE_LEFTOVERS_REMOVED";

struct PublicationRecord {
  enum class Stage : std::uint8_t { kPlanned = 1, kCommitted = 2 };
  Stage stage = Stage::kPlanned;
  std::array<std::uint8_t, 16> workspace_id{};  // the restored workspace's: names its anchor folder
  std::array<std::uint8_t, 16> staging_id{};    // the staging folder ".tovren-backup-<hex>" beside the stash
  bool made_restored_dir = false;
  // Per member of kRestoreFileSet: its digest when it was stashed.
  std::array<std::optional<std::array<std::uint8_t, 32>>, kRestoreFileSet.size()> stashed{};
  std::optional<std::vector<std::uint8_t>> previous_anchor;
};

// The record's bytes: magic "TVRSTPB1", stage, flag, stash mask, anchor flag,
// the two ids, six digests, the anchor's length and bytes, and the SHA-256 of
// all that.
std::vector<std::uint8_t> encode_publication_record(const PublicationRecord& record);
// Strict: any other length, magic, value, or a digest that does not match is
// RECOVERY_PUBLISH_INCONSISTENT.
std::expected<PublicationRecord, R5Error> parse_publication_record(std::span<const std::uint8_t> bytes);

// "<app data>/Tovren/anchors/<hex id>" as prepare_anchor_dir names it, without
// making or checking anything. ANCHOR_ROOT_UNPROTECTED when the application-
// data folder cannot be resolved.
std::expected<std::filesystem::path, R5Error> anchor_dir_path(const platform::EnvironmentReader& environment,
                                                              const std::array<std::uint8_t, 16>& workspace_id);

// Removes the restored anchor folder `restored` (inside `anchor_dir`) with
// what is in it, when it exists: its tree is checked first (no link, plain
// files only), then its parent is flushed. The entry check's code;
// R5_DURABLE_IO_FAILED when the removal fails.
std::expected<void, R5Error> remove_restored_dir(platform::FileSystem& fs, const std::filesystem::path& anchor_dir,
                                                 const std::filesystem::path& restored,
                                                 durability::NoticeList& notices);

// Undoes what a committed `record` describes, in place: every stashed file
// (checked against its digest first: RECOVERY_PUBLISH_INCONSISTENT) is copied
// into `scratch_dir` and renamed durably over the live one, every other member
// of the restore file set is removed; then the restored anchor folder is
// removed when the restore made it, or its anchor file gets its previous
// bytes back (or goes when there were none); the workspace folder is flushed.
// A planned record only loses the restored anchor folder it made. Idempotent:
// the stash is only read. The caller removes the record and the folders.
// R5_DURABLE_IO_FAILED, RECOVERY_COPY_FAILED and the entry checks' codes.
std::expected<void, R5Error> roll_back_publication(platform::FileSystem& fs,
                                                   const platform::EnvironmentReader& environment,
                                                   const std::filesystem::path& workspace_dir,
                                                   const std::filesystem::path& stash_dir,
                                                   const std::filesystem::path& scratch_dir,
                                                   const PublicationRecord& record, durability::NoticeList& notices);

// The start-up recovery of restores that stopped before they answered: every
// ".tovren-backup-<32 hex>" folder of `workspace_dir` holding a publication
// record is undone (roll_back_publication; RESTORE_INTERRUPTED_ROLLED_BACK,
// level 2, for a committed one) and its record removed durably; then every
// such folder (stash, staging, or the staging of a restore killed before its
// plan) is removed (RESTORE_LEFTOVERS_REMOVED, level 0). A folder whose tree
// holds a link, or a record that does not parse, stops it with nothing more
// changed (WORKSPACE_PATH_NOT_CONTAINED, RECOVERY_PUBLISH_INCONSISTENT). The
// caller holds the workspace's lifecycle and instance locks, and no restore is
// under way.
std::expected<void, R5Error> settle_interrupted_restores(platform::FileSystem& fs,
                                                         const platform::EnvironmentReader& environment,
                                                         const std::filesystem::path& workspace_dir,
                                                         durability::NoticeList& notices);

// What the restore command hands to publish_restored_file_set.
struct PublicationContext {
  std::filesystem::path prepared_dir;   // the restored workspace.db, .keymeta and .restore
  std::filesystem::path stash_dir;      // receives copies of the files replaced
  std::filesystem::path workspace_dir;  // the live workspace folder
  std::filesystem::path anchor_path;    // where the new anchor record goes
  std::vector<std::uint8_t> anchor_bytes;
  // The planned record written with the plan; the publication commits it
  // (stash digests and `previous_anchor`, set by the caller) before anything
  // live changes.
  PublicationRecord record;
  std::vector<std::string> stashed;  // filled: the names copied into the stash
  bool stashed_flag = false;         // set once the committed record is on disk
};

// Stashes every present member of the restore file set, flushes the stash,
// writes the committed publication record into it, writes the new anchor
// durably, renames the three prepared files into the workspace folder,
// removes the journal, WAL and shared-memory files, flushes the folder. The
// first failure answers BackupError::Internal; what was renamed stays.
std::expected<void, BackupError> publish_restored_file_set(platform::FileSystem& fs, PublicationContext& context,
                                                           durability::NoticeList& notices);

}  // namespace tovren::r5
