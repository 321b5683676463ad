// The start-up sweep of the workspace and anchor folders, and the recovery of
// a write interrupted during "COMMIT;": a hot "workspace.db-journal" is never
// rolled back in place. It is proven to belong to this workspace, rolled back
// on a private copy in the anchor folder (".r5-recover-<id>"), the result is
// verified against the anchor, and the copy is published by durable renames
// whose progress the anchor's recovery records describe, so that a crash at
// any point is resumed or refused at the next start.
//
// Invariants:
// - every path is checked against its root before it is opened, renamed or
//   removed (no link, one name per file, safe names only);
// - no file is overwritten in place: copies go to new names, replacements go
//   through rename_durably, every removal is followed by a folder flush;
// - a live file that changes while it is copied ends the recovery with
//   JOURNAL_CHANGED_DURING_RECOVERY before anything is renamed;
// - a journal starting with eight zero bytes is accepted only with the
//   user's authorisation; a super-journal never.
//
// Threads: runs on one blocking task before a session exists, with no
// connection open on the live "workspace.db". The caller holds the instance
// lock of the workspace for the whole operation (Linux does not refuse to
// rename or remove a file another process holds open); nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

using RecoveryId = std::array<std::uint8_t, 16>;

// The notice codes of the sweep and the recovery.
inline constexpr std::string_view kLegacySnapshotRemoved = "SR1_LEGACY_SNAPSHOT_REMOVED";
inline constexpr std::string_view kOrphanPrivateCopyRemoved = "SR1_ORPHAN_PRIVATE_COPY_REMOVED";
inline constexpr std::string_view kStartupSweepFailed = "SR1_STARTUP_SWEEP_FAILED";
inline constexpr std::string_view kUserAuthorizedZeroJournal = "USER_AUTHORIZED_ZERO_JOURNAL";
inline constexpr std::string_view kRecoveryPublishPendingNotice = "RECOVERY_PUBLISH_PENDING";
inline constexpr std::string_view kPrivateCopyRetireFailed = "R5_PRIVATE_COPY_RETIRE_FAILED";
inline constexpr std::string_view kRecoveryRetired = "R5_RECOVERY_RETIRED";
inline constexpr std::string_view kPrivateCopyRetired = "R5_PRIVATE_COPY_RETIRED";
inline constexpr std::string_view kDurableTemporaryRemoved = "SR1_DURABLE_TEMPORARY_REMOVED";
inline constexpr std::string_view kUnsyncedJournalSetAside = "SR1_UNSYNCED_JOURNAL_SET_ASIDE";

// The infix of a file set aside instead of removed: "<name>.abandoned-<32 hex>".
inline constexpr std::string_view kSetAsideInfix = ".abandoned-";

// The files of one recovery. Computed, never stored. The workspace-side
// members are empty when no workspace folder was given.
struct RecoveryPaths {
  RecoveryId id{};
  std::filesystem::path private_dir;   // anchor folder / ".r5-recover-<id>"
  std::filesystem::path announcement;  // anchor folder / "recovery-<id>.record"
  std::filesystem::path private_db;    // private_dir / "workspace.db"
  std::filesystem::path pre_db;        // workspace folder / "workspace.db.r5-pre-<id>"
  std::filesystem::path pre_journal;   // workspace folder / "workspace.db-journal.r5-pre-<id>"
};

RecoveryPaths recovery_paths(const RecoveryId& id, const std::filesystem::path& workspace_dir,
                             const std::filesystem::path& anchor_dir);

// What the recovery needs of the unlocked keys: the anchor key (its data key
// also opens the database; its cipher salt is the first 16 bytes of page 1).
using RecoveryKey = durability::AnchorKey;

