// The session controller's states, tickets, epochs and close guard, and the
// admission gate underneath it.
#include "app/session_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_test_support.h"

namespace tovren::app {
namespace {

using domain::AdmissionError;

// Members initialise in declaration order, so controller has to stay above gate: open_test_session
// dereferences it while gate is being built.
struct Opened {
  std::shared_ptr<SessionController> controller = SessionController::create();
  std::shared_ptr<AdmissionGate> gate = test::open_test_session(*controller);
};

TEST(SessionController, CaptureAndSnapshotByState) {
  auto controller = SessionController::create();
  EXPECT_EQ(controller->capture().error(), LeaseRefusal::WorkspaceLocked);
  EXPECT_EQ(controller->snapshot().error(), LeaseRefusal::WorkspaceLocked);

  ASSERT_TRUE(controller->begin_open());
  EXPECT_EQ(controller->state(), SessionState::Transitional);
  EXPECT_EQ(controller->capture().error(), LeaseRefusal::WorkspaceLocked);
  // While an opening is under way, a second opening and a close both get SessionBusy. Once a close
  // has begun, the same two calls get SessionClosing instead.
  EXPECT_EQ(controller->begin_open().error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(controller->begin_close().error(), LeaseRefusal::SessionBusy);

  // One epoch value goes both to the gate and to install_open. The ticket's epoch is later offered
  // to the gate as its token, so the two must agree.
  const auto epoch = *next_session_epoch();
  auto gate = AdmissionGate::create(epoch);
  ASSERT_TRUE(controller->install_open(std::make_shared<OpenWorkspace>(gate), "/w/workspace.db", epoch));
  auto ticket = controller->capture();
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->epoch, epoch);
  EXPECT_EQ(*ticket->session_path, "/w/workspace.db");
  EXPECT_EQ(ticket->controller.lock(), controller);
  // Comparing shared pointers checks identity: snapshot hands out the very gate that was wrapped
  // in the OpenWorkspace.
  EXPECT_EQ(controller->snapshot().value(), gate);

  // The guard has to stay in scope for the checks below, because dropping it uncommitted would put
  // the session back to Open.
  auto guard = controller->begin_close();
  ASSERT_TRUE(guard);
  EXPECT_EQ(controller->state(), SessionState::Closing);
  EXPECT_EQ(controller->capture().error(), LeaseRefusal::SessionClosing);
  EXPECT_EQ(controller->snapshot().error(), LeaseRefusal::SessionClosing);
  EXPECT_EQ(controller->begin_close().error(), LeaseRefusal::SessionClosing);
  EXPECT_EQ(controller->begin_open().error(), LeaseRefusal::SessionClosing);
}

TEST(SessionController, CloseBeforeAnySessionMovesStraightToClosed) {
  auto controller = SessionController::create();
  // With no session there is nothing to drain, so begin_close reaches Closed by itself and the
  // guard comes back already done. The commit that follows succeeds and changes nothing.
  auto guard = controller->begin_close();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->done());
  EXPECT_EQ(controller->state(), SessionState::Closed);
  EXPECT_TRUE(guard->commit());
  EXPECT_EQ(controller->state(), SessionState::Closed);
  EXPECT_EQ(controller->capture().error(), LeaseRefusal::SessionClosing);
  // Closed -> uninitialized only through reset_if_idle, and only from 4.
  EXPECT_TRUE(controller->reset_if_idle());
  EXPECT_EQ(controller->state(), SessionState::Uninitialized);
  // The first reset left the state at Uninitialized, so a repeat is refused rather than treated as
  // a harmless success.
  EXPECT_EQ(controller->reset_if_idle().error(), LeaseRefusal::SessionBusy);
}

TEST(SessionController, CommitDrainsAndKeepsTheOldGateClosed) {
  Opened s;
  // A weak pointer watches the workspace without owning it. A shared pointer kept here would hold
  // the object alive and the expired() check after the commit would fail.
  std::weak_ptr<OpenWorkspace> workspace = s.controller->open_workspace();
  auto guard = s.controller->begin_close();
  ASSERT_TRUE(guard);
  // Closing: only the life-cycle kinds of import attempts pass.
  EXPECT_EQ(s.gate->admit(s.gate->token(), admission_kind::kReadLease).error(), AdmissionError::AppClosing);
  // The permit is a temporary that dies with this statement. Held in a variable, it would still be
  // in flight when commit drains the gate.
  EXPECT_TRUE(s.gate->admit(s.gate->token(), admission_kind::kAttemptLifecycle));
  ASSERT_TRUE(guard->commit());
  EXPECT_EQ(s.controller->state(), SessionState::Closed);
  EXPECT_EQ(s.controller->open_workspace(), nullptr);
  EXPECT_TRUE(workspace.expired());
  // The life-cycle kind that passed during Closing is now refused too. The gate can still be asked
  // because the fixture owns it separately from the destroyed workspace.
  EXPECT_EQ(s.gate->admit(s.gate->token(), admission_kind::kAttemptLifecycle).error(), AdmissionError::AppClosing);
  EXPECT_TRUE(s.gate->counts().closed);
}

TEST(SessionController, DroppedGuardRollsBackToOpen) {
  Opened s;
  {
    // The guard leaves this inner scope without a commit, and its destructor does the rollback.
    // The workspace's closing value goes from 0 to 1 and back to 0.
    auto guard = s.controller->begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(s.controller->open_workspace()->closing.load(), 1);
  }
  EXPECT_EQ(s.controller->state(), SessionState::Open);
  EXPECT_EQ(s.controller->open_workspace()->closing.load(), 0);
  EXPECT_TRUE(s.gate->admit(s.gate->token(), admission_kind::kReadLease));
}

TEST(SessionController, WorkInDoubtRefusesOrFailsTheClose) {
  {
    Opened s;
    // Doubt recorded before the close makes begin_close itself refuse, so the state never leaves
    // Open.
    s.gate->add_unknown_write();
    EXPECT_EQ(s.controller->begin_close().error(), LeaseRefusal::SessionBusy);
    EXPECT_EQ(s.controller->state(), SessionState::Open);
  }
  {
    // A failed clean-up raised after the close began: the drain fails, the
    // session is back at open with admission reopened.
    Opened s;
    auto guard = s.controller->begin_close();
    ASSERT_TRUE(guard);
    // The order matters: raised before begin_close, this failure would be refused there and commit
    // would never be reached.
    s.gate->add_cleanup_failure();
    EXPECT_EQ(guard->commit().error(), LeaseRefusal::SessionBusy);
    // The guard is still alive here, so the return to Open comes from the failed commit and not
    // from the guard's destructor.
    EXPECT_EQ(s.controller->state(), SessionState::Open);
    EXPECT_TRUE(s.gate->admit(s.gate->token(), admission_kind::kReadLease));
  }
  {
    // Work still in flight when the drain's time runs out.
    Opened s;
    // The named permit keeps one piece of work in flight to the end of the block. Unlike work in
    // doubt, it does not stop begin_close, only the drain, which gives up after 20 ms.
    auto permit = s.gate->admit(s.gate->token(), admission_kind::kReadLease);
    auto guard = s.controller->begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->commit(std::chrono::milliseconds(20)).error(), LeaseRefusal::SessionBusy);
    EXPECT_EQ(s.controller->state(), SessionState::Open);
  }
}

