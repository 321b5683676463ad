// The real file system on real files: modes whatever the umask, links refused
// where they must be, renames with and without replace, names in an open
// folder, identity and link counts, listing, and tree removal that never
// follows a link.
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_contents.h"
#include "platform/directory_listing.h"
#include "platform/durable_files.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "temp_dir.h"

namespace tovren::platform {
namespace {

namespace fs = std::filesystem;

// Goes through the standard library, so it follows links, truncates an existing file and takes the
// mode the umask leaves. Tests that depend on a mode set it with chmod afterwards.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) { return tovren::testing::whole_file_text(path); }

std::vector<std::uint8_t> bytes_from(std::string_view text) { return {text.begin(), text.end()}; }

// The umask belongs to the whole process, so a changed one would leak into later tests. The
// destructor puts the old mask back even when a failed ASSERT returns early, and copying is
// deleted because a second destructor would restore the mask again at another time.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs_ = real_file_system();
  testing::TempDir dir_;
};

TEST_F(FileSystemTest, NewFilesAndFoldersAreOwnerOnlyWhateverTheUmask) {
  int round = 0;
  // Mask 0 takes no bits away, so a mode asked for too widely would show. Mask 0777 takes all of
  // them away: a file created with 0600 would end up as 0, so the expected 0600 needs the mode to
  // be set again after creation.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    ScopedUmask umask(mask);
    const fs::path file = dir_ / ("file-" + std::to_string(round));
    const fs::path folder = dir_ / ("folder-" + std::to_string(round));
    ++round;
    ASSERT_TRUE(write_new_file_durably(fs_, file, bytes_from("x")));
    ASSERT_TRUE(fs_.create_directory(folder));
    // The modes are read while the mask is still in force; it is restored at the end of each
    // round.
    auto file_status = status_no_follow(file);
    auto folder_status = status_no_follow(folder);
    ASSERT_TRUE(file_status && folder_status);
    EXPECT_EQ(file_status->permissions, 0600u) << "umask " << mask;
    EXPECT_EQ(folder_status->permissions, 0700u) << "umask " << mask;
    EXPECT_TRUE(is_owner_only(*file_status));
    EXPECT_TRUE(is_owner_only(*folder_status));
  }
}

TEST_F(FileSystemTest, OwnerOnlyCheckAndRepair) {
  const fs::path file = dir_ / "shared";
  write_text(file, "x");
  // One group read bit is enough to fail the owner-only check.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  auto before = status_no_follow(file);
  ASSERT_TRUE(before);
  EXPECT_FALSE(is_owner_only(*before));
  ASSERT_TRUE(make_owner_only(file));
  EXPECT_EQ(status_no_follow(file)->permissions, 0600u);

  const fs::path folder = dir_ / "open-folder";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The same call must pick the mode by type: a folder keeps its search bit and becomes 0700,
  // where the file above became 0600.
  ASSERT_TRUE(make_owner_only(folder));
  EXPECT_EQ(status_no_follow(folder)->permissions, 0700u);

  FileStatus foreign = *status_no_follow(file);
  // Only the copied status is changed, so no root rights are needed. Its mode is still 0600, which
  // leaves the owner as the one reason for the refusal.
  foreign.owner_uid += 1;
  EXPECT_FALSE(is_owner_only(foreign));
}