// Removes leftovers in the workspace folder, then the anchor folder: every
// ".r5-recover-<id>" folder of the workspace folder, those of the anchor
// folder without their "recovery-<id>.record", every
// ".tovren-open-snapshot-" entry, and every plain file left by a durable
// write that was cut short ("<name>.tmp-<16 hex>"). A ".r5-recover-" name that is not followed by
// exactly 32 lower-case hex digits, or a name that is not UTF-8, is
// WORKSPACE_PATH_NOT_CONTAINED; a listing failure RECOVERY_PUBLISH_PENDING; a
// failed removal R5_DURABLE_IO_FAILED. Any failure stops the sweep at once and
// pushes SR1_STARTUP_SWEEP_FAILED (level 2); each removal pushes its notice.
std::expected<void, R5Error> sweep_startup_leftovers(platform::FileSystem& fs,
                                                     const std::filesystem::path& workspace_dir,
                                                     const std::filesystem::path& anchor_dir,
                                                     durability::NoticeList& notices);

// Removes every plain file of `folder` named like a durable write's temporary
// file (durability::is_durable_temporary_name), each followed by a flush of
// the folder and the notice SR1_DURABLE_TEMPORARY_REMOVED (level 0). Entries
// of that name that are not plain files with one link are left alone. The
// caller holds the instance lock, so no write of this workspace is under
// way. A listing failure RECOVERY_PUBLISH_PENDING, a failed removal
// R5_DURABLE_IO_FAILED.
std::expected<void, R5Error> remove_durable_temporaries(platform::FileSystem& fs,
                                                        const std::filesystem::path& folder,
                                                        durability::NoticeList& notices);

// Moves `path` (inside `folder`) to "<path>.abandoned-<32 hex>" with the
// checked durable rename, so that nothing is lost. False when there was
// nothing to move; WORKSPACE_TAMPERED when the new name is taken.
std::expected<bool, R5Error> set_aside_file(platform::FileSystem& fs, const std::filesystem::path& folder,
                                            const std::filesystem::path& path, durability::NoticeList& notices);

// Whether the journal beside `database` (present, not empty) still holds the
// header SQLite writes before its first sync of the journal: its magic and
// record count, the first twelve bytes, all zero (or as many of them as the
// file holds). SQLite writes the magic and the count only when it syncs the
// journal, and with the workspace's synchronous setting no database page is
// written before that sync, so such a journal describes a database file that
// was never touched. The entry check's code; WORKSPACE_PATH_NOT_CONTAINED
// when it cannot be opened; RECOVERY_VERIFY_FAILED when it cannot be read.
std::expected<bool, R5Error> journal_without_records(const std::filesystem::path& root,
                                                     const std::filesystem::path& database);

// The recoveries announced in the anchor folder (workspace-side members
// empty). Each announcement must open under the key with a first recovery
// record whose paths name it, its private folder must hold only the allowed
// files, and every ".r5-recover-" folder must belong to an announcement
// (RECOVERY_PUBLISH_INCONSISTENT otherwise). Changes nothing.
std::expected<std::vector<RecoveryPaths>, R5Error> scan_recovery_copies(const std::filesystem::path& anchor_dir,
                                                                        const RecoveryKey& key);

// The length of "<database>-journal", 0 when absent. The entry check's code,
// WORKSPACE_PATH_NOT_CONTAINED when it cannot be opened,
// RECOVERY_VERIFY_FAILED when its size cannot be read.
std::expected<std::uint64_t, R5Error> journal_present(const std::filesystem::path& root,
                                                      const std::filesystem::path& database);

// The checked durable rename: `source` must exist in `source_root`, `target`
// may be absent in `target_root` and its parent must be the root or an
// existing folder under it; then rename_durably replaces the target.
std::expected<void, R5Error> move_into_place(platform::FileSystem& fs, const std::filesystem::path& source_root,
                                             const std::filesystem::path& source,
                                             const std::filesystem::path& target_root,
                                             const std::filesystem::path& target, durability::NoticeList& notices);

// Must-exist check, removal (RECOVERY_PUBLISH_PENDING when refused), flush of
// the parent folder.
std::expected<void, R5Error> remove_file_durably(platform::FileSystem& fs, const std::filesystem::path& root,
                                                 const std::filesystem::path& path, durability::NoticeList& notices);

