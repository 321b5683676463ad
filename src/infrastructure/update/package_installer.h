// The installer port: what happens to a verified update package when the
// program exits. While the program runs from an AppImage (the AppImage
// runtime names it in APPIMAGE) and the package is an AppImage too, the
// running file is replaced atomically: the package is written durably beside
// it under a hidden temporary name with the running file's permission bits,
// then renamed over it. Any other package is written to a private folder of
// the system temporary folder and handed to the configured install command
// as its one argument; without a command it cannot be installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tovren::update {

class PackageInstaller {
 public:
  PackageInstaller() = default;
  virtual ~PackageInstaller() = default;
  PackageInstaller(const PackageInstaller&) = delete;
  PackageInstaller& operator=(const PackageInstaller&) = delete;

  // Hands the package over; false when it could not be installed or the
  // installer could not be started. `file_name` is a safe name for the
  // package (from its address).
  virtual bool install(std::span<const std::uint8_t> package, std::string_view file_name) = 0;
};

// ELF with the AppImage magic "AI" and a type byte of 1 or 2 at offset 8.
bool is_appimage(std::span<const std::uint8_t> package);

// Replaces `target` (a regular file, links resolved first) by `package`
// atomically: after a failure the old file is untouched and no temporary
// file remains.
bool replace_file_atomically(platform::FileSystem& fs, const std::filesystem::path& target,
                             std::span<const std::uint8_t> package);

struct InstallerSettings {
  std::optional<std::filesystem::path> running_appimage;  // from APPIMAGE
  std::string install_command;                             // empty: none
  std::filesystem::path temp_folder;                       // the system temporary folder
};

class SystemPackageInstaller final : public PackageInstaller {
 public:
  SystemPackageInstaller(platform::FileSystem& fs, InstallerSettings settings);
  bool install(std::span<const std::uint8_t> package, std::string_view file_name) override;

 private:
  platform::FileSystem& fs_;
  InstallerSettings settings_;
};

}  // namespace tovren::update