TEST_F(FileSystemTest, LinksAreRefusedWhereverAPathIsOpened) {
  const fs::path target_file = dir_ / "target.txt";
  const fs::path target_folder = dir_ / "target-folder";
  write_text(target_file, "secret");
  fs::create_directory(target_folder);
  const fs::path file_link = dir_ / "file-link";
  const fs::path folder_link = dir_ / "folder-link";
  const fs::path dangling = dir_ / "dangling";
  fs::create_symlink(target_file, file_link);
  fs::create_directory_symlink(target_folder, folder_link);
  // The target does not exist, so an open that followed this link while creating would make a file
  // named "nowhere".
  fs::create_symlink(dir_ / "nowhere", dangling);

  EXPECT_EQ(status_no_follow(file_link)->type, FileType::kSymlink);
  EXPECT_FALSE(is_owner_only(*status_no_follow(file_link)));
  // Creating a new file reports kExists rather than kIsLink, since any existing name, link or not,
  // is in the way. The calls that open an existing file report kIsLink.
  EXPECT_EQ(fs_.create_new_file(file_link).error().kind, PlatformErrorKind::kExists);
  EXPECT_EQ(fs_.create_new_file(dangling).error().kind, PlatformErrorKind::kExists);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(fs_.read_file(file_link, 100).error().kind, PlatformErrorKind::kIsLink);
  EXPECT_EQ(ReadOnlyFile::open(file_link).error().kind, PlatformErrorKind::kIsLink);
  EXPECT_EQ(fs_.sync_file(file_link).error().kind, PlatformErrorKind::kIsLink);
  EXPECT_EQ(fs_.lock_file(file_link).error().kind, PlatformErrorKind::kIsLink);
  EXPECT_EQ(fs_.lock_file(dangling).error().kind, PlatformErrorKind::kIsLink);
  EXPECT_EQ(make_owner_only(file_link).error().kind, PlatformErrorKind::kIsLink);
  // For folders just the failure is checked, not its kind.
  EXPECT_FALSE(fs_.sync_directory(folder_link));
  EXPECT_FALSE(list_directory(folder_link));
  EXPECT_EQ(read_text(target_file), "secret");

  // Removing a link removes the name only.
  ASSERT_TRUE(fs_.remove_file(file_link));
  EXPECT_TRUE(fs::exists(target_file));
}

TEST_F(FileSystemTest, ANewFileIsReadBackThroughItsOwnDescriptor) {
  // The name is replaced by another file after the write: reads through the
  // descriptor still see the bytes written, not the file now at that name.
  const fs::path file = dir_ / "book.bin";
  // The handle stays open while the name is removed and reused; the removed file lives on until
  // its last descriptor is closed.
  auto created = fs_.create_new_file(file);
  ASSERT_TRUE(created);
  ASSERT_TRUE(write_all(**created, bytes_from("hello world")));
  ASSERT_TRUE(fs_.remove_file(file));
  write_text(file, "swapped");

  std::vector<std::uint8_t> out(32);
  // The text has 11 bytes, so a read at offset 6 returns 5, although the buffer has room for 32.
  auto n = (*created)->read_at(6, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n)), bytes_from("world"));
  // Offset 11 is exactly the end: this gives zero bytes, not an error.
  EXPECT_EQ((*created)->read_at(11, out), std::size_t{0});
  ASSERT_TRUE((*created)->close());
  // After close the object still exists, and a read must answer EBADF instead of reaching a
  // descriptor number that may have been reused.
  EXPECT_EQ((*created)->read_at(0, out).error().error_number, EBADF);
}

TEST_F(FileSystemTest, CreateNewRefusesAnExistingNameAndReadHonoursTheCap) {
  const fs::path file = dir_ / "data.bin";
  ASSERT_TRUE(write_new_file_durably(fs_, file, bytes_from("hello world")));
  EXPECT_EQ(fs_.create_new_file(file).error().kind, PlatformErrorKind::kExists);
  EXPECT_EQ(read_text(file), "hello world");

  // The cap is inclusive: 11 bytes pass a cap of 11, while a cap of 10 gives an error and not the
  // first 10 bytes.
  EXPECT_EQ(fs_.read_file(file, 11), bytes_from("hello world"));
  EXPECT_EQ(fs_.read_file(file, 10).error().kind, PlatformErrorKind::kTooLarge);
  EXPECT_EQ(fs_.read_file(dir_ / "missing", 10).error().kind, PlatformErrorKind::kNotFound);

  ASSERT_TRUE(write_new_file_durably(fs_, dir_ / "empty", {}));
  // With a cap of 0 an empty file is still within the limit, and its result is an empty vector
  // rather than an error.
  EXPECT_EQ(fs_.read_file(dir_ / "empty", 0), std::vector<std::uint8_t>{});

  auto opened = ReadOnlyFile::open(file);
  ASSERT_TRUE(opened);
  std::array<std::uint8_t, 8> tail{};
  EXPECT_EQ(opened->read_at(6, tail), 5u);  // stops at the end of the file
  EXPECT_EQ(std::string(tail.begin(), tail.begin() + 5), "world");
}

