// Attempt folder release on real folders: quarantine and deletion under the
// clean-up lock, waiting for a lock held by another opener and giving up with
// its code, refusing links and foreign roots, keeping taken quarantine names,
// resuming after a failed deletion, and releasing a staging session once.
#include "infrastructure/staging/staging_release.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "fault_fs.h"
#include "temp_dir.h"

namespace tovren::staging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;

// The tests drive attempt folders below a temporary staging root through two entry points:
// quarantine_attempt_dir for a single ClosedAttempt, and StagingSession, which collects attempts
// and releases them in close_staging_attempts. A release takes the clean-up lock, renames the
// folder to its quarantine name and then deletes it. The moved and done flags on the ClosedAttempt
// record how far it got, so a later call on the same object can go on from there. FaultFileSystem
// injects errors at chosen operations, and its journal shows whether the disk was reached at all.
constexpr CleanupLockTiming kShortWait{1ms, 60ms};

class StagingRelease : public ::testing::Test {
 protected:
  // The root is a subfolder, so tests can put foreign folders beside it in the same temporary
  // directory. The mode is set explicitly because create_directory alone would leave it to the
  // umask.
  void SetUp() override {
    root_ = temp_ / "staging";
    fs::create_directory(root_);
    fs::permissions(root_, fs::perms::owner_all);
  }

  // Builds the id from consecutive bytes, so seed 1 gives 01 02 03 and so on. Attempts in one test
  // need different seeds, because the quarantine name comes from the id. EXPECT is used since
  // ASSERT works only in functions that return void.
  AttemptDir attempt(std::uint8_t seed) {
    AttemptId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
    auto dir = create_attempt_dir(platform::real_file_system(), root_, id, WorkspaceBinding{});
    EXPECT_TRUE(dir.has_value());
    return std::move(*dir);
  }
  ClosedAttempt closed(std::uint8_t seed) { return closed_attempt_of(attempt(seed)); }
  ScratchDb scratch(std::uint8_t seed) {
    auto db = create_scratch_db(attempt(seed), root_);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  // Must match the name the release gives the moved folder. For seed 1 it begins with
  // quarantine-010203.
  fs::path quarantine_of(const ClosedAttempt& r) const { return root_ / ("quarantine-" + hex_lower(r.attempt_id)); }
  // The attempt lock lies beside the folder, not inside it, so moving or deleting the folder does
  // not take the lock file along.
  fs::path lock_of(const ClosedAttempt& r) const {
    return root_ / (r.attempt_folder.filename().string() + ".lock");
  }
  // Passes root_ as the expected root, which the release compares with the staging root stored in
  // the attempt.
  std::expected<void, StagingDirError> quarantine(platform::FileSystem& fs, ClosedAttempt& r,
                                                  CleanupLockTiming timing = kShortWait) {
    return quarantine_attempt_dir(fs, r, root_, timing);
  }
  std::expected<void, StagingDirError> quarantine(ClosedAttempt& r) {
    return quarantine(platform::real_file_system(), r);
  }
  // Entries of the staging root other than the clean-up lock.
  std::size_t root_entries() const {
    // The comparison adds 1 or 0 for each entry, so a count of zero means no attempt folder,
    // attempt lock or quarantine is left, whether or not the clean-up lock file exists.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(root_)) n += e.path().filename() != kCleanupLockName;
    return n;
  }

  tovren::testing::TempDir temp_;
  fs::path root_;
};

TEST_F(StagingRelease, QuarantineRemovesFolderAndLockFileOnce) {
  ClosedAttempt r = closed(1);
  ASSERT_TRUE(fs::exists(r.attempt_folder / "staging.marker"));
  ASSERT_TRUE(quarantine(r));
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.hold);
  EXPECT_EQ(root_entries(), 0u);