TEST(SessionController, EpochsNeverRepeatAndOldTicketsDoNotMatch) {
  auto controller = SessionController::create();
  test::open_test_session(*controller);
  auto first = controller->capture().value();
  // The temporary guard lives until the end of the full expression, long enough for commit. The
  // reset below works from Closed, so the commit must come first.
  ASSERT_TRUE(controller->begin_close()->commit());
  ASSERT_TRUE(controller->reset_if_idle());
  test::open_test_session(*controller);
  auto second = controller->capture().value();
  EXPECT_GT(second.epoch, first.epoch);
  EXPECT_NE(controller->epoch(), first.epoch);
  // The new session's gate refuses the old session's token.
  auto gate = controller->snapshot().value();
  // This gate is open, so the refusal is about the token alone: WorkspaceLocked, where a closing
  // gate would answer AppClosing.
  EXPECT_EQ(gate->admit(first.epoch, admission_kind::kReadLease).error(), AdmissionError::WorkspaceLocked);
}

TEST(SessionController, FailedOpenReturnsToUninitializedAndDelaysTheNext) {
  auto controller = SessionController::create();
  ASSERT_TRUE(controller->begin_open());
  // The retry time lies an hour ahead, so the next begin_open is sure to fall before it. That call
  // gets SessionBusy although the state is already Uninitialized.
  controller->abandon_open(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_EQ(controller->state(), SessionState::Uninitialized);
  EXPECT_EQ(controller->unlock_failures(), 1U);
  EXPECT_EQ(controller->begin_open().error(), LeaseRefusal::SessionBusy);
}

TEST(SessionController, TicketDoesNotKeepTheControllerAlive) {
  // The ticket is declared outside the block so that it outlives the controller. It refers to the
  // controller weakly, so expired() turns true once the fixture is gone.
  SessionTicket ticket;
  {
    Opened s;
    ticket = s.controller->capture().value();
  }
  EXPECT_TRUE(ticket.controller.expired());
}

TEST(AdmissionGate, AdmitRules) {
  auto gate = AdmissionGate::create(7);
  // This permit is kept because opening and creating exclude each other: the create below is
  // refused, despite its matching token 7, until first is reset.
  auto first = gate->admit(7, admission_kind::kOpenSession);
  ASSERT_TRUE(first);
  EXPECT_EQ(gate->admit(7, admission_kind::kCreateWorkspace).error(), AdmissionError::WorkspaceLocked);
  EXPECT_TRUE(gate->admit(7, admission_kind::kWriteLease));  // shared kinds pass
  first->reset();
  EXPECT_TRUE(gate->admit(7, admission_kind::kCreateWorkspace));
  EXPECT_EQ(gate->admit(6, admission_kind::kReadLease).error(), AdmissionError::WorkspaceLocked);
  // The first permit was reset and the other granted ones were temporaries, so the count is back
  // to zero.
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

TEST(AdmissionGate, DrainCases) {
  {
    auto gate = AdmissionGate::create(1);
    // An idle gate drains without a prior begin_closing, and afterwards refuses even the
    // life-cycle kind.
    EXPECT_TRUE(gate->drain());
    EXPECT_EQ(gate->admit(1, admission_kind::kAttemptLifecycle).error(), AdmissionError::AppClosing);
  }
  {
    auto gate = AdmissionGate::create(1);
    gate->add_unknown_write();
    EXPECT_FALSE(gate->drain());
    EXPECT_FALSE(gate->counts().closed);
  }
  {
    // A permit dropped while the drain waits lets it finish.
    auto gate = AdmissionGate::create(1);
    auto permit = gate->admit(1, admission_kind::kReadLease);
    ASSERT_TRUE(gate->begin_closing());
    // The thread uses permit by reference, so it is joined before the block ends. The permit goes
    // after about 30 ms; the five seconds are only an upper limit.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      permit->reset();
    });
    EXPECT_TRUE(gate->drain(std::chrono::seconds(5)));
    releaser.join();
  }
  {
    // Reopen after a failed drain admits again.
    auto gate = AdmissionGate::create(1);
    ASSERT_TRUE(gate->begin_closing());
    gate->add_cleanup_failure();
    EXPECT_FALSE(gate->drain());
    AdmissionGate::reopen(gate, false);
    // The clean-up failure is still counted at this point, so it blocks closing but not admission.
    EXPECT_TRUE(gate->admit(1, admission_kind::kReadLease));
    gate->remove_cleanup_failure();
    gate->remove_cleanup_failure();  // never below zero
    EXPECT_EQ(gate->counts().cleanup_failures, 0U);
  }
}

