// Safety backups: before a restore replaces the live workspace, a verified
// backup package of it is written into "Tovren Safety Backups" beside the
// workspace folder, and older safety backups are pruned so that the folder
// keeps the new one and the four newest before it.
//
// A safety backup's name is exactly 51 characters:
// "tovren-before-restore-YYYY-MM-DD_hh-mm-ss.tovrenbak". Pruning touches only
// names of exactly that form; it stops at the first failure, and what it
// deleted before stays deleted.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/gateway_errors.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "application/workspace/maintenance/backup_creation.h"
#include "platform/file_system.h"

namespace tovren::keys::maintenance {

inline constexpr std::string_view kSafetyBackupFolder = "Tovren Safety Backups";
inline constexpr std::string_view kSafetyBackupPrefix = "tovren-before-restore-";
inline constexpr std::string_view kSafetyBackupSuffix = ".tovrenbak";
inline constexpr std::size_t kSafetyBackupNameLength = 51;
inline constexpr std::size_t kSafetyBackupsKept = 4;
inline constexpr std::string_view kSafetyBackupRefreshed = "RESTORE_SAFETY_BACKUP_REFRESHED";

// The folder beside the workspace folder: parent of `workspace_dir` /
// "Tovren Safety Backups".
std::filesystem::path safety_backup_folder(const std::filesystem::path& workspace_dir);

// The file name for a file-name timestamp "YYYY-MM-DDThh:mm:ss" ("T" becomes
// "_", ":" becomes "-"). Empty when the text is not of that shape.
std::string safety_backup_name(std::string_view file_name_timestamp);

// Whether `name` has exactly the safety backup form.
bool is_safety_backup_name(std::string_view name);

// create_backup of the session's workspace into `target` (the caller holds
// the lease), its failure mapped as backup_security_error does.
std::expected<void, app::SecurityCommandError> write_safety_backup(durability::WorkspaceConnectionCell& connection,
                                                                   const std::filesystem::path& target,
                                                                   std::string_view created_at,
                                                                   durability::NoticeList& notices,
                                                                   const BackupOptions& options = {});

// Deletes every safety backup of `folder` but `just_written` and the four
// newest others (newest by name), then flushes the folder. A listing or
// deletion failure is INTERNAL; a failed entry check or flush is the
// security error of its code.
std::expected<void, app::SecurityCommandError> prune_safety_backups(const std::filesystem::path& folder,
                                                                    std::string_view just_written,
                                                                    durability::NoticeList& notices,
                                                                    platform::FileSystem* fs = nullptr);

}  // namespace tovren::keys::maintenance
