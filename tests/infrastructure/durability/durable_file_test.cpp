// Durable writes on real files in a temporary folder, with faults injected
// through the file-system double: a write interrupted anywhere before its
// rename leaves the old file intact and no temporary file, a crash right
// before the rename leaves the old file intact, folder flushes run in order,
// and a denied folder flush becomes one notice.
#include "infrastructure/durability/durable_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/durability/file_copy.h"
#include "infrastructure/durability/file_name_timestamp.h"
#include "temp_dir.h"
#include "test_inspector.h"

namespace tovren::durability {
namespace {

namespace fs = std::filesystem;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;
using tovren::testing::TempDir;

// The vector holds exactly the characters of the text and no terminating NUL, so a file written
// from it is as long as the text.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_text(const fs::path& path) { return tovren::testing::whole_file_text(path); }

// Goes around fs_, so a file prepared here adds no call to its journal and meets no armed fault.
// The temporary stream closes the file at the end of the statement, so the text is on hand for the
// next line. An existing file is truncated first.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory iterator gives its entries in no fixed order, so the names are sorted to make
// comparisons and indexes stable.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a new object of this class, so faults, journal entries, files and notices never
// pass from one test to the next.
class DurableFileTest : public ::testing::Test {
 protected:
  // Calls reach real files: the tests read back through the ordinary file system what was written
  // through this double.
  FaultFileSystem fs_;
  TempDir dir_;
  // Collects over all calls of one test, which is what lets a test see that a repeated notice is
  // not added twice.
  NoticeList notices_;
};

TEST_F(DurableFileTest, WritesReplacesAndLeavesOnlyTheTarget) {
  const fs::path target = dir_ / "record.anchor";
  ASSERT_TRUE(write_file_durably(fs_, target, bytes_of("first"), notices_));
  // The target exists by now, so this call takes the replacing path, where the first one created
  // the file.
  ASSERT_TRUE(write_file_durably(fs_, target, bytes_of("second, longer"), notices_));
  EXPECT_EQ(read_text(target), "second, longer");
  // The whole folder is compared, so a temporary file left behind by either write would show up as
  // a second name.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"record.anchor"});
  EXPECT_TRUE(notices_.empty());

  // The temporary name is the target's name, ".tmp-" and 16 lower-case hex digits.
  const auto journal = fs_.journal();
  // Finds the create call of the first write. The iterator points into the local `journal`, which
  // has to live as long as `created` is used.
  const auto created = std::find_if(journal.begin(), journal.end(),
                                    [](const auto& call) { return call.op == FsOp::kCreateNewFile; });
  ASSERT_NE(created, journal.end());
  const std::string name = created->path.filename().string();
  // "record.anchor" has 13 characters and ".tmp-" has 5, so the digits start at offset 18 and the
  // whole name has 34 characters. The 18 in the search below is this same prefix length and
  // changes with the target's name.
  ASSERT_EQ(name.size(), std::string("record.anchor.tmp-").size() + 16);
  EXPECT_EQ(name.rfind("record.anchor.tmp-", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 18), std::string::npos);
}

// Every step up to and including the rename is made to fail once. A folder flush is not among the
// cases, because by then the rename has already replaced the old content.
TEST_F(DurableFileTest, AnInterruptedWriteLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing and get the double
    // as their argument.
    void (*arm)(FaultFileSystem&);
  };
  // The cases follow the order of the steps. The second fsync case also shows that a write flushes
  // its file twice: with a single flush the fault would never fire, the write would succeed and
  // the case would fail.
  const Case cases[] = {
      {"create fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kCreateNewFile, 1); }},
      {"disk full mid-file", [](FaultFileSystem& f) { f.fail_writes_after(3, ENOSPC); }},
      {"write fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kWrite, 1); }},
      {"first fsync fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kSyncFile, 1); }},
      {"close fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kCloseFile, 1); }},
      {"second fsync fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kSyncFile, 2); }},
      {"rename fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kRenameReplace, 1); }},
  };
  const fs::path target = dir_ / "workspace.keymeta";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old content back for each case, so no case depends on how the one before it ended.
    write_text(target, "old content");
    c.arm(fs_);
    auto written = write_file_durably(fs_, target, bytes_of("new content that is longer"), notices_);
    // The cases share one double, so a fault that stayed armed could strike in the next case at a
    // step that case does not mean to test.
    fs_.clear_faults();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), R5Error::R5DurableIoFailed);
    EXPECT_EQ(read_text(target), "old content");
    // Catches a temporary file that the failure path forgot to remove, whatever its random digits
    // are.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"workspace.keymeta"});
  }
}

TEST_F(DurableFileTest, ShortAndInterruptedWritesAreCompleted) {
  // With at most 3 bytes taken per call, the 24-byte payload needs at least eight successful
  // writes. The second call also fails with EINTR, which has to be retried and not reported.
  fs_.limit_write_size(3);
  fs_.fail_nth(FsOp::kWrite, 2, EINTR);
  const fs::path target = dir_ / "out.bin";
  ASSERT_TRUE(write_file_durably(fs_, target, bytes_of("a payload of some length"), notices_));
  // A wrong position after the retry would drop or repeat a piece, and the full comparison would
  // show it.
  EXPECT_EQ(read_text(target), "a payload of some length");
}

// A file system that ends the process the moment a rename is asked for: the
// state a power cut leaves between the flushed temporary file and the rename.
class CrashBeforeRename final : public platform::FileSystem {
 public:
  // Keeps a reference and does not own the inner file system, which must outlive this object.
  explicit CrashBeforeRename(platform::FileSystem& inner) : inner_(inner) {}
  platform::Result<std::unique_ptr<platform::WritableFile>> create_new_file(const fs::path& p) override {
    return inner_.create_new_file(p);
  }
  platform::Result<std::vector<std::uint8_t>> read_file(const fs::path& p, std::size_t max) override {
    return inner_.read_file(p, max);
  }
  platform::Status sync_file(const fs::path& p) override { return inner_.sync_file(p); }
  platform::Status sync_directory(const fs::path& p) override { return inner_.sync_directory(p); }
  // _Exit runs no destructors and no exit handlers, so no cleanup code gets the chance to remove
  // the temporary file. Status 7 tells this end apart from the 0 used when the write returns.
  platform::Status rename_replace(const fs::path&, const fs::path&) override { std::_Exit(7); }
  // Ends the process in the same way, so the crash comes at the rename whichever of the two kinds
  // is asked for.
  platform::Status rename_no_replace(const fs::path&, const fs::path&) override { std::_Exit(7); }
  platform::Status remove_file(const fs::path& p) override { return inner_.remove_file(p); }
  platform::Status create_directory(const fs::path& p) override { return inner_.create_directory(p); }
  platform::Status remove_directory(const fs::path& p) override { return inner_.remove_directory(p); }
  platform::Status remove_tree(const fs::path& p) override { return inner_.remove_tree(p); }
  platform::Result<platform::FileLock> lock_file(const fs::path& p) override { return inner_.lock_file(p); }

 private:
  platform::FileSystem& inner_;
};

TEST_F(DurableFileTest, ACrashBeforeTheRenameLeavesTheOldFileIntact) {
  const fs::path target = dir_ / "id.anchor";
  write_text(target, "old anchor");
  // The statement runs in a child process. What it does to the files stays visible to the checks
  // below, while changes to its memory are lost, so it makes its own notice list. The empty
  // pattern accepts any error output.
  EXPECT_EXIT(
      {
        CrashBeforeRename crashing(platform::real_file_system());
        NoticeList notices;
        (void)write_file_durably(crashing, target, bytes_of("new anchor bytes"), notices);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(read_text(target), "old anchor");
  // The flushed temporary file is what the crash left beside it, complete.
  const auto names = names_in(dir_.path());
  // Stops the test if there is no second name, since names[1] is read below.
  ASSERT_EQ(names.size(), 2u);
  // A name sorts before a longer name that begins with it, so the target comes first and the
  // temporary file second.
  EXPECT_EQ(names[0], "id.anchor");
  EXPECT_EQ(names[1].rfind("id.anchor.tmp-", 0), 0u);
  EXPECT_EQ(read_text(dir_ / names[1]), "new anchor bytes");
}

TEST_F(DurableFileTest, TargetsWithoutFolderOrNameFailBeforeAnythingIsCreated) {
  // The root and the path with a trailing slash have an empty file name, the bare name has an
  // empty parent path, and the second target lies in a folder that does not exist.
  for (const fs::path& target : {fs::path("/"), dir_ / "missing-folder" / "file", fs::path("bare-name"),
                                dir_ / "trailing/"}) {
    SCOPED_TRACE(target.string());
    auto written = write_file_durably(fs_, target, bytes_of("x"), notices_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), R5Error::R5DurableIoFailed);
  }
  // Also shows that a missing parent folder is not created on demand.
  EXPECT_TRUE(names_in(dir_.path()).empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
}

// The folders and files are set up without fs_, so its journal holds just the calls made by the
// two renames.
TEST_F(DurableFileTest, FolderFlushesFollowTheRenameTargetFirst) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  write_text(dir_ / "a" / "one", "1");
  write_text(dir_ / "a" / "two", "2");

  ASSERT_TRUE(rename_durably(fs_, dir_ / "a" / "one", dir_ / "a" / "uno", notices_));
  // Moving between folders changes both of them, so both are flushed. With the target folder
  // first, the new name is made durable before the loss of the old one is flushed.
  ASSERT_TRUE(rename_durably(fs_, dir_ / "a" / "two", dir_ / "b" / "two", notices_));
  // Each call is cut down to its operation and path, which makes the journal comparable with a
  // plain list. A rename shows up under its source path.
  std::vector<std::pair<FsOp, fs::path>> seen;
  for (const auto& call : fs_.journal()) seen.emplace_back(call.op, call.path);
  // Three calls belong to the rename within "a" and four to the move from "a" to "b". In both, the
  // file itself is flushed before its name changes.
  const std::vector<std::pair<FsOp, fs::path>> expected = {
      {FsOp::kSyncFile, dir_ / "a" / "one"},      {FsOp::kRenameReplace, dir_ / "a" / "one"},
      {FsOp::kSyncDirectory, dir_ / "a"},         {FsOp::kSyncFile, dir_ / "a" / "two"},
      {FsOp::kRenameReplace, dir_ / "a" / "two"}, {FsOp::kSyncDirectory, dir_ / "b"},
      {FsOp::kSyncDirectory, dir_ / "a"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(read_text(dir_ / "b" / "two"), "2");
}

TEST_F(DurableFileTest, DeniedFolderFlushesBecomeOneNotice) {
  fs::create_directory(dir_ / "a");
  write_text(dir_ / "src", "s");
  // EACCES on a folder flush counts as a skipped flush, so the three calls below still succeed.
  fs_.fail_always(FsOp::kSyncDirectory, EACCES);
  ASSERT_TRUE(write_file_durably(fs_, dir_ / "x", bytes_of("x"), notices_));
  ASSERT_TRUE(rename_durably(fs_, dir_ / "src", dir_ / "a" / "src", notices_));  // two denied flushes
  ASSERT_TRUE(create_dir_durably(fs_, dir_ / "c", notices_));
  // The three calls meet several denied flushes, yet the list must hold exactly one entry.
  EXPECT_EQ(notices_, (NoticeList{{kParentFlushAccessDenied, kNoticeSkippedFlush}}));

  fs_.clear_faults();
  // Any tolerance is for the denial and not for folder flushes as such: with EIO the same
  // operation is an error.
  fs_.fail_always(FsOp::kSyncDirectory, EIO);
  auto flushed = flush_directory(fs_, dir_.path(), notices_);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), R5Error::R5DurableIoFailed);
}

// The second push repeats both code and level and is dropped. The third has the same code at
// another level and is kept, so three pushes leave two entries in the order of their arrival.
TEST(StartupNoticeTest, PushNoticeOnceKeysOnCodeAndLevel) {
  NoticeList notices;
  push_notice_once(notices, "R5_ROTATION_FINALIZED", kNoticeCompleted);
  push_notice_once(notices, "R5_ROTATION_FINALIZED", kNoticeCompleted);
  push_notice_once(notices, "R5_ROTATION_FINALIZED", kNoticeProblem);
  EXPECT_EQ(notices, (NoticeList{{"R5_ROTATION_FINALIZED", kNoticeCompleted},
                                 {"R5_ROTATION_FINALIZED", kNoticeProblem}}));
}

TEST_F(DurableFileTest, CreateDirDurablyAcceptsAFolderAndRefusesAFileOrLink) {
  ASSERT_TRUE(create_dir_durably(fs_, dir_ / "anchors", notices_));
  EXPECT_TRUE(fs::is_directory(dir_ / "anchors"));
  EXPECT_TRUE(create_dir_durably(fs_, dir_ / "anchors", notices_));  // existing plain folder passes
  write_text(dir_ / "file", "f");
  // The link leads to a real folder, so a check that followed links would accept it. The refusal
  // shows that the link itself is looked at.
  fs::create_directory_symlink(dir_ / "anchors", dir_ / "link");
  for (const char* name : {"file", "link"}) {
    auto made = create_dir_durably(fs_, dir_ / name, notices_);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error(), R5Error::R5DurableIoFailed);
  }
  // One level is created at a time: a missing parent is an error.
  EXPECT_FALSE(create_dir_durably(fs_, dir_ / "no" / "parent", notices_));
}

TEST_F(DurableFileTest, CopyFileDurablyCopiesOntoANewNameOnly) {
  const auto inspect = testing::test_inspector();
  std::string big(200000, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values, zero and line ends included, before
  // it repeats. A copy that treated the data as text would change it.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text(dir_ / "source.db", big);
  ASSERT_TRUE(copy_file_durably(fs_, dir_.path(), dir_ / "source.db", dir_.path(), dir_ / "copy.db",
                                notices_, inspect));
  EXPECT_EQ(read_text(dir_ / "copy.db"), big);
  auto digest = file_sha256(dir_.path(), dir_ / "copy.db", inspect);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256(big));

  write_text(dir_ / "taken.db", "keep me");
  auto copied = copy_file_durably(fs_, dir_.path(), dir_ / "source.db", dir_.path(), dir_ / "taken.db",
                                  notices_, inspect);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), R5Error::RecoveryCopyFailed);
  // The cleanup after a failed copy must not delete a target that the copy did not create.
  EXPECT_EQ(read_text(dir_ / "taken.db"), "keep me");

  // Here the copy has created its target before the writes start to fail, so the partial file is
  // its own and has to be gone afterwards.
  fs_.fail_writes_after(1000, ENOSPC);
  copied = copy_file_durably(fs_, dir_.path(), dir_ / "source.db", dir_.path(), dir_ / "full.db", notices_,
                             inspect);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), R5Error::RecoveryCopyFailed);
  EXPECT_FALSE(fs::exists(dir_ / "full.db"));

