// Durable writes and renames under injected faults: a failed write leaves no
// file, short and interrupted writes are completed, folder flushes happen in
// order, and an access-denied folder flush is counted, not failed.
#include "platform/durable_files.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "temp_dir.h"

namespace tovren::platform {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::FsOp;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Each test gets a new fixture, so faults, call counts and folder contents do not pass from one
// test to the next. payload_ is 30 bytes long, which the write-size limits below rely on.
class DurableFilesTest : public ::testing::Test {
 protected:
  FaultFileSystem fs_;
  testing::TempDir dir_;
  const std::vector<std::uint8_t> payload_ = bytes_of("durable payload of some length");
};

TEST_F(DurableFilesTest, AFailedWriteLeavesNoFileBehind) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing and work only on the file
    // system passed in.
    void (*arm)(FaultFileSystem&);
    PlatformErrorKind kind;
  };
  const Case cases[] = {
      {"first fsync fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kSyncFile, 1, EIO); }, PlatformErrorKind::kOther},
      {"disk full mid-file",
       [](FaultFileSystem& f) { f.fail_writes_after(7, ENOSPC); }, PlatformErrorKind::kNoSpace},
      {"write fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kWrite, 1, EIO); }, PlatformErrorKind::kOther},
      {"second write fails after a short one",
       [](FaultFileSystem& f) {
         // The first write takes 4 of the 30 bytes, so the failure meets a file that already has
         // content and must still be removed.
         f.limit_write_size(4);
         f.fail_nth(FsOp::kWrite, 2, ENOSPC);
       },
       PlatformErrorKind::kNoSpace},
      {"close fails", [](FaultFileSystem& f) { f.fail_nth(FsOp::kCloseFile, 1, EIO); }, PlatformErrorKind::kOther},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Faults of the row before must not reach this one, and several rows again name the first call
    // of an operation.
    fs_.clear_faults();
    c.arm(fs_);
    const fs::path target = dir_ / ("file-" + std::to_string(round++) + ".tmp-0011223344556677");
    auto written = write_new_file_durably(fs_, target, payload_);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().kind, c.kind) << c.what;
    // symlink_status does not follow links, so even a dangling link left at the target would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
  }
  // Also catches anything left in the folder under another name.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(DurableFilesTest, ShortAndInterruptedWritesAreCompleted) {
  fs_.limit_write_size(3);
  // The interrupted call must be repeated, not reported and not counted as progress.
  fs_.fail_nth(FsOp::kWrite, 2, EINTR);
  const fs::path target = dir_ / "complete";
  ASSERT_TRUE(write_new_file_durably(fs_, target, payload_));
  EXPECT_EQ(real_file_system().read_file(target, 1000), payload_);
  // 30 bytes at 3 a call need 10 writes, and the interrupted one makes 11, hence more than 10.
  EXPECT_GT(fs_.calls(FsOp::kWrite), static_cast<int>(payload_.size() / 3));
  EXPECT_EQ(fs_.calls(FsOp::kSyncFile), 1);
}

TEST_F(DurableFilesTest, AWriteThatTakesNothingIsAFailure) {
  // A write that returns 0 sets no error number, so the writer must supply EIO itself. Retrying it
  // as a short write would never end.
  fs_.limit_write_size(0);
  const fs::path target = dir_ / "stalled";
  auto written = write_new_file_durably(fs_, target, payload_);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, EIO);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DurableFilesTest, RenameFlushesTheTargetFolderThenTheSourceFolder) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  ASSERT_TRUE(write_new_file_durably(fs_, dir_ / "a" / "x", payload_));
  ASSERT_TRUE(write_new_file_durably(fs_, dir_ / "a" / "y", payload_));

  // The journal also holds the setup steps, so only entries from this index on belong to the
  // rename.
  auto journal_from = fs_.journal().size();
  ASSERT_TRUE(rename_replace_synced(fs_, dir_ / "a" / "x", dir_ / "a" / "z"));
  auto journal = fs_.journal();
  std::vector<fs::path> flushed;
  for (auto i = journal_from; i < journal.size(); ++i) {
    if (journal[i].op == FsOp::kSyncDirectory) flushed.push_back(journal[i].path);
  }
  // Source and target share one folder, which is flushed once, not twice.
  EXPECT_EQ(flushed, (std::vector<fs::path>{dir_ / "a"}));

  journal_from = journal.size();
  ASSERT_TRUE(rename_no_replace_synced(fs_, dir_ / "a" / "y", dir_ / "b" / "y"));
  journal = fs_.journal();
  flushed.clear();
  for (auto i = journal_from; i < journal.size(); ++i) {
    if (journal[i].op == FsOp::kSyncDirectory) flushed.push_back(journal[i].path);
  }
  // The target folder comes first, so the new name is on disk before the removal of the old one is
  // flushed.
  EXPECT_EQ(flushed, (std::vector<fs::path>{dir_ / "b", dir_ / "a"}));
}

TEST_F(DurableFilesTest, AccessDeniedFolderFlushesAreCountedNotFailed) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  ASSERT_TRUE(write_new_file_durably(fs_, dir_ / "a" / "x", payload_));
  fs_.fail_always(FsOp::kSyncDirectory, EACCES);
  auto report = rename_replace_synced(fs_, dir_ / "a" / "x", dir_ / "b" / "x");
  ASSERT_TRUE(report);
  // One count for each of the two folders: the flush of the second is still tried after the first
  // is denied.
  EXPECT_EQ(report->access_denied, 2u);
  EXPECT_TRUE(fs::exists(dir_ / "b" / "x"));

  fs_.clear_faults();
  // EIO is not forgiven as EACCES is: it fails the call.
  fs_.fail_nth(FsOp::kSyncDirectory, 1, EIO);
  auto failed = rename_replace_synced(fs_, dir_ / "b" / "x", dir_ / "a" / "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error_number, EIO);
}

TEST_F(DurableFilesTest, AFailedRenameChangesNothing) {
  ASSERT_TRUE(write_new_file_durably(fs_, dir_ / "x", payload_));
  fs_.fail_nth(FsOp::kRenameReplace, 1, EIO);
  EXPECT_FALSE(rename_replace_synced(fs_, dir_ / "x", dir_ / "y"));
  EXPECT_TRUE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "y"));
  // A failed rename stops before the folder flushes. The count covers the write above as well, so
  // write_new_file_durably flushes no folder itself; a caller that needs the new name to last must
  // do so.
  EXPECT_EQ(fs_.calls(FsOp::kSyncDirectory), 0);
  // The bare name "x" has no parent folder to flush, which is refused as an invalid argument.
  EXPECT_EQ(flush_parent_folders(fs_, "x", dir_ / "y").error().error_number, EINVAL);
}

}  // namespace
}  // namespace tovren::platform