TEST_F(FileSystemTest, RenameWithoutReplaceKeepsBothFilesWhenTheTargetExists) {
  const fs::path source = dir_ / "source";
  const fs::path target = dir_ / "target";
  write_text(source, "new");
  write_text(target, "old");
  // The unary plus turns each lambda into a plain function pointer. Both then have one type, which
  // the braced list needs, and the native rename and the link-based one run through the same
  // checks.
  for (auto rename : {+[](FileSystem& f, const fs::path& a, const fs::path& b) { return f.rename_no_replace(a, b); },
                      +[](FileSystem&, const fs::path& a, const fs::path& b) { return rename_no_replace_by_link(a, b); }}) {
    // A refusal must leave both names and contents as they were, so the second round starts from
    // the same two files as the first.
    auto refused = rename(fs_, source, target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PlatformErrorKind::kExists);
    EXPECT_EQ(read_text(source), "new");
    EXPECT_EQ(read_text(target), "old");
  }

  const fs::path free_name = dir_ / "free";
  ASSERT_TRUE(fs_.rename_no_replace(source, free_name));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_text(free_name), "new");
  ASSERT_TRUE(rename_no_replace_by_link(free_name, source));
  EXPECT_FALSE(fs::exists(free_name));
  EXPECT_EQ(read_text(source), "new");
  // A count of 1 shows that the link-based rename also dropped the old name; with both names left
  // it would be 2.
  EXPECT_EQ(status_no_follow(source)->link_count, 1u);

  // A folder moves too, and refuses an existing target the same way.
  fs::create_directory(dir_ / "folder-a");
  fs::create_directory(dir_ / "folder-b");
  // Both folders are empty on purpose: a plain POSIX rename would replace an empty target folder,
  // so this refusal shows that the no-replace rule holds for folders as well.
  EXPECT_EQ(fs_.rename_no_replace(dir_ / "folder-a", dir_ / "folder-b").error().kind, PlatformErrorKind::kExists);
  ASSERT_TRUE(fs_.rename_no_replace(dir_ / "folder-a", dir_ / "folder-c"));
}

TEST_F(FileSystemTest, RenameWithReplaceReplacesInOneStep) {
  write_text(dir_ / "source", "new");
  write_text(dir_ / "target", "old");
  // Taken before the rename. Finding the same identity at the target afterwards shows that the
  // file itself moved, and that its bytes were not copied into the old target.
  auto identity = status_no_follow(dir_ / "source")->identity;
  auto report = rename_replace_synced(fs_, dir_ / "source", dir_ / "target");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->access_denied, 0u);
  EXPECT_FALSE(fs::exists(dir_ / "source"));
  EXPECT_EQ(read_text(dir_ / "target"), "new");
  EXPECT_EQ(status_no_follow(dir_ / "target")->identity, identity);
}

// Names in an open folder stay in that folder when its path is moved away
// and another folder put in its place; they are single components.
TEST_F(FileSystemTest, AnOpenFolderWorksOnItsOwnNamesWhateverItsPathBecomes) {
  const fs::path path = dir_ / "chosen";
  fs::create_directory(path);
  write_text(path / "a", "ours");
  // The folder has to be opened before its path is moved away; everything done through the handle
  // below must then land in "moved", not in the new folder at the old path.
  auto folder = fs_.open_folder(path);
  ASSERT_TRUE(folder);
  // Both files are named "a", so the identity noted here is what tells them apart after the swap.
  const FileIdentity ours = status_no_follow(path / "a")->identity;
  fs::rename(path, dir_ / "moved");
  fs::create_directory(path);
  write_text(path / "a", "another's");

  ASSERT_TRUE((*folder)->status_of("a"));
  EXPECT_EQ((*folder)->status_of("a")->identity, ours);
  EXPECT_EQ((*folder)->status()->identity, status_no_follow(dir_ / "moved")->identity);
  EXPECT_EQ((*folder)->status_of("b").error().kind, PlatformErrorKind::kNotFound);
  // The names go step by step: "a" becomes "b", then "c" is refused at "b" without replace and
  // takes it with replace. Removing "b" at the end therefore leaves "moved" empty, while "a" at
  // the old path is untouched.
  ASSERT_TRUE((*folder)->rename_no_replace("a", "b"));
  write_text(dir_ / "moved" / "c", "c");
  EXPECT_EQ((*folder)->rename_no_replace("c", "b").error().kind, PlatformErrorKind::kExists);
  ASSERT_TRUE((*folder)->rename_replace("c", "b"));
  EXPECT_EQ(read_text(dir_ / "moved" / "b"), "c");
  ASSERT_TRUE((*folder)->remove_file("b"));
  EXPECT_TRUE((*folder)->sync());
  EXPECT_TRUE(fs::is_empty(dir_ / "moved"));
  EXPECT_EQ(read_text(path / "a"), "another's");

  // None of these is the name of an entry inside the folder: they are empty, mean the folder
  // itself or its parent, or reach through a subfolder. Each is refused with EINVAL for looking up
  // and for removing.
  for (std::string_view name : {"", ".", "..", "x/y"}) {
    EXPECT_EQ((*folder)->status_of(name).error().error_number, EINVAL) << name;
    EXPECT_EQ((*folder)->remove_file(name).error().error_number, EINVAL) << name;
  }
  // A link found at a name is the link itself.
  fs::create_symlink(path / "a", dir_ / "moved" / "link");
  EXPECT_EQ((*folder)->status_of("link")->type, FileType::kSymlink);
  // Only folders open.
  EXPECT_EQ(fs_.open_folder(path / "a").error().error_number, ENOTDIR);
  EXPECT_EQ(fs_.open_folder(dir_ / "none").error().kind, PlatformErrorKind::kNotFound);
}

