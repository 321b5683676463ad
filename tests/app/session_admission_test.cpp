// Admission of a restored workspace (installed once, stale afterwards, failures
// recorded with their code and nothing installed) and the roll-back of a
// restore's files (preserved files copied back, new ones removed, the anchor
// put back or removed, a failing file absorbed while the others are still
// processed and the preserved copies kept).
#include "app/session_admission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "file_contents.h"
#include "infrastructure/durability/workspace_connection.h"
#include "temp_dir.h"

namespace tovren::app {
namespace {

namespace fs = std::filesystem;
using durability::R5Error;

std::string read_text(const fs::path& path) { return tovren::testing::whole_file_text(path); }

// Any earlier content is replaced, and binary mode keeps the bytes as given. The stream closes on
// return, so a test can read the file back straight away.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Drives admit_workspace_session with scripted open and clean-up steps, so a test decides how
// opening ends. The controller, the instance lock and the epoch are the real ones.
struct AdmissionFixture : ::testing::Test {
  // Members are initialised in the order they are declared, so dir must stay above root: canonical
  // needs a folder that already exists.
  AdmissionFixture() : root(fs::canonical(dir.path())) {
    // This one epoch ties the parts together: the tests expect it as the gate's token, as the
    // controller's epoch and in the recorded event.
    context.epoch = *next_session_epoch();
    context.controller = controller;
    context.session_path = root / "workspace.db";
    write_text(root / "workspace.db.tovren-instance.lock", "");
    auto lock = platform::real_file_system().lock_file(root / "workspace.db.tovren-instance.lock");
    EXPECT_TRUE(lock.has_value());
    // The lock has a single owner. It is moved into the context here, and a successful admission
    // moves it on to the open workspace.
    if (lock) context.instance_lock.emplace(std::move(*lock));
    // The notice and the outcome are set before the step may fail, so a failed admission still has
    // both to record.
    steps.open_connection = [this](durability::WorkspaceConnectionCell&, durability::NoticeList& notices,
                                   std::uint8_t& outcome) -> std::expected<void, R5Error> {
      ++opens;
      durability::push_notice_once(notices, "R5_ENCRYPTED_CHECKPOINT_VERIFIED", 0);
      outcome = 1;
      if (open_failure) return std::unexpected(*open_failure);
      return {};
    };
    // Runs after the connection has opened and gets the gate of the session being built, whose
    // token must already be the context's epoch.
    steps.startup_cleanup = [this](AdmissionGate& gate, durability::NoticeList& notices) -> std::expected<void, R5Error> {
      ++cleanups;
      EXPECT_EQ(gate.token(), context.epoch);
      durability::push_notice_once(notices, "STAGING_SWEPT", 0);
      return {};
    };
  }

  // Every call gives a cell around its own in-memory database, so tests can tell by pointer which
  // connection was installed.
  std::shared_ptr<durability::WorkspaceConnectionCell> new_cell() {
    return std::make_shared<durability::WorkspaceConnectionCell>(std::in_place,
                                                                 sqlite::Connection::open(":memory:").value());
  }

  tovren::testing::TempDir dir;
  fs::path root;
  std::shared_ptr<SessionController> controller = SessionController::create();
  RestoreContext context;
  SessionOpenSteps steps;
  // Empty lets the open step succeed; a value is returned as its error.
  std::optional<R5Error> open_failure;
  int opens = 0;
  int cleanups = 0;
};

TEST_F(AdmissionFixture, InstallsTheSessionOnceAndAnswersStaleAfterwards) {
  // Admission needs a controller that is waiting for a session. Without this call the answer would
  // be Stale, as the last test of this fixture shows.
  ASSERT_TRUE(controller->begin_open());
  auto cell = new_cell();
  ASSERT_EQ(admit_workspace_session(context, cell, steps), AdmissionResult::Installed);
  EXPECT_EQ(controller->state(), SessionState::Open);
  EXPECT_EQ(controller->epoch(), context.epoch);
  ASSERT_NE(controller->open_workspace(), nullptr);
  // Compares pointers: the workspace shares the very cell that was passed in.
  EXPECT_EQ(controller->open_workspace()->connection, cell);
  EXPECT_EQ(controller->open_workspace()->admission->token(), context.epoch);
  EXPECT_TRUE(context.installed);
  EXPECT_FALSE(context.instance_lock.has_value());
  // The lock now belongs to the open workspace: a second taker is refused.
  EXPECT_FALSE(platform::real_file_system().lock_file(root / "workspace.db.tovren-instance.lock").has_value());
  const auto events = controller->session_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].epoch, context.epoch);
  EXPECT_EQ(events[0].outcome, 1);
  // The codes keep the order in which the steps ran: the open step first, then the clean-up.
  EXPECT_EQ(events[0].codes, (std::vector<std::string>{"R5_ENCRYPTED_CHECKPOINT_VERIFIED", "STAGING_SWEPT"}));

