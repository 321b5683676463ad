// Owner-only folders and files of the program's own: which modes are put back
// to 0700 / 0600 and which are left as they are and reported, that a link is
// never followed or changed, and the walk of a tree as a copy leaves it.
#include "platform/owner_only.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_status.h"
#include "temp_dir.h"

namespace tovren::platform {
namespace {

namespace fs = std::filesystem;
using V = OwnerOnlyVerdict;

unsigned mode_of(const fs::path& path) { return status_no_follow(path)->permissions; }

void set_mode(const fs::path& path, unsigned mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

fs::path new_file(const fs::path& path, unsigned mode) {
  std::ofstream(path) << "x";
  set_mode(path, mode);
  return path;
}

fs::path new_folder(const fs::path& path, unsigned mode) {
  fs::create_directory(path);
  set_mode(path, mode);
  return path;
}

// The walk's answer; a failure to walk fails the test.
std::optional<OwnerOnlyRefusal> walked(const fs::path& root) {
  auto result = keep_tree_owner_only(root);
  EXPECT_TRUE(result.has_value()) << root;
  return result ? *result : std::nullopt;
}

TEST(OwnerOnly, ModesNobodyElseCouldWriteThroughAreTakenAwayOthersAreLeftAndReported) {
  testing::TempDir dir;
  const struct {
    unsigned mode;
    V verdict;
    unsigned after;
  } folders[] = {
      {0700, V::kOwnerOnly, 0700},        {0755, V::kMadeOwnerOnly, 0700},    {0750, V::kMadeOwnerOnly, 0700},
      {0711, V::kMadeOwnerOnly, 0700},    {0500, V::kMadeOwnerOnly, 0700},    {02700, V::kMadeOwnerOnly, 0700},
      {0775, V::kWritableByOthers, 0775}, {0777, V::kWritableByOthers, 0777}, {0720, V::kWritableByOthers, 0720},
      {0702, V::kWritableByOthers, 0702}, {01777, V::kWritableByOthers, 01777},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE("folder " + std::to_string(c.mode));
    const fs::path folder = new_folder(dir / ("folder-" + std::to_string(c.mode)), c.mode);
    EXPECT_EQ(keep_folder_owner_only(folder), c.verdict);
    EXPECT_EQ(mode_of(folder), c.after);
    EXPECT_EQ(keep_file_owner_only(folder), V::kNotOfItsKind);
  }
  const struct {
    unsigned mode;
    V verdict;
    unsigned after;
  } files[] = {
      {0600, V::kOwnerOnly, 0600},        {0644, V::kMadeOwnerOnly, 0600},    {0640, V::kMadeOwnerOnly, 0600},
      {0400, V::kMadeOwnerOnly, 0600},    {0755, V::kMadeOwnerOnly, 0600},    {0666, V::kWritableByOthers, 0666},
      {0620, V::kWritableByOthers, 0620}, {0602, V::kWritableByOthers, 0602},
  };
  for (const auto& c : files) {
    SCOPED_TRACE("file " + std::to_string(c.mode));
    const fs::path file = new_file(dir / ("file-" + std::to_string(c.mode)), c.mode);
    EXPECT_EQ(keep_file_owner_only(file), c.verdict);
    EXPECT_EQ(mode_of(file), c.after);
    EXPECT_EQ(keep_folder_owner_only(file), V::kNotOfItsKind);
  }
  EXPECT_EQ(keep_folder_owner_only(dir / "missing").error().kind, PlatformErrorKind::kNotFound);
}

TEST(OwnerOnly, ALinkIsToldAsALinkAndWhatItPointsToIsNotChanged) {
  testing::TempDir dir;
  const fs::path target_folder = new_folder(dir / "elsewhere", 0755);
  const fs::path target_file = new_file(dir / "elsewhere.txt", 0644);
  fs::create_directory_symlink(target_folder, dir / "folder-link");
  fs::create_symlink(target_file, dir / "file-link");
  EXPECT_EQ(keep_folder_owner_only(dir / "folder-link"), V::kLink);
  EXPECT_EQ(keep_file_owner_only(dir / "file-link"), V::kLink);
  EXPECT_EQ(keep_product_folder_usable(dir / "folder-link"), V::kLink);
  EXPECT_EQ(mode_of(target_folder), 0755u);
  EXPECT_EQ(mode_of(target_file), 0644u);
}

TEST(OwnerOnly, AnotherUsersFolderOrFileIsLeftAndReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testing::TempDir dir;
  const fs::path folder = new_folder(dir / "theirs", 0755);
  const fs::path file = new_file(dir / "theirs.txt", 0644);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(keep_folder_owner_only(folder), V::kOwnedByAnotherUser);
  EXPECT_EQ(keep_file_owner_only(file), V::kOwnedByAnotherUser);
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(file), 0644u);
}

// A product folder as "cp -r" or an archive tool leaves it: every folder 0755
// and every file 0644, a link to a folder elsewhere beside them.
TEST(OwnerOnly, TheWalkMakesWhatACopiedFolderHoldsOwnerOnlyAndStopsAtTheFirstFolderOthersMayWriteTo) {
  testing::TempDir dir;
  const fs::path root = new_folder(dir / "Tovren", 0755);
  const fs::path anchors = new_folder(root / "anchors", 0755);
  const fs::path id = new_folder(anchors / "0123", 0755);
  const fs::path anchor = new_file(id / "0123.anchor", 0644);
  const fs::path staging = new_folder(root / "staging", 0750);
  const fs::path lock = new_file(staging / "cleanup.lock", 0644);
  const fs::path unreadable = new_folder(root / "unreadable", 0300);
  const fs::path inside = new_file(unreadable / "inside", 0644);
  const fs::path elsewhere = new_folder(dir / "elsewhere", 0755);
  const fs::path elsewhere_file = new_file(elsewhere / "file", 0644);
  fs::create_directory_symlink(elsewhere, root / "link");

  EXPECT_EQ(walked(root), std::nullopt);
  for (const fs::path& folder : {anchors, id, staging, unreadable}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const fs::path& file : {anchor, lock, inside}) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_EQ(mode_of(elsewhere_file), 0644u);
  // The root itself is its caller's: only what it holds is made owner-only.
  EXPECT_EQ(mode_of(root), 0755u);

  // A folder others may write to is named and not entered.
  set_mode(id, 0777);
  set_mode(anchor, 0644);
  EXPECT_EQ(walked(root), (OwnerOnlyRefusal{id, V::kWritableByOthers}));
  EXPECT_EQ(mode_of(id), 0777u);
  EXPECT_EQ(mode_of(anchor), 0644u);

  // A file others may write to names the folder that holds it.
  set_mode(id, 0700);
  set_mode(anchor, 0666);
  EXPECT_EQ(walked(root), (OwnerOnlyRefusal{id, V::kWritableByOthers}));

  // No tree yet, or a link where it would be: nothing to do.
  EXPECT_EQ(walked(dir / "missing"), std::nullopt);
  EXPECT_EQ(walked(root / "link"), std::nullopt);
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

}  // namespace
}  // namespace tovren::platform
