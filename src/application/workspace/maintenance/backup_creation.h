// Backup creation: a verified backup package of the open workspace, written
// to a file the user chose while the session stays open. The package is
// built in a private temporary folder beside the destination, read back and
// checked with the data key, and only then moved to the destination name
// (never replacing a file); the destination folder is flushed so the new
// entry is durable.
//
// Invariants:
// - the live workspace is only read; the connection lock is held from the
//   live check to the end, so no write of the session runs during the copy;
// - nothing is left at the destination unless the package passed its
//   read-back; the temporary folder is removed on every path;
// - a failed check of the live database, or a failed authorizer change,
//   retires the session connection.
//
// Threads: a blocking worker thread. create_backup expects the caller to
// hold the workspace lease; create_verified_backup takes it itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "app/gateway_errors.h"
#include "app/session_controller.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/keys/backup_package.h"
#include "infrastructure/keys/backup_progress.h"
#include "platform/file_system.h"

namespace tovren::keys::maintenance {

inline constexpr std::string_view kBackupExtension = "tovrenbak";
inline constexpr std::string_view kBackupCleanupFailed = "BACKUP_CLEANUP_FAILED";
inline constexpr std::string_view kBackupCreateVerified = "BACKUP_CREATE_VERIFIED";
inline constexpr std::string_view kBackupCreateRefused = "BACKUP_CREATE_REFUSED";

struct BackupOptions {
  platform::FileSystem* file_system = nullptr;  // null: the real one
  // Told as the package's writing reaches each of its stages: the live
  // check, the copy, the copy's check, the package, the read-back.
  keys::BackupProgress progress;
};

// The save dialog's choice as the backup's destination: unchanged when its
// name already ends in ".tovrenbak" (the extension in any case, after a
// non-empty name); otherwise the name with ".tovrenbak" added (a trailing
// dot takes the extension alone), as the user who typed a bare name meant.
std::filesystem::path with_backup_extension(const std::filesystem::path& chosen);

// Why a destination's name or path can never take a package, whatever is on
// disk; Usable when it can. A backup to any other destination could only
// fail once its package is written.
enum class DestinationRefusal : std::uint8_t {
  Usable,
  NameNotText,  // not UTF-8, or a NUL in it (no system call names a file past one)
  NameTooLong,  // a last component longer than the file system takes
  PathTooLong,  // the path, or the deepest one the package's making beside it takes, too long for the kernel
};
DestinationRefusal backup_destination_refusal(const std::filesystem::path& destination);
// BACKUP_DESTINATION_UNSUPPORTED with the refusal as its detail, in the
// export's words for the same refusals: "name_not_text", "name_too_long",
// "path_too_long".
app::SecurityCommandError unsupported_destination_error(DestinationRefusal refusal);

// The whole package writer on the locked session record: the key metadata
// must match the session, the live database must pass the integrity check at
// the session's acknowledged mark (else the record is retired), it is copied
// with the online backup interface under the same key and salt, the copy is
// checked (salt, integrity, schema, counts), packaged in a new private folder
// in `destination_dir`, read back and checked with the key. `destination_dir`
// inside the workspace folder is refused. Answers the package inside its
// temporary folder; the caller moves it. BackupError::Invalid or Internal.
struct BuiltPackage {
  keys::BackupTempDir temp_dir;
  keys::PackageInfo info;
};
std::expected<BuiltPackage, keys::BackupError> write_backup_package(durability::WorkspaceConnection& record,
                                                                    const std::filesystem::path& destination_dir,
                                                                    std::string_view created_at,
                                                                    const BackupOptions& options = {});

// The work under the lease: checks the destination (a name and path the file
// system takes: DestinationUnsupported; absolute, safe names, the extension
// "tovrenbak" in any case after a non-empty name, parent sound, not
// existing: DestinationExists), locks the connection, installs the read
// authorizer and verifies the connection, writes the package, removes the
// authorizer, moves the package to `destination` without replacing anything
// (DestinationExists when a file appeared there meanwhile) and flushes the
// folder. Answers the package info with `destination` as its path.
std::expected<keys::PackageInfo, keys::BackupError> create_backup(durability::WorkspaceConnectionCell& connection,
                                                                  const std::filesystem::path& destination,
                                                                  std::string_view created_at,
                                                                  durability::NoticeList& notices,
                                                                  const BackupOptions& options = {});

// The backup command's entry: the workspace lease in reader mode (queued, at
// most 3 s; a refusal is answered as its kind 0 to 5 and records nothing),
// create_backup, a session event (the notices' codes, then
// BACKUP_CREATE_VERIFIED or BACKUP_CREATE_REFUSED), the lease re-checked.
std::expected<keys::PackageInfo, keys::BackupError> create_verified_backup(const app::SessionTicket& ticket,
                                                                           const std::filesystem::path& destination,
                                                                           std::string_view created_at,
                                                                           const BackupOptions& options = {});

// create_verified_backup for callers that need no package info: Invalid is
// BACKUP_INVALID; DestinationExists BACKUP_DESTINATION_EXISTS;
// DestinationUnsupported BACKUP_DESTINATION_UNSUPPORTED with why; Internal,
// WriteUnacknowledged and SessionStorageFailed are INTERNAL; every other
// refusal BUSY.
std::expected<void, app::SecurityCommandError> run_backup_create(const app::SessionTicket& ticket,
                                                                 const std::filesystem::path& destination,
                                                                 std::string_view created_at,
                                                                 const BackupOptions& options = {});

// The mapping above, for callers of create_backup (without the detail of
// BACKUP_DESTINATION_UNSUPPORTED, which needs the destination).
app::SecurityCommandError backup_security_error(keys::BackupError error) noexcept;

}  // namespace tovren::keys::maintenance