  // With no fault set this file system only records. An empty journal proves that a done attempt
  // returns before the clean-up lock is even tried.
  FaultFileSystem untouched;
  EXPECT_TRUE(quarantine(untouched, r));
  EXPECT_TRUE(untouched.journal().empty());
}

TEST_F(StagingRelease, LockHeldElsewhereMakesTheReleaseWaitThenGiveUp) {
  ClosedAttempt r = closed(1);
  auto held = open_lock_file_once(platform::real_file_system(), root_ / kCleanupLockName);
  ASSERT_TRUE(held);
  // A second open conflicts even within one process, which is what lets this test play both sides.
  // The single try reports AttemptLockFailed; the waiting release below turns the same conflict
  // into CleanupLockBusy.
  EXPECT_EQ(open_lock_file_once(platform::real_file_system(), root_ / kCleanupLockName).error(),
            StagingDirError::AttemptLockFailed);

  const auto start = std::chrono::steady_clock::now();
  auto busy = quarantine(r);
  // Only a lower bound is checked: the whole timeout must be used up before giving up, while a
  // slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShortWait.timeout);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), StagingDirError::CleanupLockBusy);
  // The lock comes before the rename, so giving up leaves the attempt unmoved and fit for another
  // try.
  EXPECT_FALSE(r.moved);
  EXPECT_TRUE(fs::exists(r.attempt_folder));

  // The session surfaces it as busy and keeps the attempt for a later call.
  StagingSession session(platform::real_file_system(), root_, kShortWait);
  session.add_closed_attempt(std::move(r));
  EXPECT_EQ(session.close_staging_attempts(), ReleaseOutcome::Busy);
  EXPECT_EQ(session.pending_attempts(), 1u);
  EXPECT_FALSE(session.released());

  // A holder that lets go within the wait lets the release proceed.
  std::thread holder([&held] {
    // About 30 ms of holding against a timeout of 5000 ms leaves ample room, so the patient
    // session succeeds even if the thread is scheduled late.
    std::this_thread::sleep_for(30ms);
    held->release();
  });
  StagingSession patient(platform::real_file_system(), root_, CleanupLockTiming{1ms, 5000ms});
  patient.add_closed_attempt(closed(2));
  EXPECT_EQ(patient.close_staging_attempts(), ReleaseOutcome::Released);
  // The thread uses held by reference and must end before held goes out of scope.
  holder.join();
  // The first session retries the attempt it kept when busy. The empty root then shows that both
  // attempts are gone.
  EXPECT_EQ(session.close_staging_attempts(), ReleaseOutcome::Released);
  EXPECT_EQ(root_entries(), 0u);
}

TEST_F(StagingRelease, ForeignRootIsNeverTouched) {
  ClosedAttempt r = closed(1);
  // Only the recorded root is changed; the folder itself still lies under root_. The refusal
  // therefore rests on comparing the two roots, before any disk access.
  r.staging_root = temp_ / "other";
  FaultFileSystem faults;
  auto refused = quarantine(faults, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StagingDirError::InvalidRoot);
  EXPECT_TRUE(faults.journal().empty());  // not even the clean-up lock
  EXPECT_TRUE(fs::exists(r.attempt_folder));
}

TEST_F(StagingRelease, TakenQuarantineNameLeavesBothInPlace) {
  // The empty folder is the harder case: a plain POSIX rename may replace an empty directory, so
  // only a rename that refuses existing targets keeps it. The file covers the other kind of entry.
  for (bool as_folder : {true, false}) {
    ClosedAttempt r = closed(as_folder ? 1 : 2);
    if (as_folder) {
      fs::create_directory(quarantine_of(r));
    } else {
      std::ofstream(quarantine_of(r)) << "x";
    }
    StagingSession session(platform::real_file_system(), root_, kShortWait);
    // Both paths are copied here because r is moved into the session below.
    const fs::path folder = r.attempt_folder;
    const fs::path taken = quarantine_of(r);
    session.add_closed_attempt(std::move(r));
    EXPECT_EQ(session.close_staging_attempts(), ReleaseOutcome::Failed);
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(taken));
    // The session keeps the failed attempt, so once the name is free the same session can finish
    // it.
    fs::remove(taken);
    EXPECT_EQ(session.close_staging_attempts(), ReleaseOutcome::Released);
  }
  EXPECT_EQ(root_entries(), 0u);
}

