// Opening a chosen backup package with a secret: the first half of verifying
// and of restoring a package. The package is found by its handle, inspected
// into a private scratch folder, its data key unwrapped from the package's
// own key metadata with the password or recovery key that was valid when the
// backup was made, and its database copy checked under that key.
//
// Invariants:
// - the back-off is checked before anything else, so a throttled call does
//   not even look at the handle; only a secret that does not open the slot
//   (or a recovery key that does not parse) arms it, and success clears it;
// - on every failure after the inspection the scratch folder is removed and
//   the unwrapped key is wiped (both are owned by the result otherwise);
// - the caller's secret bytes are only borrowed; the parsed recovery key
//   lives in the result's wiped buffers.
// Threads: the caller holds the security backend's lock for the backoff and
// the registry.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/gateway_errors.h"
#include "infrastructure/keys/backup_package.h"
#include "infrastructure/keys/backup_progress.h"
#include "infrastructure/keys/failure_backoff.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/keys/chosen_backups.h"
#include "platform/file_system.h"

namespace tovren::keys {

inline constexpr std::string_view kSecretKindPassword = "password";
inline constexpr std::string_view kSecretKindRecoveryKey = "recovery_key";

// Where packages are inspected: the file system, the parent of the scratch
// folders (the system temporary folder) and the path checks.
struct BackupReadContext {
  platform::FileSystem* fs = nullptr;
  std::filesystem::path scratch_parent;
  BackupPathChecks checks;
  // Told as the opening reaches each stage: the package read, its key
  // unwrapped, its database checked.
  BackupProgress progress;
};

// The backup read context of this program: the real file system, the
// system temporary folder, and the database layer's path checks.
BackupReadContext default_backup_read_context();

// A package opened with its secret. Move-only; dropping it removes the
// scratch folder and wipes the key.
struct OpenedBackup {
  InspectedPackage package;
  SecretKey data_key;
  WorkspaceSecret::Kind kind = WorkspaceSecret::Kind::kPassword;
  // Set for the recovery-key kind: the parsed key whose digest opened the
  // recovery slot (the restore seals the new slots with it).
  std::optional<RecoveryKey> recovery_key;

  std::span<const std::uint8_t, kKeySize> key() const noexcept {
    return std::span<const std::uint8_t, kKeySize>(data_key.data(), kKeySize);
  }
};

// Back-off check, handle lookup, inspection, kind ("password" or
// "recovery_key", byte-exact; anything else INTERNAL), unwrap, copy check,
// back-off reset. Answers: THROTTLED with its delay; BACKUP_INVALID for an
// unknown handle, a damaged package, unusable key metadata or a copy that
// does not match; WRONG_SECRET (back-off armed) for a secret that does not
// open the slot; INTERNAL or BUSY by the backup failure table.
std::expected<OpenedBackup, app::SecurityCommandError> open_chosen_backup(
    FailureBackoff& backoff, const ChosenBackups& chosen, std::string_view handle, std::string_view kind,
    std::span<const std::uint8_t> secret, const BackupReadContext& context, MonotonicInstant now);

// Checks the opened package's database copy under its key (trailer MAC, copy
// identity, keyed read-only open, integrity, schema and counts against the
// header) and answers the counts. Invalid on any mismatch.
std::expected<BackupCheck, BackupError> check_opened_backup(const OpenedBackup& opened);

}  // namespace tovren::keys
