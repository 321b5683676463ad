// Safety backups before a restore and the pruning of their folder. See
// safety_backups.h for the contracts.
#include "application/workspace/maintenance/safety_backups.h"

#include <algorithm>
#include <string>
#include <vector>

#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/durable_file.h"
#include "platform/directory_listing.h"

namespace tovren::keys::maintenance {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

// Names, recognises, writes and prunes the backup packages made before a restore.
// safety_backup_name and is_safety_backup_name are two sides of one fixed format: pruning
// considers only names that the second accepts, and it relies on the time in them for the age of a
// backup. prune_safety_backups lists and inspects first, deletes second and flushes the folder
// last. Failures of all kinds leave as security errors, those with a durability code by way of
// error_of_code.
app::SecurityCommandError error_of(SecurityErrorKind kind) { return {kind, std::nullopt}; }

app::SecurityCommandError error_of_code(durability::R5Error code) {
  return error_of(durability::security_error_from_code(durability::r5_error_code(code)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD_hh-mm-ss": digits with the separators at their places.
bool is_name_time(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape asks for a digit and other characters must match themselves:
    // "2024-01-05_09-07-03" passes, while a 'T' at index 10 fails.
    if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

fs::path safety_backup_folder(const fs::path& workspace_dir) {
  return workspace_dir.parent_path() / kSafetyBackupFolder;
}

std::string safety_backup_name(std::string_view timestamp) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (timestamp.size() != kShape.size()) return {};
  std::string time(timestamp);
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd') {
      if (!is_digit(time[i])) return {};
    } else if (time[i] != kShape[i]) {
      return {};
    }
    // Replaced only after the character has passed the check against the shape, so
    // "2024-01-05T09:07:03" becomes "2024-01-05_09-07-03".
    if (time[i] == 'T') time[i] = '_';
    if (time[i] == ':') time[i] = '-';
  }
  return std::string(kSafetyBackupPrefix) + time + std::string(kSafetyBackupSuffix);
}

bool is_safety_backup_name(std::string_view name) {
  // With the length fixed first, prefix and suffix cannot overlap, and 51 - 22 - 10 leaves exactly
  // the 19 characters of the time.
  if (name.size() != kSafetyBackupNameLength) return false;
  if (!name.starts_with(kSafetyBackupPrefix) || !name.ends_with(kSafetyBackupSuffix)) return false;
  return is_name_time(name.substr(kSafetyBackupPrefix.size(),
                                  kSafetyBackupNameLength - kSafetyBackupPrefix.size() - kSafetyBackupSuffix.size()));
}

std::expected<void, app::SecurityCommandError> write_safety_backup(durability::WorkspaceConnectionCell& connection,
                                                                   const fs::path& target, std::string_view created_at,
                                                                   durability::NoticeList& notices,
                                                                   const BackupOptions& options) {
  auto written = create_backup(connection, target, created_at, notices, options);
  if (!written) return std::unexpected(backup_security_error(written.error()));
  return {};
}

std::expected<void, app::SecurityCommandError> prune_safety_backups(const fs::path& folder,
                                                                    std::string_view just_written,
                                                                    durability::NoticeList& notices,
                                                                    platform::FileSystem* file_system) {
  platform::FileSystem& fs = file_system != nullptr ? *file_system : platform::real_file_system();
  auto listing = platform::list_directory(folder);
  if (!listing) return std::unexpected(error_of(SecurityErrorKind::Internal));

  std::vector<std::string> candidates;
  for (const platform::DirectoryEntry& entry : *listing) {
    const std::string name = entry.name;
    // The new backup is left out here, so it does not use up one of the kept places.
    if (name == just_written || !is_safety_backup_name(name)) continue;
    // Every candidate is inspected before the first deletion, so a failure here leaves the folder
    // as it was.
    if (auto checked = database::inspect_workspace_entry(folder, folder / name, false, false); !checked) {
      return std::unexpected(error_of_code(checked.error()));
    }
    candidates.push_back(name);
  }
  // The fixed-width time in the name puts the newest first.
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  // With six candidates, indexes 4 and 5 are deleted, the two oldest; with four or fewer the loop
  // does not run.
  for (std::size_t i = kSafetyBackupsKept; i < candidates.size(); ++i) {
    const fs::path path = folder / candidates[i];
    // Inspected again right before its removal, since the entry may have changed after the first
    // pass.
    if (auto checked = database::inspect_workspace_entry(folder, path, false, false); !checked) {
      return std::unexpected(error_of_code(checked.error()));
    }
    if (!fs.remove_file(path)) return std::unexpected(error_of(SecurityErrorKind::Internal));
  }
  // Makes the deletions durable; it also runs when nothing was deleted, but not after an early
  // return above.
  if (auto flushed = durability::flush_directory(fs, folder, notices); !flushed) {
    return std::unexpected(error_of_code(flushed.error()));
  }
  return {};
}

}  // namespace tovren::keys::maintenance