TEST_F(StagingRelease, FolderDeletedByHandCountsAsDone) {
  ClosedAttempt r = closed(1);
  // The attempt lock file stays behind. A missing folder means nothing to move, so moved stays
  // false, but the release must still remove that lock file to be done.
  fs::remove_all(r.attempt_folder);
  ASSERT_TRUE(quarantine(r));
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.moved);
  EXPECT_FALSE(fs::exists(lock_of(r)));
}

TEST_F(StagingRelease, LinksAreNeitherFollowedNorDeleted) {
  // Lies outside the staging root and holds a file that would be lost if a deletion followed the
  // link.
  const fs::path foreign = temp_ / "foreign";
  fs::create_directory(foreign);
  std::ofstream(foreign / "keep.txt") << "keep";

  // An attempt folder swapped for a link: the link is moved aside, then refused.
  ClosedAttempt r = closed(1);
  fs::remove_all(r.attempt_folder);
  fs::create_directory_symlink(foreign, r.attempt_folder);
  auto refused = quarantine(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StagingDirError::ReparsePoint);
  // The rename acts on the link itself, not its target, so the link now bears the quarantine name
  // and deletion stops there.
  EXPECT_TRUE(fs::is_symlink(quarantine_of(r)));
  EXPECT_TRUE(fs::exists(foreign / "keep.txt"));

  auto& real = platform::real_file_system();
  // Called directly, the removal tells three cases apart: a link is refused as ReparsePoint, a
  // plain file gives Io, and a missing path counts as success, so removal can be repeated.
  EXPECT_EQ(remove_quarantined_tree(real, quarantine_of(r)).error(), StagingDirError::ReparsePoint);
  std::ofstream(root_ / "quarantine-file") << "x";
  EXPECT_EQ(remove_quarantined_tree(real, root_ / "quarantine-file").error(), StagingDirError::Io);
  EXPECT_TRUE(remove_quarantined_tree(real, root_ / "quarantine-absent"));
  EXPECT_TRUE(fs::exists(foreign / "keep.txt"));
  EXPECT_EQ(stat_path_optional(quarantine_of(r)), true);
  // A missing path is an ordinary answer of false here, not an error.
  EXPECT_EQ(stat_path_optional(root_ / "quarantine-absent"), false);
}

TEST_F(StagingRelease, FailedDeletionKeepsTheQuarantineAndResumes) {
  ClosedAttempt r = closed(1);
  std::ofstream(r.attempt_folder / "scratch.db") << "x";
  FaultFileSystem faults;
  // The rename is left working, so the attempt reaches its quarantine name before the deletion
  // fails. EACCES must surface as AccessDenied, unlike the EIO case further down.
  faults.fail_always(FsOp::kRemoveTree, EACCES);
  auto failed = quarantine(faults, r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), StagingDirError::AccessDenied);
  EXPECT_TRUE(r.moved);
  EXPECT_FALSE(r.done);
  // The scratch database went before the tree's removal failed; the marker
  // stays until the rest goes.
  EXPECT_FALSE(fs::exists(quarantine_of(r) / "scratch.db"));
  EXPECT_TRUE(fs::exists(quarantine_of(r) / "staging.marker"));
  EXPECT_FALSE(fs::exists(r.attempt_folder));

  // The attempt folder is missing here just as when it was deleted by hand, but moved is true, so
  // the release must go on to delete the quarantine.
  ASSERT_TRUE(quarantine(r));
  EXPECT_EQ(root_entries(), 0u);
}