// A file made unnamed in a folder has no name until its descriptor gives it
// one; dropped unnamed, it leaves nothing. Names are never replaced by a
// link, and an exchange swaps two names of two folders in one step.
TEST_F(FileSystemTest, AnUnnamedFileIsNamedFromItsDescriptorOrExchanged) {
  const fs::path root = dir_.path();
  auto folder = fs_.open_folder(root);
  ASSERT_TRUE(folder);
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    // The inner scope ends the only handle to this file. The empty listing afterwards shows that
    // neither the file nor a temporary name stayed behind.
    auto dropped = (*folder)->create_unnamed_file();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(write_all(**dropped, bytes_from("gone")));
    EXPECT_EQ((*dropped)->status()->permissions, 0600U);
  }
  EXPECT_EQ(names(), std::vector<std::string>{});

  // This handle is kept open, since the file has no name to be opened by again; the listing must
  // stay empty even after bytes are written.
  auto file = (*folder)->create_unnamed_file();
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_all(**file, bytes_from("ours")));
  EXPECT_EQ(names(), std::vector<std::string>{});
  write_text(root / "taken", "theirs");
  EXPECT_EQ((*folder)->link_file(**file, "taken").error().kind, PlatformErrorKind::kExists);
  EXPECT_EQ(read_text(root / "taken"), "theirs");
  ASSERT_TRUE((*folder)->link_file(**file, "named"));
  EXPECT_EQ(read_text(root / "named"), "ours");
  // Naming makes no copy: the name and the descriptor lead to the same file.
  EXPECT_EQ(status_no_follow(root / "named")->identity, (*file)->status()->identity);
  // The second way, through the descriptor's own entry under /proc.
  ASSERT_TRUE(link_descriptor_through_proc((*file)->descriptor(), (*folder)->descriptor(), "again"));
  EXPECT_EQ(status_no_follow(root / "again")->identity, (*file)->status()->identity);

  // A folder of the program's own, and an exchange between two folders.
  auto own = (*folder)->create_folder("own");
  ASSERT_TRUE(own);
  EXPECT_EQ(status_no_follow(root / "own")->permissions, 0700U);
  EXPECT_EQ((*folder)->create_folder("own").error().kind, PlatformErrorKind::kExists);
  write_text(root / "own" / "inside", "inside");
  // Before the call own/inside holds "inside" and taken holds "theirs"; afterwards the contents
  // are the other way round. Neither name is missing in between, unlike with two renames through a
  // spare name.
  ASSERT_TRUE((*own)->exchange("inside", **folder, "taken"));
  EXPECT_EQ(read_text(root / "taken"), "inside");
  EXPECT_EQ(read_text(root / "own" / "inside"), "theirs");
  // An exchange needs both names to exist, so a missing one is an error and not a one-way move.
  EXPECT_EQ((*own)->exchange("none", **folder, "taken").error().kind, PlatformErrorKind::kNotFound);
  EXPECT_FALSE((*folder)->remove_folder("own"));  // not empty
  // The folder can go only once it is empty, so the file inside is removed first.
  ASSERT_TRUE((*own)->remove_file("inside"));
  ASSERT_TRUE((*folder)->remove_folder("own"));
  EXPECT_FALSE(fs::exists(root / "own"));

  // /proc makes no unnamed files.
  auto proc = fs_.open_folder("/proc/self");
  ASSERT_TRUE(proc);
  EXPECT_FALSE((*proc)->create_unnamed_file());
}

