// Staging the restored file set: beside the live files, in two private
// scratch folders inside the workspace folder, the package's database, the
// key metadata the restored workspace will open with and the restore marker
// that binds the set to this workspace folder. Nothing in the workspace
// folder itself changes here; publishing the staged set is the durability
// layer's restore protocol.
//
// Invariants:
// - the live workspace files are only read (the side-file check and the
//   pending-rotation test); a failure leaves the workspace folder as it was,
//   and dropping the result removes both scratch folders;
// - the staged database is checked with the data key and must hold the same
//   row counts as the package's copy;
// - for the recovery-key kind the key metadata is sealed afresh for the new
//   password and the same recovery key, with its generation raised by one;
//   for the password kind it is the package's, unchanged.
// Threads: one caller; the restore task holds the session hold.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "app/gateway_errors.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/keys/backup_package.h"
#include "application/workspace/restore/opened_backup.h"
#include "platform/file_system.h"

namespace tovren::keys {

inline constexpr std::string_view kRestoreMarkerName = "workspace.restore";
inline constexpr std::string_view kKeymetaName = "workspace.keymeta";
inline constexpr std::string_view kKeymetaPendingName = "workspace.keymeta.pending";
inline constexpr std::string_view kRotateNewName = "workspace.db.rotate-new";

using RestoreMarker = std::array<std::uint8_t, 32>;

// The staged set. Move-only; dropping it removes both folders unless the
// caller kept them (BackupTempDir::keep).
struct StagedRestore {
  BackupTempDir staging;   // holds workspace.db, workspace.keymeta, workspace.restore
  BackupTempDir preserve;  // empty; receives the live files during the swap
  durability::KeyMeta keymeta;
  BackupCheck counts;
  RestoreMarker marker{};  // the workspace folder's digest, as the durability layer reads it
  durability::AnchorMark committed;  // the staged database's counter row and digest
};

// Where the staging is done: the file system, the path checks, and a random
// source for the new key slots (null: the system's).
struct RestoreStagingContext {
  platform::FileSystem* fs = nullptr;
  BackupPathChecks checks;
  RandomFill fill = nullptr;
};

// The staging steps in order: the package copy checked again (its counts),
// the workspace folder's side files, no pending key rotation, the two scratch
// folders, the database copied, the key metadata chosen or resealed, the key
// metadata and marker written, the staged database checked and counted.
// `new_password` is used only for the recovery-key kind (the caller checked
// its length rule). Answers BACKUP_INVALID for a copy or key that does not
// match, INTERNAL for a file or system failure.
std::expected<StagedRestore, app::SecurityCommandError> stage_restored_file_set(
    const RestoreStagingContext& context, const OpenedBackup& opened, std::span<const std::uint8_t> new_password,
    const std::filesystem::path& workspace_dir, durability::NoticeList& notices);

}  // namespace tovren::keys