TEST_F(StagingRelease, RenameFailureIsClassified) {
  ClosedAttempt r = closed(1);
  FaultFileSystem faults;
  // Fails the first rename. The moved flag may be set only after a rename succeeds, otherwise a
  // retry would look for a quarantine that does not exist.
  faults.fail_nth(FsOp::kRenameNoReplace, 1, EIO);
  EXPECT_EQ(quarantine(faults, r).error(), StagingDirError::Io);
  EXPECT_FALSE(r.moved);
  EXPECT_TRUE(fs::exists(r.attempt_folder));
}

TEST_F(StagingRelease, SessionClosesScratchDatabasesAndReleasesOnce) {
  StagingSession session(platform::real_file_system(), root_, kShortWait);
  session.add_open_attempt(scratch(1));
  session.add_open_attempt(scratch(2));
  session.add_closed_attempt(closed(3));
  session.set_current_attempt(scratch(4));
  session.set_current_attempt(scratch(5));  // the earlier current one joins the open list
  // Two open, one closed, the current one and the one it displaced make five.
  ASSERT_EQ(session.pending_attempts(), 5u);
  std::ofstream(temp_ / "held") << "x";
  auto handle = platform::ReadOnlyFile::open(temp_ / "held");
  ASSERT_TRUE(handle);
  // The session takes over the open handle. Its file lies outside the root and so does not affect
  // root_entries.
  session.hold_handle(temp_ / "held", std::move(*handle));

  EXPECT_EQ(session.close_staging_attempts(), ReleaseOutcome::Released);
  EXPECT_TRUE(session.released());
  EXPECT_EQ(session.pending_attempts(), 0u);
  EXPECT_EQ(root_entries(), 0u);

  // Released again: nothing reaches the disk.
  FaultFileSystem watch;
  StagingSession watched(watch, root_, kShortWait);
  // The attempt is created through the real file system, so the journal of watch holds only calls
  // made by the release.
  watched.add_closed_attempt(closed(6));
  EXPECT_EQ(watched.close_staging_attempts(), ReleaseOutcome::Released);
  // The first release does fill the journal; an unchanged length afterwards shows that the second
  // made no call.
  const std::size_t calls = watch.journal().size();
  EXPECT_EQ(watched.close_staging_attempts(), ReleaseOutcome::Released);
  EXPECT_EQ(watch.journal().size(), calls);
}

TEST_F(StagingRelease, ClosedConnectionCannotBeClosedTwice) {
  ScratchDb db = scratch(1);
  // The connection is taken out of the database first, so the closing function must report that it
  // has none left.
  db.close_connection();
  EXPECT_EQ(close_scratch_connection(std::move(db)).error(), CloseScratchError::ConnectionTaken);
}

TEST_F(StagingRelease, LastReferenceReleasesUnlessUnwinding) {
  auto session = std::make_shared<StagingSession>(platform::real_file_system(), root_, kShortWait);
  session->set_current_closed(closed(1));
  auto other_user = session;
  session.reset();
  EXPECT_EQ(root_entries(), 2u);  // still referenced: folder and lock file stay
  // Dropping the last reference runs the destructor, which releases the attempt without an
  // explicit close.
  other_user.reset();
  EXPECT_EQ(root_entries(), 0u);

  ClosedAttempt kept = closed(2);
  const fs::path folder = kept.attempt_folder;
  try {
    // Declared inside the try block so that its destructor runs while the exception unwinds the
    // stack, before the handler is entered. In that state it must give up the lock but delete
    // nothing.
    StagingSession unwinding(platform::real_file_system(), root_, kShortWait);
    unwinding.add_closed_attempt(std::move(kept));
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(fs::exists(folder));  // left for the start-up clean-up
  // The attempt lock went with the session: the folder can be claimed again.
  EXPECT_TRUE(open_lock_file_once(platform::real_file_system(), root_ / (folder.filename().string() + ".lock")));
}

}  // namespace
}  // namespace tovren::staging
