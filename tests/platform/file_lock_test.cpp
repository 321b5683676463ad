// Exclusive file locks: a second holder in the same process is refused, the
// guard releases, delete-on-close, and the retrying acquirer.
#include "platform/file_lock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/lock_retry.h"
#include "temp_dir.h"

namespace tovren::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
 protected:
  FileSystem& fs_ = real_file_system();
  testing::TempDir dir_;
  fs::path lock_path_ = dir_ / "cleanup.lock";
};

TEST_F(FileLockTest, SecondLockInTheSameProcessIsBusyUntilReleased) {
  auto first = fs_.lock_file(lock_path_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->held());
  EXPECT_EQ(status_no_follow(lock_path_)->permissions, 0600u);

  auto second = fs_.lock_file(lock_path_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, PlatformErrorKind::kBusy);

  // Another thread is refused just the same.
  PlatformErrorKind from_thread = PlatformErrorKind::kOther;
  std::thread([&] { from_thread = fs_.lock_file(lock_path_).error().kind; }).join();
  EXPECT_EQ(from_thread, PlatformErrorKind::kBusy);

  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(fs::exists(lock_path_));  // release keeps the file
  auto again = fs_.lock_file(lock_path_);
  ASSERT_TRUE(again);
  { FileLock moved = std::move(*again); }  // the guard's end releases
  EXPECT_TRUE(fs_.lock_file(lock_path_));
}

TEST_F(FileLockTest, RemoveAndReleaseDeletesOnlyTheLockedFile) {
  auto lock = fs_.lock_file(lock_path_);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->remove_and_release());
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(lock_path_));

  // When the name meanwhile denotes another file, that file is left alone.
  auto stale = fs_.lock_file(lock_path_);
  ASSERT_TRUE(stale);
  fs::remove(lock_path_);
  auto replacement = fs_.lock_file(lock_path_);  // a new file under the old name
  ASSERT_TRUE(replacement);
  EXPECT_NE(replacement->identity(), stale->identity());
  ASSERT_TRUE(stale->remove_and_release());
  EXPECT_TRUE(fs::exists(lock_path_));
  EXPECT_EQ(status_no_follow(lock_path_)->identity, replacement->identity());
}

TEST_F(FileLockTest, HoldersThatDeleteOnCloseNeverOverlap) {
  // Each holder removes the lock file while holding it. An acquirer that
  // opened the old file just before the removal must notice that its lock is
  // on an orphan and start over; otherwise two threads would hold "the" lock.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> acquired{0};
  auto worker = [&] {
    for (int i = 0; i < 400; ++i) {
      auto lock = lock_file_retrying(fs_, lock_path_, 0ms, 5s);
      if (!lock) continue;
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      inside.fetch_sub(1);
      ++acquired;
      (void)lock->remove_and_release();
    }
  };
  std::thread a(worker), b(worker), c(worker);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(overlapped);
  EXPECT_GT(acquired.load(), 0);
}

TEST_F(FileLockTest, RetryingWaitsForTheHolderAndGivesUpAtTheDeadline) {
  auto held = fs_.lock_file(lock_path_);
  ASSERT_TRUE(held);
  auto timed_out = lock_file_retrying(fs_, lock_path_, 1ms, 20ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, PlatformErrorKind::kBusy);

  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    held->release();
  });
  auto acquired = lock_file_retrying(fs_, lock_path_, 5ms, 5s);
  releaser.join();
  EXPECT_TRUE(acquired);
}

TEST_F(FileLockTest, RetryingStopsAtOtherFailures) {
  testing::FaultFileSystem faulty;
  faulty.fail_always(testing::FsOp::kLockFile, EACCES);
  auto refused = lock_file_retrying(faulty, lock_path_, 1ms, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlatformErrorKind::kAccessDenied);
  EXPECT_EQ(faulty.calls(testing::FsOp::kLockFile), 1);
}

}  // namespace
}  // namespace tovren::platform