TEST_F(FileSystemTest, IdentityAndLinkCountComeFromTheFile) {
  const fs::path file = dir_ / "one";
  write_text(file, "x");
  fs::create_hard_link(file, dir_ / "two");
  auto one = status_no_follow(file);
  auto two = status_no_follow(dir_ / "two");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->identity, two->identity);
  EXPECT_EQ(one->link_count, 2u);
  auto opened = ReadOnlyFile::open(file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status()->identity, one->identity);
  write_text(dir_ / "three", "x");
  // The contents equal those of "one", so a differing identity shows that it comes from the file
  // and not from its bytes.
  EXPECT_NE(status_no_follow(dir_ / "three")->identity, one->identity);
}

TEST_F(FileSystemTest, ListingAndCanonicalPath) {
  fs::create_directory(dir_ / "sub");
  write_text(dir_ / "file", "x");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  auto listed = list_directory(dir_.path());
  ASSERT_TRUE(listed);
  // The listing order is not relied on: the entries are sorted by name first. The link must keep
  // its own type and not take that of the file it points to.
  std::vector<std::pair<std::string, FileType>> entries;
  for (const auto& e : *listed) entries.emplace_back(e.name, e.type);
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, FileType>> expected = {
      {"file", FileType::kRegular}, {"link", FileType::kSymlink}, {"sub", FileType::kDirectory}};
  EXPECT_EQ(entries, expected);

  // Both "sub/.." and the final link are resolved, which leads to "file". The expected path is
  // made canonical too, as the temporary folder may lie behind a link.
  auto canonical = canonical_path(dir_ / "sub" / ".." / "link");
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, fs::canonical(dir_ / "file"));
  EXPECT_EQ(canonical_path(dir_ / "missing").error().kind, PlatformErrorKind::kNotFound);
}

TEST_F(FileSystemTest, RemoveTreeNeverFollowsLinks) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  write_text(outside / "deep" / "keep.txt", "keep");
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  write_text(tree / "a" / "b" / "c" / "file", "x");
  write_text(tree / "top", "x");
  // This link sits two levels down, so it is met during the descent. Following it would delete
  // keep.txt, which lies outside the tree.
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "deep" / "keep.txt", tree / "file-link");
  ASSERT_EQ(::chmod((tree / "a" / "b").c_str(), 0700), 0);

  ASSERT_TRUE(fs_.remove_tree(tree));
  // symlink_status looks at the name itself, so a link left there would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_text(outside / "deep" / "keep.txt"), "keep");

  // A link given as the tree itself: only the link goes.
  fs::create_directory_symlink(outside, dir_ / "tree-link");
  // The path given is itself a link to a full folder. The call succeeds by removing that one name,
  // and everything under "outside" stays.
  ASSERT_TRUE(fs_.remove_tree(dir_ / "tree-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree-link")));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));

  EXPECT_EQ(fs_.remove_tree(dir_ / "missing").error().kind, PlatformErrorKind::kNotFound);
}

TEST(PlatformError, ErrnoKinds) {
  struct Case {
    int error_number;
    PlatformErrorKind kind;
  };
  // Several numbers share one kind, such as EACCES and EPERM, or ENOSPC and EDQUOT; EIO stands for
  // those without a kind of their own.
  const Case cases[] = {
      {ENOENT, PlatformErrorKind::kNotFound}, {EEXIST, PlatformErrorKind::kExists},
      {EACCES, PlatformErrorKind::kAccessDenied}, {EPERM, PlatformErrorKind::kAccessDenied},
      {EWOULDBLOCK, PlatformErrorKind::kBusy}, {ELOOP, PlatformErrorKind::kIsLink},
      {ENOSPC, PlatformErrorKind::kNoSpace}, {EDQUOT, PlatformErrorKind::kNoSpace},
      {EIO, PlatformErrorKind::kOther},
  };
  for (const Case& c : cases) {
    // The whole error is compared, so the original number must be kept beside the kind: EPERM and
    // EACCES stay distinguishable.
    EXPECT_EQ(error_from_errno(c.error_number), (PlatformError{c.kind, c.error_number})) << c.error_number;
  }
}

}  // namespace
}  // namespace tovren::platform