  // The controller is Open by now and no longer waits, so the second cell is turned away and the
  // first stays installed.
  EXPECT_EQ(admit_workspace_session(context, new_cell(), steps), AdmissionResult::Stale);
  EXPECT_EQ(controller->open_workspace()->connection, cell);
}

TEST_F(AdmissionFixture, FailuresRecordTheirCodeAndInstallNothing) {
  ASSERT_TRUE(controller->begin_open());
  open_failure = R5Error::WorkspaceRollbackDetected;
  EXPECT_EQ(admit_workspace_session(context, new_cell(), steps), AdmissionResult::Failed);
  // A failed open ends the admission before the clean-up step is reached.
  EXPECT_EQ(cleanups, 0);
  // The controller keeps waiting after a failure. The second attempt below relies on this, since
  // it would otherwise be answered with Stale and not Failed.
  EXPECT_EQ(controller->state(), SessionState::Transitional);
  EXPECT_EQ(controller->open_workspace(), nullptr);
  const auto events = controller->session_events();
  ASSERT_EQ(events.size(), 1u);
  // The failure's code comes after the notices gathered up to then.
  EXPECT_EQ(events[0].codes,
            (std::vector<std::string>{"R5_ENCRYPTED_CHECKPOINT_VERIFIED", "WORKSPACE_ROLLBACK_DETECTED"}));
  EXPECT_EQ(events[0].outcome, 1);

  // Without the instance lock nothing is installed either.
  open_failure.reset();
  // The open step succeeds again from here on, which leaves the absent lock as the only reason to
  // fail.
  context.instance_lock.reset();
  EXPECT_EQ(admit_workspace_session(context, new_cell(), steps), AdmissionResult::Failed);
  EXPECT_EQ(controller->open_workspace(), nullptr);
  EXPECT_FALSE(context.installed);
}

TEST_F(AdmissionFixture, ControllerThatNoLongerWaitsIsStale) {
  // Never begun: state 0, not transitional.
  EXPECT_EQ(admit_workspace_session(context, new_cell(), steps), AdmissionResult::Stale);
  EXPECT_EQ(controller->open_workspace(), nullptr);
  // A stale answer does not consume the lock; it stays with the context.
  EXPECT_TRUE(context.instance_lock.has_value());
}

// Lays out the disk as it stands after a restore has moved its files in: new files in the
// workspace, the old ones under preserved, and a new anchor.
struct RollBackFixture : ::testing::Test {
  RollBackFixture() : root(fs::canonical(dir.path())) {
    guard.workspace_dir = root / "workspace";
    guard.working_dir = root / "restore-work";
    guard.preserved_dir = guard.working_dir / "preserved";
    guard.rollback_dir = guard.working_dir / "rollback";
    guard.anchor_path = root / "anchors" / "ws.anchor";
    // Makes the working folder the guard's to delete, so a complete roll-back removes it with the
    // preserved copies inside.
    guard.owns_working_dir = true;
    for (const fs::path& folder : {guard.workspace_dir, guard.working_dir, guard.preserved_dir, guard.rollback_dir,
                                   guard.anchor_path.parent_path()}) {
      fs::create_directories(folder);
    }
    // Before the restore: a database and a key file, both preserved.
    guard.preserved_names = {"workspace.db", "workspace.keymeta"};
    write_text(guard.preserved_dir / "workspace.db", "old database");
    write_text(guard.preserved_dir / "workspace.keymeta", "old keymeta");
    // The restore moved its files in, a journal among them.
    write_text(guard.workspace_dir / "workspace.db", "restored database");
    write_text(guard.workspace_dir / "workspace.keymeta", "restored keymeta");
    write_text(guard.workspace_dir / "workspace.db-wal", "restored wal");
    write_text(guard.anchor_path, "restored anchor");
  }