  // The inspector's refusal comes back with its own code and is not turned into a general read or
  // copy error.
  auto refused = file_sha256(dir_.path(), dir_ / "copy.db", testing::test_inspector(R5Error::WorkspaceTampered));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R5Error::WorkspaceTampered);
}

// The copy with some of its pieces replaced: inside the source, at its end
// and past it (the gap zero-filled); patches out of order are refused.
TEST_F(DurableFileTest, CopyFilePatchedDurablyReplacesThePiecesItIsGiven) {
  const auto inspect = testing::test_inspector();
  // 150000 bytes are two stretches of 65536 and a rest of 18928, so the patches can fall in
  // different stretches and across a border between them.
  std::string source(150000, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 13);
  write_text(dir_ / "source.db", source);
  const std::vector<std::uint8_t> a(4096, 0xaa), b(4096, 0xbb), small(100, 0xcc);
  struct Case {
    std::string name;
    std::vector<CopyPatch> patches;
    // No accepted case has an empty result, which leaves the empty string free to mark a refusal.
    std::string expected;  // empty: refused
  };
  // Builds the expected content independently of the copy. The text is taken by value, so `source`
  // stays unchanged. A patch beyond the end first extends the text with zeros: 4096 bytes at
  // 200000 give 204096 bytes, with zeros from 150000 up to the patch.
  auto with = [&](std::string text, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (text.size() < at + bytes.size()) text.resize(at + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
    return text;
  };
  // The small patch at 65486 ends at 65586, 50 bytes on either side of 65536. The one at 149960
  // runs 60 bytes past the end and so lengthens the file. In the overlapping case the first patch
  // ends at 8192, after the second one starts at 8000.
  const std::vector<Case> cases = {
      {"none", {}, source},
      {"first page", {{0, a}}, with(source, 0, a)},
      {"pages across a piece", {{4096, a}, {65536 - 50, small}, {65536 * 2, b}},
       with(with(with(source, 4096, a), 65536 - 50, small), 65536 * 2, b)},
      {"the last bytes", {{source.size() - 40, small}}, with(source, source.size() - 40, small)},
      {"past the end", {{4096, a}, {200000, b}}, with(with(source, 4096, a), 200000, b)},
      {"out of order", {{8192, a}, {4096, b}}, ""},
      {"overlapping", {{4096, a}, {8000, b}}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own target, so a file from an earlier case can neither block a copy nor
    // upset the check that a refused copy leaves nothing.
    const fs::path target = dir_ / ("patched-" + std::to_string(n++) + ".db");
    auto copied = copy_file_patched_durably(fs_, dir_.path(), dir_ / "source.db", c.patches, dir_.path(), target,
                                            notices_, inspect);
    if (c.expected.empty()) {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), R5Error::RecoveryCopyFailed);
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    ASSERT_TRUE(copied);
    // The digest covers the source without the patches, so it is the same in every accepted case
    // and is not the digest of the target.
    EXPECT_EQ(*copied, sha256(source));  // the source as it was read
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 150000 bytes or more.
    EXPECT_TRUE(read_text(target) == c.expected);
  }
}

}  // namespace
}  // namespace tovren::durability

namespace tovren::durability {
namespace {

// Checks the shape and not the time itself: 19 characters as in 2026-12-15T20:46:44, with no
// fraction and no offset.
TEST(FileNameTimestampTest, IsTheTimestampTextCutToTheSecond) {
  auto text = file_name_timestamp();
  ASSERT_TRUE(text);
  // Has to stop the test on a wrong length, because the positions below are fixed.
  ASSERT_EQ(text->size(), 19u);
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    switch (i) {
      case 4: case 7: EXPECT_EQ(c, '-'); break;
      case 10: EXPECT_EQ(c, 'T'); break;
      case 13: case 16: EXPECT_EQ(c, ':'); break;
      default: EXPECT_TRUE(c >= '0' && c <= '9') << *text;
    }
  }
}

}  // namespace
}  // namespace tovren::durability