TEST(AdmissionGate, AFailedCleanUpStopsTheOrderlyCloseButNotALock) {
  auto gate = AdmissionGate::create(1);
  gate->add_cleanup_failure();
  EXPECT_FALSE(gate->begin_closing());
  EXPECT_TRUE(gate->begin_closing(AdmissionGate::InDoubt::SettleNextSession));
  // The mode is not remembered from begin_closing: a drain without it still fails on the clean-up
  // failure. That failed drain does not prevent the next one from succeeding.
  EXPECT_FALSE(gate->drain(std::chrono::seconds(1)));
  EXPECT_TRUE(gate->drain(std::chrono::seconds(1), AdmissionGate::InDoubt::SettleNextSession));
}

TEST(AdmissionGate, PreservedLeftoversBlockTheCloseUntilAcknowledged) {
  auto gate = AdmissionGate::create(1);
  gate->add_unknown_write();  // a write of unknown outcome, which stays
  gate->add_preserved_leftovers(3);
  // Leftovers are counted twice, in their own counter and among the unknown writes: 1 + 3 = 4.
  // Acknowledging takes 3 off both, which leaves 1 and 0.
  EXPECT_EQ(gate->counts().unknown_writes, 4U);
  EXPECT_EQ(gate->counts().preserved_leftovers, 3U);
  EXPECT_FALSE(gate->begin_closing());
  gate->acknowledge_preserved_leftovers();
  EXPECT_EQ(gate->counts().unknown_writes, 1U);
  EXPECT_EQ(gate->counts().preserved_leftovers, 0U);
  gate->acknowledge_preserved_leftovers();  // nothing more to take away
  EXPECT_EQ(gate->counts().unknown_writes, 1U);

  // A lock goes on past the write of unknown outcome, not past leftovers.
  EXPECT_TRUE(gate->begin_closing(AdmissionGate::InDoubt::SettleNextSession));
  EXPECT_TRUE(gate->drain(std::chrono::seconds(1), AdmissionGate::InDoubt::SettleNextSession));
  auto kept = AdmissionGate::create(3);
  kept->add_preserved_leftovers(1);
  // A single leftover is enough to refuse, even in the mode that passes over the plain unknown
  // write above.
  EXPECT_FALSE(kept->begin_closing(AdmissionGate::InDoubt::SettleNextSession));

  auto fresh = AdmissionGate::create(2);
  fresh->add_preserved_leftovers(2);
  fresh->acknowledge_preserved_leftovers();
  EXPECT_EQ(fresh->counts().unknown_writes, 0U);
  // Here the leftovers were the only unknown writes, so 2 - 2 = 0 and the default close goes
  // through.
  EXPECT_TRUE(fresh->begin_closing());
}

}  // namespace
}  // namespace tovren::app