  tovren::testing::TempDir dir;
  fs::path root;
  RestoreFileGuard guard;
  durability::NoticeList notices;
};

TEST_F(RollBackFixture, NothingMovedOnlyRemovesTheWorkingFolder) {
  ASSERT_TRUE(roll_back_restore_files(guard, notices).has_value());
  // files_moved was not set, so the workspace files are left as they are even though preserved
  // copies exist.
  EXPECT_EQ(read_text(guard.workspace_dir / "workspace.db"), "restored database");
  EXPECT_TRUE(fs::exists(guard.workspace_dir / "workspace.db-wal"));
  EXPECT_FALSE(fs::exists(guard.working_dir));
  EXPECT_TRUE(guard.finished);
}

TEST_F(RollBackFixture, PreservedFilesReturnNewOnesGoAndTheAnchorIsPutBack) {
  guard.files_moved = true;
  // The bytes of the anchor before the restore; written back, they read "old". When this is empty
  // there was no anchor, and the one the restore wrote is removed.
  guard.saved_anchor = std::vector<std::uint8_t>{'o', 'l', 'd'};
  ASSERT_TRUE(roll_back_restore_files(guard, notices).has_value());
  EXPECT_EQ(read_text(guard.workspace_dir / "workspace.db"), "old database");
  EXPECT_EQ(read_text(guard.workspace_dir / "workspace.keymeta"), "old keymeta");
  EXPECT_FALSE(fs::exists(guard.workspace_dir / "workspace.db-wal"));
  EXPECT_EQ(read_text(guard.anchor_path), "old");
  EXPECT_FALSE(fs::exists(guard.working_dir));
}

TEST_F(RollBackFixture, AnchorThatDidNotExistIsRemovedAndMayAlreadyBeGone) {
  guard.files_moved = true;
  ASSERT_TRUE(roll_back_restore_files(guard, notices).has_value());
  EXPECT_FALSE(fs::exists(guard.anchor_path));

  // The first run finished the guard and deleted its working folder. A second run needs the
  // finished flag cleared and the preserved copies written again, and it meets an anchor that is
  // already gone, which is no error.
  RestoreFileGuard again = guard;
  again.finished = false;
  again.owns_working_dir = false;
  fs::create_directories(again.preserved_dir);
  write_text(again.preserved_dir / "workspace.db", "old database");
  write_text(again.preserved_dir / "workspace.keymeta", "old keymeta");
  fs::create_directories(again.rollback_dir);
  EXPECT_TRUE(roll_back_restore_files(again, notices).has_value());
}

TEST_F(RollBackFixture, UnreadablePreservedCopyFailsButEverythingElseIsRestored) {
  guard.files_moved = true;
  // One of the two listed files can no longer be copied back. The checks below show that the loss
  // does not stop the database, the journal or the anchor from being handled.
  fs::remove(guard.preserved_dir / "workspace.keymeta");
  guard.saved_anchor = std::vector<std::uint8_t>{'o', 'l', 'd'};
  auto result = roll_back_restore_files(guard, notices);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), RestoreFilesError::RollBackIncomplete);
  // After an incomplete roll-back the preserved copies may be the only old files left, so they are
  // kept and the guard stays unfinished.
  EXPECT_TRUE(guard.keep_preserved);
  EXPECT_FALSE(guard.finished);
  EXPECT_EQ(read_text(guard.workspace_dir / "workspace.db"), "old database");
  EXPECT_FALSE(fs::exists(guard.workspace_dir / "workspace.db-wal"));
  EXPECT_EQ(read_text(guard.anchor_path), "old");
  EXPECT_TRUE(fs::exists(guard.preserved_dir / "workspace.db"));
}

}  // namespace
}  // namespace tovren::app
