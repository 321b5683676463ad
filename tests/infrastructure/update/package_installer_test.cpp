// The installer port: an AppImage replaces the running AppImage atomically,
// any other package goes to the install command.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "file_contents.h"
#include "infrastructure/update/package_installer.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::update {
namespace {

namespace fs = std::filesystem;

// Runs SystemPackageInstaller against files in a temporary folder. Its settings give the path of
// the running AppImage, if there is one, the install command and the folder for temporary files.
// The package bytes choose the route: is_appimage looks for the ELF start and the mark at offset
// 8, and a match is written over the running file, while other bytes are stored and handed to the
// command. appimage_bytes builds such an image of 4096 bytes, with a fill value that makes
// packages tell apart.
std::vector<std::uint8_t> appimage_bytes(std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(4096, fill);
  const std::uint8_t head[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I', 2};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return bytes;
}

std::vector<std::uint8_t> read(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line uses the file.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(PackageInstaller, RecognisesAppImages) {
  EXPECT_TRUE(is_appimage(appimage_bytes(0)));
  auto plain_elf = appimage_bytes(0);
  // Clearing the byte at offset 8 breaks the mark but leaves the ELF start whole, so an ordinary
  // ELF program must not pass.
  plain_elf[8] = 0;
  EXPECT_FALSE(is_appimage(plain_elf));
  // Four bytes end before offset 8; the check has to refuse them without reading past the end.
  EXPECT_FALSE(is_appimage(std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F'}));
}

TEST(PackageInstaller, ReplacesTheRunningAppImageKeepingItsMode) {
  testing::TempDir dir;
  const fs::path running = dir / "Tovren.AppImage";
  write(running, "old");
  fs::permissions(running, fs::perms(0755));
  // The installer is given this link, not the file. It must resolve the link first, because
  // renaming a new file onto the link would replace the link and leave the old program in place.
  fs::create_symlink(running, dir / "link.AppImage");

  SystemPackageInstaller installer(platform::real_file_system(), {dir / "link.AppImage", "", dir.path()});
  const auto package = appimage_bytes(7);
  ASSERT_TRUE(installer.install(package, "Tovren.AppImage"));
  EXPECT_EQ(read(running), package);
  // The replacement is a new file, so its mode must be carried over from the old one. The mask
  // keeps only the permission bits for owner, group and others.
  EXPECT_EQ(fs::status(running).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_symlink(dir / "link.AppImage"));
  // The temporary folder in the settings is this same folder, so a leftover would show as a third
  // entry beside the AppImage and the link.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

TEST(PackageInstaller, AFailedReplacementLeavesTheOldFile) {
  testing::TempDir dir;
  // The running AppImage is missing: nothing is written anywhere.
  SystemPackageInstaller installer(platform::real_file_system(), {dir / "gone.AppImage", "", dir.path()});
  // The bytes form a valid AppImage, so the refusal comes from the missing target.
  EXPECT_FALSE(installer.install(appimage_bytes(1), "x.AppImage"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PackageInstaller, OtherPackagesGoToTheInstallCommand) {
  testing::TempDir dir;
  const fs::path marker = dir / "installed";
  const fs::path script = dir / "install.sh";
  // The script copies to a .tmp name and then renames it, so the marker appears only when complete
  // and the test can read it as soon as it exists.
  write(script, "#!/bin/sh\ncp \"$1\" '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" +
                    marker.string() + "'\n");
  fs::permissions(script, fs::perms(0700));
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);

  // Also while running from an AppImage: a package that is no AppImage is
  // not written over it.
  write(dir / "Tovren.AppImage", "old");
  SystemPackageInstaller installer(platform::real_file_system(), {dir / "Tovren.AppImage", script.string(), temp});
  const std::vector<std::uint8_t> package = {'d', 'e', 'b', '!'};
  ASSERT_TRUE(installer.install(package, "tovren_1.2.0_amd64.deb"));
  // install returns once the command is started, not when it has finished, so the test polls for
  // the result for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(read(marker), package);
  EXPECT_EQ(read(dir / "Tovren.AppImage"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // The package waits for the command in a private folder under its name.
  std::size_t found = 0;
  for (const auto& folder : fs::directory_iterator(temp)) {
    EXPECT_TRUE(fs::exists(folder.path() / "tovren_1.2.0_amd64.deb"));
    ++found;
  }
  EXPECT_EQ(found, 1u);
}

TEST(PackageInstaller, WithoutACommandOrAStartableCommandNothingIsInstalled) {
  testing::TempDir dir;
  // No running AppImage and an empty command leave no route for the package.
  SystemPackageInstaller none(platform::real_file_system(), {std::nullopt, "", dir.path()});
  EXPECT_FALSE(none.install(std::vector<std::uint8_t>{1, 2}, "p.deb"));
  // Here a command is set but cannot be started, which happens after the package was stored, so
  // the installer has to clean up.
  SystemPackageInstaller missing(platform::real_file_system(), {std::nullopt, (dir / "no-such-program").string(), dir.path()});
  EXPECT_FALSE(missing.install(std::vector<std::uint8_t>{1, 2}, "p.deb"));
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the package is removed when the command cannot start";
}

}  // namespace
}  // namespace tovren::update
