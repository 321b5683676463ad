// Installing a verified package: AppImage replacement or the install command.
#include "infrastructure/update/package_installer.h"

#include <utility>

#include "base/hex.h"
#include "platform/durable_files.h"
#include "platform/file_status.h"
#include "platform/process.h"
#include "platform/random.h"

namespace tovren::update {
namespace {

// Eight random bytes as sixteen lowercase hex digits, or nullopt when the random source fails, in
// which case both callers stop before writing anything.
std::optional<std::string> random_suffix() {
  auto bytes = platform::random_bytes<8>();
  if (!bytes) return std::nullopt;
  return hex_lower(*bytes);
}

}  // namespace

// The size test runs first so that index 10 is in range; eleven bytes are the shortest input that
// can match.
bool is_appimage(std::span<const std::uint8_t> package) {
  return package.size() > 10 && package[0] == 0x7F && package[1] == 'E' && package[2] == 'L' && package[3] == 'F' &&
         package[8] == 'A' && package[9] == 'I' && (package[10] == 1 || package[10] == 2);
}

bool replace_file_atomically(platform::FileSystem& fs, const std::filesystem::path& target,
                             std::span<const std::uint8_t> package) {
  auto resolved = platform::canonical_path(target);
  if (!resolved) return false;
  auto status = platform::status_no_follow(*resolved);
  if (!status || status->type != platform::FileType::kRegular) return false;
  const auto suffix = random_suffix();
  if (!suffix || !resolved->has_parent_path()) return false;
  // Staged in the target's own folder because a rename replaces atomically only within one file
  // system; "app.AppImage" is staged as ".app.AppImage.update-" plus the suffix.
  const std::filesystem::path staged =
      resolved->parent_path() / ("." + resolved->filename().string() + ".update-" + *suffix);
  if (!platform::write_new_file_durably(fs, staged, package)) return false;
  // The old file's permissions are set and synced before the rename, so the target's name does not
  // come to point at a file without them.
  if (!platform::set_file_permissions(staged, status->permissions) || !fs.sync_file(staged) ||
      !platform::rename_replace_synced(fs, staged, *resolved)) {
    (void)fs.remove_file(staged);
    return false;
  }
  return true;
}

SystemPackageInstaller::SystemPackageInstaller(platform::FileSystem& fs, InstallerSettings settings)
    : fs_(fs), settings_(std::move(settings)) {}

bool SystemPackageInstaller::install(std::span<const std::uint8_t> package, std::string_view file_name) {
  // A failed replacement is final: it does not fall back to the install command.
  if (settings_.running_appimage && is_appimage(package)) {
    return replace_file_atomically(fs_, *settings_.running_appimage, package);
  }
  if (settings_.install_command.empty()) return false;
  const auto suffix = random_suffix();
  if (!suffix) return false;
  const std::filesystem::path folder = settings_.temp_folder / ("tovren-update-" + *suffix);
  if (!fs_.create_directory(folder)) return false;
  // Appending an absolute path would discard the folder, so file_name has to be a plain name such
  // as package_file_name returns.
  const std::filesystem::path file = folder / std::string(file_name);
  if (!platform::write_new_file_durably(fs_, file, package)) {
    (void)fs_.remove_directory(folder);
    return false;
  }
  // After a successful start the folder stays, since the detached command may still need the
  // package.
  if (!platform::spawn_detached(settings_.install_command, {file.string()})) {
    (void)fs_.remove_tree(folder);
    return false;
  }
  return true;
}

}  // namespace tovren::update
