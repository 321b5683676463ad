// The instance lock: one holder at a time, the same file for a name with
// trailing dots or blanks, the location checks before anything is created,
// and the created-folder walk.
#include "infrastructure/keys/instance_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "infrastructure/database/file_set.h"
#include "infrastructure/keys/listed_dirs.h"
#include "fault_fs.h"
#include "temp_dir.h"

namespace tovren::keys {
namespace {

namespace fs = std::filesystem;
using durability::R5Error;

// The checks run against the real file system. A test that needs another answer copies this pair
// and replaces one member.
WorkspacePathChecks real_checks() {
  return {database::validate_path_components, database::inspect_workspace_entry};
}

class InstanceLockTest : public ::testing::Test {
 protected:
  // Only builds the path. The database file is not created, which lets tests assert that the
  // folder is still empty after a refusal.
  fs::path database() const { return dir_.path() / "workspace.db"; }
  fs::path lock_file() const { return dir_.path() / "workspace.db.tovren-instance.lock"; }
  platform::FileSystem& files() { return platform::real_file_system(); }

  testing::TempDir dir_;
};

TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstReleases) {
  auto first = acquire_instance_lock(files(), database(), real_checks());
  ASSERT_TRUE(first.has_value()) << static_cast<int>(first.error());
  EXPECT_TRUE(first->held());
  EXPECT_TRUE(fs::exists(lock_file()));
  EXPECT_FALSE(fs::exists(database()));  // the database need not exist

  // The refusal has to work inside one process too. A lock owned by the process as a whole, as
  // POSIX record locks are, would let this second call through.
  auto second = acquire_instance_lock(files(), database(), real_checks());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), R5Error::WorkspaceInUse);

  first->release();
  auto third = acquire_instance_lock(files(), database(), real_checks());
  EXPECT_TRUE(third.has_value());
  // Releasing gives up the lock and leaves the file. If it were unlinked, one process could hold a
  // lock on the old file while another created and locked a new one under the same name.
  EXPECT_TRUE(fs::exists(lock_file()));  // never removed
}

TEST_F(InstanceLockTest, AnotherProcessIsRefusedAtOnce) {
  auto held = acquire_instance_lock(files(), database(), real_checks());
  ASSERT_TRUE(held.has_value());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, because a failed expectation there would not reach
  // the parent's test result. _exit also skips the destructors and exit handlers the child
  // inherited, so the fixture is torn down only in the parent.
  if (child == 0) {
    auto lock = acquire_instance_lock(platform::real_file_system(), database(), real_checks());
    _exit(!lock.has_value() && lock.error() == R5Error::WorkspaceInUse ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InstanceLockTest, TrailingDotsAndBlanksLockTheSameFile) {
  auto plain = lock_instance_file(files(), database());
  ASSERT_TRUE(plain.has_value());
  // The lock path is resolved through links, so the expected folder has to be made canonical as
  // well.
  EXPECT_EQ(plain->path(), fs::canonical(dir_.path()) / "workspace.db.tovren-instance.lock");
  // The second name ends in blank, dot, blank, so dots and blanks must be stripped together until
  // neither is left. The lock in plain has to stay alive through the loop for these names to be
  // refused.
  for (const char* name : {"workspace.db.", "workspace.db . ", "workspace.db  "}) {
    auto other = lock_instance_file(files(), dir_.path() / name);
    ASSERT_FALSE(other.has_value()) << name;
    EXPECT_EQ(other.error().kind, InstanceLockFailure::Kind::kHeldElsewhere) << name;
  }
  // Nothing remains of this name after stripping, so there is no file to lock. The answer is kIo
  // and not kHeldElsewhere.
  auto empty = lock_instance_file(files(), dir_.path() / "...");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, InstanceLockFailure::Kind::kIo);
}

TEST_F(InstanceLockTest, UnacceptableLocationsAreRefusedBeforeAnythingIsCreated) {
  // In turn: a different letter case, a different file name, a relative path, and a parent folder
  // that does not exist.
  for (const fs::path& path : {dir_.path() / "Workspace.db", dir_.path() / "workspace.db.bak",
                               fs::path("workspace.db"), dir_.path() / "missing" / "workspace.db"}) {
    auto lock = acquire_instance_lock(files(), path, real_checks());
    ASSERT_FALSE(lock.has_value()) << path;
    EXPECT_EQ(lock.error(), R5Error::WorkspacePathNotContained) << path;
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // A check's own code is answered as it is.
  WorkspacePathChecks refusing = real_checks();
  // Every other entry is reported as absent. The lock file gets a code that differs from the usual
  // WorkspacePathNotContained, so the test can tell a passed-on code from a substituted one.
  refusing.inspect = [](const fs::path&, const fs::path& entry, bool, bool) -> std::expected<bool, R5Error> {
    if (entry.filename() == "workspace.db.tovren-instance.lock") return std::unexpected(R5Error::KeyDbNotFile);
    return false;
  };
  auto lock = acquire_instance_lock(files(), database(), refusing);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), R5Error::KeyDbNotFile);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(InstanceLockTest, ALockFileThatIsALinkIsRefused) {
  // The link's target does not exist. An open that followed the link and created the file would
  // put the lock somewhere else.
  fs::create_symlink(dir_.path() / "elsewhere", lock_file());
  auto lock = acquire_instance_lock(files(), database(), real_checks());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), R5Error::WorkspacePathNotContained);
}

TEST_F(InstanceLockTest, AnIoFailureIsADurableIoError) {
  testing::FaultFileSystem faulty;
  // Only the locking step fails, and with EACCES. That must not be taken for a lock held by
  // someone else, which would be WorkspaceInUse.
  faulty.fail_always(testing::FsOp::kLockFile, EACCES);
  auto lock = acquire_instance_lock(faulty, database(), real_checks());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), R5Error::R5DurableIoFailed);
}

TEST_F(InstanceLockTest, ListedFoldersAreCreatedOutermostFirst) {
  const fs::path a = dir_.path() / "a";
  const fs::path b = a / "b";
  const fs::path c = b / "c";
  durability::NoticeList notices;
  testing::FaultFileSystem recording;
  // The folders are passed innermost first, while the journal must show a, b, c: b cannot be made
  // before a exists.
  ASSERT_TRUE(create_listed_dirs(recording, dir_.path(), {c, b, a}, database::inspect_workspace_entry, notices));
  EXPECT_TRUE(fs::is_directory(c));
  std::vector<fs::path> made;
  for (const auto& call : recording.journal()) {
    if (call.op == testing::FsOp::kCreateDirectory) made.push_back(call.path);
  }
  EXPECT_EQ(made, (std::vector<fs::path>{a, b, c}));

  // A refused check stops the walk before anything further is made.
  const fs::path x = dir_.path() / "x";
  const fs::path y = x / "y";
  auto refuse_y = [&](const fs::path&, const fs::path& entry, bool, bool) -> std::expected<bool, R5Error> {
    if (entry == y) return std::unexpected(R5Error::WorkspacePathNotContained);
    return false;
  };
  auto walked = create_listed_dirs(files(), dir_.path(), {y, x}, refuse_y, notices);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), R5Error::WorkspacePathNotContained);
  // The walk does not undo its work: x, made before the refusal, stays.
  EXPECT_TRUE(fs::is_directory(x));
  EXPECT_FALSE(fs::exists(y));
}

}  // namespace
}  // namespace tovren::keys