// Walks the rollback-journal headers of `journal` and requires at least one
// page record, every page-1 image starting with `salt`, page size 4096,
// sound sector sizes and records inside the file. RECOVERY_VERIFY_FAILED;
// RECOVERY_SUPERJOURNAL_REJECTED for a super-journal.
std::expected<void, R5Error> verify_rollback_journal(const std::filesystem::path& root,
                                                     const std::filesystem::path& journal,
                                                     std::span<const std::uint8_t, 16> salt);

// Opens `database` read-write with the key (so that the library rolls a hot
// journal beside it back), applies the connection settings, runs the
// integrity check and requires the anchor's committed mark
// (WORKSPACE_TAMPERED). Without `journal_allowed` a journal beside it is
// WORKSPACE_UNSUPPORTED_SIDECAR.
std::expected<void, R5Error> verify_recovered_database(const std::filesystem::path& root,
                                                       const std::filesystem::path& database, const RecoveryKey& key,
                                                       std::uint32_t dek_generation,
                                                       const durability::AnchorState& anchor, bool journal_allowed);

// Starts the recovery of the hot journal beside the live database: checks
// the journal, announces the recovery, rolls it back on a private copy,
// verifies it, records it in `anchor` (written durably) and publishes it.
// On success `anchor` holds the recovery as its first recovery record.
std::expected<void, R5Error> publish_recovery(platform::FileSystem& fs, const std::filesystem::path& workspace_dir,
                                              const std::filesystem::path& anchor_dir, const RecoveryKey& key,
                                              const durability::KeyMeta& meta, durability::AnchorState& anchor,
                                              bool zero_journal_authorised, durability::NoticeList& notices);

// Resumes what the anchor's recovery records say: a first record is
// classified and published (or started over); a second one is only checked.
std::expected<void, R5Error> recover_interrupted_write(platform::FileSystem& fs,
                                                       const std::filesystem::path& workspace_dir,
                                                       const std::filesystem::path& anchor_dir, const RecoveryKey& key,
                                                       const durability::KeyMeta& meta, durability::AnchorState& anchor,
                                                       durability::NoticeList& notices);

// Removes the leftovers of the anchor's second recovery record (set-aside
// copies, private folder, announcement), clears the record and writes the
// anchor; pushes R5_RECOVERY_RETIRED.
std::expected<void, R5Error> retire_recovery_copy(platform::FileSystem& fs, const std::filesystem::path& workspace_dir,
                                                  const std::filesystem::path& anchor_dir, const RecoveryKey& key,
                                                  durability::AnchorState& anchor, durability::NoticeList& notices);

// Once neither recovery record is present (else RECOVERY_PUBLISH_PENDING),
// removes every announced private copy and its announcement; pushes
// R5_PRIVATE_COPY_RETIRED for each. The first failure ends it.
std::expected<void, R5Error> retire_private_copies(platform::FileSystem& fs, const std::filesystem::path& anchor_dir,
                                                   const RecoveryKey& key, bool first_record_present,
                                                   bool second_record_present, durability::NoticeList& notices);

// The recovery steps of unlock and restore, once the key metadata is settled
// and the anchor read (`anchor` empty when the anchor file is missing): the
// sweep, the scan (only its errors count), then by whether "workspace.db"
// exists and what the anchor holds: a database without anchor
// ANCHOR_MISSING; a recovery record: recover_interrupted_write; otherwise a
// journal without records (journal_without_records) is set aside as
// "workspace.db-journal.abandoned-<32 hex>" with SR1_UNSYNCED_JOURNAL_SET_ASIDE
// (level 2), another non-empty journal goes to publish_recovery without
// authorisation, an empty or absent one: nothing. Without a database only a first recovery record can
// bring it back; otherwise KEY_DB_MISSING. The checks after recovery (key
// metadata re-read, file set, open, write intent, retirement) are the
// caller's.
std::expected<void, R5Error> recover_workspace_at_startup(platform::FileSystem& fs,
                                                          const std::filesystem::path& workspace_dir,
                                                          const std::filesystem::path& anchor_dir,
                                                          const RecoveryKey& key, const durability::KeyMeta& meta,
                                                          std::optional<durability::AnchorState>& anchor,
                                                          durability::NoticeList& notices);

}  // namespace tovren::r5
