// The window close: granted at once only when the session is closed; the
// orderly close on its own thread; the blocked event; the security backend's
// try-lock; the withdrawal of a pending update install. Also the exit hooks.
#include "app/session_close.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "app/command_gateway.h"
#include "app/run_events.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_latch.h"
#include "app/workspace_lease.h"
#include "app_test_support.h"

namespace tovren::app {
namespace {

using J = nlohmann::ordered_json;

// Runs a close through its whole loop: the request starts the close thread, that thread asks the
// shell to close the window, and the hook below sends this back to the handler. By then the
// session is closed, so the second request is granted and the window goes.
class CloseTest : public ::testing::Test {
 protected:
  CloseTest() : app(test::make_test_app()) {
    // The cast is unchecked and relies on make_test_app giving the application a FakeShell.
    shell = std::static_pointer_cast<test::FakeShell>(app->shell());
    // The shell's close request goes back through the window-event handler,
    // as the real shells do.
    shell->on_close = [this](std::string_view) {
      // A false answer leaves window_open as it is, so the flag tells whether the handler granted
      // the close.
      if (on_window_close_requested(app)) shell->window_open = false;
      return true;
    };
  }
  ~CloseTest() override {
    // The hook captures this fixture by plain pointer, so it is cleared before shutdown and before
    // the members go.
    shell->on_close = nullptr;
    app->shutdown();
  }

  // Requests the close and waits until its thread is done.
  void close_and_wait() {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    const bool now = on_window_close_requested(app, [&] {
      // The callback notifies while it holds the mutex. The waiter cannot return and destroy the
      // condition variable before notify_all is through.
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
    // False means the close was handed to its thread and not granted at once. This helper
    // therefore does not fit a session that is already closed.
    EXPECT_FALSE(now);
    std::unique_lock lock(mutex);
    // The predicate also covers a close that finished before the wait began. The callback runs for
    // refused and ignored closes too, so the tests check the outcome themselves.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return done; }));
  }

  std::shared_ptr<Application> app;
  std::shared_ptr<test::FakeShell> shell;
};

TEST_F(CloseTest, NoSessionIsClosedWithoutAnEvent) {
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  // The one request comes from the close thread, after the session has ended.
  EXPECT_EQ(shell->close_requests.size(), 1U);
  EXPECT_FALSE(shell->window_open);
  EXPECT_TRUE(shell->events.empty());
  // Once closed, a close request is granted at once.
  EXPECT_TRUE(on_window_close_requested(app));
}

TEST_F(CloseTest, OpenSessionWithoutServicesClosesDirectly) {
  test::open_test_session(*app->session_controller());
  // Set so that the check below can see the close lock the backend again.
  app->security_backend()->unlocked = true;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(app->session_services()->installed());
  EXPECT_FALSE(app->security_backend()->unlocked);
  EXPECT_FALSE(shell->window_open);
}

TEST_F(CloseTest, ARegistryWithoutTheHostsIsAStorageFailure) {
  auto gate = test::open_test_session(*app->session_controller());
  ServiceMap map;
  // Only the gate is registered, so the close finds neither an import host nor an operation host
  // and cannot tell whether work is running. It gives up and leaves the session, the registry and
  // the unlocked backend as they were.
  map.insert(gate);
  app->session_services()->install(std::move(map));
  app->security_backend()->unlocked = true;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  EXPECT_TRUE(app->session_services()->installed());
  EXPECT_TRUE(app->security_backend()->unlocked);
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(shell->events[0].second["code"], "SESSION_STORAGE_FAILED");
  // The gate admits work again.
  EXPECT_TRUE(gate->admit(gate->token(), admission_kind::kReadLease));
}

TEST_F(CloseTest, AWindowCloseBlockedByKeptLeftoversCarriesTheGateCounts) {
  // Kept staging leftovers are counted among the work in doubt; the event
  // says how many of it they are, so that only they are offered to be
  // acknowledged, and it counts the failed clean-ups beside them.
  auto gate = test::open_test_session(*app->session_controller());
  // One unknown write and two preserved leftovers make the 3 under "unknown" in the event; the
  // failed clean-up is counted apart.
  gate->add_unknown_write();
  gate->add_cleanup_failure();
  gate->add_preserved_leftovers(2);
  ServiceMap map;
  map.insert(gate);
  app->session_services()->install(std::move(map));
  UpdateStatus pending;
  pending.phase = UpdatePhase::InstallPending;
  // An install waiting for the window to close, with a package of one byte. The blocked close has
  // to withdraw it, or it would stay pending with the session still open.
  app->update_service()->set_state(pending, std::vector<std::uint8_t>{1});

  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  EXPECT_TRUE(shell->close_requests.empty());
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(shell->events[0].first, "workspace-close-blocked");
  // Compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(json::dump(shell->events[0].second),
            R"({"code":"SESSION_BUSY","unknown":3,"cleanupFailures":1,"preservedLeftovers":2})");
  const auto status = app->update_service()->status();
  // The withdrawn install goes back to Ready with the busy code, so it can be asked for again.
  EXPECT_EQ(status.phase, UpdatePhase::Ready);
  EXPECT_EQ(status.code, update_code::kBusy);
}

TEST_F(CloseTest, BusySecurityBackendIgnoresTheRequest) {
  // Held by the test's thread while the close runs on its own. The close only tries the lock, so
  // it ends at once: no state change, no event and no request to the shell.
  std::unique_lock held(app->security_backend()->lock());
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Uninitialized);
  EXPECT_TRUE(shell->close_requests.empty());
  EXPECT_TRUE(shell->events.empty());
}

TEST_F(CloseTest, ExitIsDeferredWhileASessionIsActive) {
  EXPECT_TRUE(on_exit_requested(app, 0));  // uninitialized, empty registry

  test::open_test_session(*app->session_controller());
  // Replaces the fixture's hook, so a request is only counted. With the original one it would
  // start a real close and change the state that the next check depends on.
  shell->on_close = [](std::string_view) { return true; };
  EXPECT_FALSE(on_exit_requested(app, 0));
  EXPECT_EQ(shell->close_requests.size(), 1U);
  // A restart request is never prevented, but the window is still asked to
  // close.
  EXPECT_TRUE(on_exit_requested(app, kRestartExitCode));
  // The count is cumulative: one request from the deferred exit and one from the restart.
  EXPECT_EQ(shell->close_requests.size(), 2U);
}

TEST_F(CloseTest, ExitIsDeferredWhileTheRegistrysGateIsNotDrained) {
  // The session is closed, but the registry still holds a gate that was
  // never drained.
  ASSERT_TRUE(app->session_controller()->begin_close());
  ServiceMap map;
  // Nothing has closed this gate, which is enough to defer the exit although the controller is
  // already closed.
  auto gate = AdmissionGate::create(99);
  map.insert(gate);
  app->session_services()->install(std::move(map));
  shell->on_close = [](std::string_view) { return true; };
  EXPECT_FALSE(on_exit_requested(app, std::nullopt));
  EXPECT_EQ(shell->close_requests.size(), 1U);
  // The gate has to stop admitting before it can be drained. No work was admitted, so a wait of
  // zero is enough.
  ASSERT_TRUE(gate->begin_closing());
  ASSERT_TRUE(gate->drain(std::chrono::milliseconds(0)));
  EXPECT_TRUE(on_exit_requested(app, std::nullopt));
  EXPECT_EQ(shell->close_requests.size(), 1U);  // nothing deferred, no request
}

TEST_F(CloseTest, ExitWithAnInstallPendingButNoPackageInstallsNothing) {
  UpdateStatus pending;
  pending.phase = UpdatePhase::InstallPending;
  auto handle = std::make_shared<test::FakeUpdateHandle>();
  // The phase says an install is pending and a handle is there, but the package is absent.
  app->update_service()->set_state(pending, std::nullopt, handle);
  // With the window gone and the session closed, the absent package is the only thing left that
  // can prevent the install.
  shell->window_open = false;
  ASSERT_TRUE(app->session_controller()->begin_close());
  ::testing::internal::CaptureStderr();
  on_exit(app);
  // No message either: it is meant for an installer that was tried and did not start.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(handle->installs(), 0u);
}

TEST_F(CloseTest, ExitHandsAPendingInstallToTheInstallerOnce) {
  UpdateStatus pending;
  pending.phase = UpdatePhase::InstallPending;
  auto handle = std::make_shared<test::FakeUpdateHandle>();
  // The fake refuses to start, which brings out the message checked below.
  handle->install_answer = false;
  app->update_service()->set_state(pending, std::vector<std::uint8_t>{9}, handle);
  // Window still there: nothing.
  on_exit(app);
  EXPECT_EQ(handle->installs(), 0u);
  shell->window_open = false;
  // Session not closed: nothing.
  on_exit(app);
  EXPECT_EQ(handle->installs(), 0u);
  ASSERT_TRUE(app->session_controller()->begin_close());
  ::testing::internal::CaptureStderr();
  on_exit(app);
  // The first call uses up the pending install even though the installer failed, so this one does
  // nothing. Hence one install, one message and the phase Idle.
  on_exit(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tovren: update installer could not start.\n");
  ASSERT_EQ(handle->installs(), 1u);
  EXPECT_EQ(handle->installed[0], std::vector<std::uint8_t>{9});
  EXPECT_EQ(app->update_service()->status().phase, UpdatePhase::Idle);
}

// --- the session's hosts ------------------------------------------------------

class FakeOperations final : public OperationHostPort {
 public:
  // The operation stays active after a shutdown, because nothing here clears it. A verdict that
  // keeps asking for a stop therefore finds the same handle in every round.
  std::optional<std::string> active_operation_handle() override {
    std::lock_guard lock(mutex);
    return active;
  }
  std::optional<std::uint8_t> current_job_phase() override {
    std::lock_guard lock(mutex);
    return active ? std::optional<std::uint8_t>(0) : std::nullopt;
  }
  std::uint8_t shutdown(const std::string& handle) override {
    std::lock_guard lock(mutex);
    // Logged before the result is returned, so a refused stop shows up as well.
    log.push_back("stop-op:" + handle);
    return shutdown_result;
  }
  // The close calls the host from its own thread, so each override takes this lock before touching
  // the fields.
  std::mutex mutex;
  std::optional<std::string> active;
  std::uint8_t shutdown_result = kOperationShutdownOk;
  std::vector<std::string> log;
};

class FakeImportHost final : public ImportHostPort {
 public:
  std::uint8_t status() override {
    std::lock_guard lock(mutex);
    return status_code;
  }
  std::optional<std::string> current_attempt_handle() override {
    std::lock_guard lock(mutex);
    return attempt;
  }
  // Scripted verdicts are used up first, then steady is repeated. With verdicts {{2}} and steady
  // {0} the first check answers 2 and each later one 0.
  ImportCloseVerdict close_check(OperationHostPort*) override {
    std::lock_guard lock(mutex);
    log.push_back("check");
    if (verdicts.empty()) return steady;
    const ImportCloseVerdict next = verdicts.front();
    verdicts.pop_front();
    return next;
  }
  bool shutdown(const std::string& handle) override {
    std::lock_guard lock(mutex);
    // Logged whether or not the stop succeeds. A log that ends in "stop:a1" with no "close:a1"
    // shows an attempt that would not stop.
    log.push_back("stop:" + handle);
    return shutdown_ok;
  }
  bool close_attempt(const std::string& handle) override {
    std::lock_guard lock(mutex);
    log.push_back("close:" + handle);
    return true;
  }
  bool leave_attempt_in_doubt() override {
    std::lock_guard lock(mutex);
    // Logged even when there is nothing to leave, unlike the clean-up variant below.
    log.push_back("leave");
    return leaves;
  }
  // Logged only when the host has such an attempt, which leaves then.
  bool leave_attempt_owing_cleanup() override {
    std::lock_guard lock(mutex);
    if (!owes_cleanup) return false;
    // Cleared so that the attempt leaves once; a second call answers false and logs nothing.
    owes_cleanup = false;
    log.push_back("leave-owing-cleanup");
    return true;
  }
  bool owes_cleanup = false;
  std::mutex mutex;
  std::uint8_t status_code = 0;
  std::optional<std::string> attempt;
  std::deque<ImportCloseVerdict> verdicts;
  // The code comes first, then whether an attempt and whether an operation has to be stopped. As
  // the table in StoppingTheHosts shows, 0 and 4 let the close go on, 1 and 2 refuse it, and 3
  // asks for a stop and another check.
  ImportCloseVerdict steady{0, false, false};
  bool shutdown_ok = true;
  bool leaves = true;
  std::vector<std::string> log;
};

// Adds nothing of its own: the tests steer the service through the fields it inherits.
class FakeContactChanges final : public ContactChangeService {};

// A session whose registry holds the hosts (each may be left out).
class HostedCloseTest : public CloseTest {
 protected:
  // Builds the session's own services first and adds the fake hosts to the same map. The fakes
  // live as long as the fixture, so a test can set them before or after this call and use them
  // again in a second session.
  void open_session(bool with_operations = true) {
    gate = test::open_test_session(*app->session_controller());
    auto ticket = app->session_controller()->capture();
    ASSERT_TRUE(ticket);
    SessionBuildEnvironment env;
    // Answers the same path for whatever variable is asked for, so the build does not depend on
    // the machine's environment.
    env.environment = [](std::string_view) -> std::optional<std::string> { return "/data"; };
    ServiceMap map = build_session_services({"/ws/workspace.db", ticket->epoch}, *ticket, gate, env);
    // Registered under the port's type and not the fake's, because the close looks the hosts up by
    // port.
    map.insert<ImportHostPort>(imports);
    if (with_operations) map.insert<OperationHostPort>(operations);
    map.insert<ContactChangeService>(changes);
    // The latch and the access gate were made by build_session_services. They are fetched here
    // because the map is moved into the registry right after.
    latch = map.find<WorkspaceLatch>();
    access = map.find<WorkspaceAccessGate>();
    app->session_services()->install(std::move(map));
  }

  std::shared_ptr<FakeImportHost> imports = std::make_shared<FakeImportHost>();
  std::shared_ptr<FakeOperations> operations = std::make_shared<FakeOperations>();
  std::shared_ptr<FakeContactChanges> changes = std::make_shared<FakeContactChanges>();
  std::shared_ptr<AdmissionGate> gate;
  std::shared_ptr<WorkspaceLatch> latch;
  std::shared_ptr<WorkspaceAccessGate> access;
};

TEST_F(HostedCloseTest, IdleHostsLetTheSessionCloseAndTheWindowGo) {
  open_session();
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(app->session_services()->installed());
  EXPECT_FALSE(shell->window_open);
  EXPECT_TRUE(shell->events.empty());
  // One check is all an idle host sees: nothing is stopped, left or closed.
  EXPECT_EQ(imports->log, std::vector<std::string>{"check"});
}

TEST_F(HostedCloseTest, ARunningOrUnknownContactChangeRefusesTheClose) {
  struct Case {
    bool in_progress;
    std::optional<std::string> outcome;
    bool blocks;
  };
  // The outcome is matched with its exact case: "Unknown" blocks and "unknown" does not. A running
  // change blocks without any outcome.
  const Case cases[] = {
      {true, std::nullopt, true},
      {false, "Unknown", true},
      {false, "unknown", false},
      {false, "Failed", false},
      {false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeContactChanges service;
    service.in_progress = c.in_progress;
    service.last_outcome_status = c.outcome;
    service.close_refused_flag = std::make_shared<std::atomic<std::uint8_t>>(0);
    EXPECT_EQ(contact_change_blocks_close(service), c.blocks);
    // A refusal is also stored in the shared flag, which turns from 0 to 1.
    EXPECT_EQ(service.close_refused_flag->load(), c.blocks ? 1 : 0);
    // The exclusive-workspace guard and the update install only ask.
    FakeContactChanges asked;
    asked.in_progress = c.in_progress;
    asked.last_outcome_status = c.outcome;
    asked.close_refused_flag = std::make_shared<std::atomic<std::uint8_t>>(0);
    EXPECT_EQ(contact_change_blocks_exclusive_work(asked), c.blocks);
    // The same verdict without the side effect: the flag stays 0 even when the answer is a
    // refusal.
    EXPECT_EQ(asked.close_refused_flag->load(), 0);
  }

  open_session();
  // Added and taken back, so the counter is at zero again and the event must say
  // "cleanupFailures":0.
  gate->add_cleanup_failure();
  gate->remove_cleanup_failure();
  changes->in_progress = true;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  EXPECT_TRUE(shell->window_open);
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(json::dump(shell->events[0].second), R"({"code":"SESSION_BUSY","unknown":0,"cleanupFailures":0,"preservedLeftovers":0})");
  // A refused close must not keep the latch, or later exclusive work would find it taken.
  EXPECT_FALSE(latch->taken());
  EXPECT_TRUE(imports->log.empty());  // refused before the hosts were asked
  // The gate admits work again.
  EXPECT_TRUE(gate->admit(gate->token(), admission_kind::kReadLease));
}

TEST_F(HostedCloseTest, WritesInDoubtDoNotHoldTheWindowOpen) {
  // This session cannot settle them (their connection is fenced); the next
  // unlock does. An import commit in doubt leaves the host first.
  open_session();
  gate->add_unknown_write();
  changes->last_outcome_status = "Unknown";
  // The first check answers 2, a commit in doubt. Once the host has left it, the second check
  // falls back to steady and answers 0.
  imports->verdicts = {{2}};
  app->security_backend()->unlocked = true;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(shell->window_open);
  EXPECT_TRUE(shell->events.empty());
  EXPECT_EQ(imports->log, (std::vector<std::string>{"check", "leave", "check"}));
}

// An attempt whose staging could not be released (a staging folder made
// read-only before its save) leaves the host once its close was tried once
// more; what it staged stays on disk for the start-up clean-up of the next
// unlock. The orderly close still waits for the clean-up.
TEST_F(HostedCloseTest, AFailedCleanUpHoldsNeitherTheWindowNorTheLock) {
  // Expected for both ways of closing: a single check, one more try at closing the attempt, then
  // its departure from the host.
  const std::vector<std::string> settled = {"check", "close:a1", "leave-owing-cleanup"};
  // Sets both sides of the same trouble: the gate counts a failed clean-up, and the host has an
  // attempt that owes one.
  const auto owe_cleanup = [this] {
    gate->add_cleanup_failure();
    imports->status_code = kImportStatusCommitted;  // its outcome not settled yet
    imports->attempt = "a1";
    imports->owes_cleanup = true;
  };

  open_session();
  owe_cleanup();
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(shell->window_open);
  EXPECT_TRUE(shell->events.empty());
  EXPECT_EQ(imports->log, settled);

  // A closed controller does not take a new session until it is reset. The host is shared by both
  // sessions, so its log is emptied as well.
  ASSERT_TRUE(app->session_controller()->reset_if_idle());
  imports->log.clear();
  open_session();
  owe_cleanup();
  SessionController& controller = *app->session_controller();
  // Called without a policy, the close refuses work in doubt, and the failed clean-up counts as
  // such. The session stays usable, which the next call needs.
  EXPECT_EQ(close_workspace_session(*app->session_services(), controller).error(), LeaseRefusal::SessionBusy);
  EXPECT_TRUE(imports->log.empty());  // refused before the hosts were asked
  // With SettleNextSession the same state closes, in the same steps as the window's close above.
  ASSERT_TRUE(
      close_workspace_session(*app->session_services(), controller, AdmissionGate::InDoubt::SettleNextSession));
  EXPECT_EQ(controller.state(), SessionState::Closed);
  EXPECT_EQ(imports->log, settled);
}

TEST_F(HostedCloseTest, TheLockGoesOnPastAWriteInDoubtButNotPastARunningChange) {
  open_session();
  gate->add_unknown_write();
  changes->last_outcome_status = "Unknown";
  SessionController& controller = *app->session_controller();
  // The orderly close refuses; the lock refuses only a change that runs.
  EXPECT_EQ(close_workspace_session(*app->session_services(), controller).error(), LeaseRefusal::SessionBusy);
  // A change that still runs refuses under either policy: its outcome is not yet there to be left
  // to another session.
  changes->in_progress = true;
  EXPECT_EQ(close_workspace_session(*app->session_services(), controller, AdmissionGate::InDoubt::SettleNextSession)
                .error(),
            LeaseRefusal::SessionBusy);
  EXPECT_EQ(controller.state(), SessionState::Open);
  // The write in doubt and the "Unknown" outcome are still there. Only the running change has
  // ended, and that is enough for the lock to go on.
  changes->in_progress = false;
  ASSERT_TRUE(
      close_workspace_session(*app->session_services(), controller, AdmissionGate::InDoubt::SettleNextSession));
  EXPECT_EQ(controller.state(), SessionState::Closed);
  EXPECT_FALSE(app->session_services()->installed());
}

TEST_F(HostedCloseTest, StoppingTheHosts) {
  using V = ImportCloseVerdict;
  // Both logs are compared whole, so a row fixes the order and number of the calls as well as the
  // answer.
  struct Case {
    const char* name;
    std::deque<V> verdicts;
    V steady;
    bool shutdown_ok;
    std::uint8_t op_result;
    bool answer;
    std::vector<std::string> log;      // the import host's
    std::vector<std::string> op_log;   // the operation host's
    // Rows that leave this out run under the strict policy, where verdict 2 refuses at once and
    // the host is not asked to leave anything.
    AdmissionGate::InDoubt in_doubt = AdmissionGate::InDoubt::Refuse;
    bool leaves = true;  // the host has an attempt in doubt to leave
  };
  constexpr auto kSettleNext = AdmissionGate::InDoubt::SettleNextSession;
  // In the last row the verdict stays {3, true, true}. Each round checks, stops and closes a1, and
  // stops op1; after three rounds the close is refused without a fourth check. An operation that
  // answers 4 counts as stopped, while 7 ends the close after one round.
  const Case cases[] = {
      {"nothing running", {}, {0}, true, 0, true, {"check"}, {}},
      {"closable", {}, {4}, true, 0, true, {"check"}, {}},
      {"refuses now", {}, {1}, true, 0, false, {"check"}, {}},
      {"refuses now (2)", {}, {2}, true, 0, false, {"check"}, {}},
      {"a commit in doubt left to the next session", {{2}}, {0}, true, 0, true, {"check", "leave", "check"}, {},
       kSettleNext},
      {"a commit in doubt, then the operation stopped", {{2}, {3, false, true}}, {0}, true, 0, true,
       {"check", "leave", "check", "check"}, {"stop-op:op1"}, kSettleNext},
      {"in doubt with nothing to leave", {}, {2}, true, 0, false, {"check", "leave"}, {}, kSettleNext, false},
      {"attempt stopped", {{3, true, false}}, {0}, true, 0, true, {"check", "stop:a1", "close:a1", "check"}, {}},
      {"attempt will not stop", {{3, true, false}}, {0}, false, 0, false, {"check", "stop:a1"}, {}},
      {"operation stopped", {{3, false, true}}, {0}, true, 0, true, {"check", "check"}, {"stop-op:op1"}},
      {"operation answers 4", {{3, false, true}}, {0}, true, 4, true, {"check", "check"}, {"stop-op:op1"}},
      {"operation will not stop", {{3, false, true}}, {0}, true, 7, false, {"check"}, {"stop-op:op1"}},
      {"nothing named to stop", {{3, false, false}}, {0}, true, 0, true, {"check", "check"}, {}},
      {"three rounds then refused",
       {},
       {3, true, true},
       true,
       0,
       false,
       {"check", "stop:a1", "close:a1", "check", "stop:a1", "close:a1", "check", "stop:a1", "close:a1"},
       {"stop-op:op1", "stop-op:op1", "stop-op:op1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImportHost host;
    // An attempt and an operation exist in every row, so the verdict's flags alone decide whether
    // they are stopped. "Nothing running" thus logs a single check in spite of a1.
    host.attempt = "a1";
    host.verdicts = c.verdicts;
    host.steady = c.steady;
    host.shutdown_ok = c.shutdown_ok;
    host.leaves = c.leaves;
    FakeOperations ops;
    ops.active = "op1";
    ops.shutdown_result = c.op_result;
    // New for each row, because a row that succeeds leaves its latch taken.
    WorkspaceLatch gate_latch;
    EXPECT_EQ(stop_session_hosts(host, ops, gate_latch, c.in_doubt), c.answer);
    EXPECT_EQ(gate_latch.taken(), c.answer);  // kept only when the close may go on
    EXPECT_EQ(host.log, c.log);
    EXPECT_EQ(ops.log, c.op_log);
  }
  // A latch already taken refuses before the hosts are asked.
  FakeImportHost host;
  FakeOperations ops;
  WorkspaceLatch taken;
  // Stands for other exclusive work in progress. The hosts' logs stay empty because the latch is
  // tried before the first check.
  ASSERT_TRUE(taken.try_take());
  EXPECT_FALSE(stop_session_hosts(host, ops, taken));
  EXPECT_TRUE(host.log.empty());
}

TEST_F(HostedCloseTest, HostsThatCannotStopKeepTheSessionOpen) {
  open_session();
  // The flags that are left out are false, so there is nothing to stop and the refusal stands.
  imports->steady = {1};
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(shell->events[0].second["code"], "SESSION_BUSY");
  // Taken for the check and given back on the refusal.
  EXPECT_FALSE(latch->taken());
  EXPECT_TRUE(app->session_services()->installed());
}

TEST_F(HostedCloseTest, ASettledImportIsClosedBeforeTheSessionEnds) {
  struct Case {
    std::uint8_t status;
    bool closed;
  };
  // Codes 5, 7 and 9 are treated as settled and the attempt is closed; 2 and 8 leave it alone.
  for (const Case c : {Case{5, true}, Case{7, true}, Case{9, true}, Case{2, false}, Case{8, false}}) {
    FakeImportHost host;
    host.attempt = "a9";
    host.status_code = c.status;
    settle_import_outcome(host);
    // The cast to int matters for the message: a uint8_t would be streamed as a character.
    EXPECT_EQ(host.log, c.closed ? std::vector<std::string>{"close:a9"} : std::vector<std::string>{}) << int(c.status);
  }
  open_session();
  imports->attempt = "a2";
  imports->status_code = kImportStatusCommitted;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  // The attempt is closed only after the check has let the close go on.
  EXPECT_EQ(imports->log, (std::vector<std::string>{"check", "close:a2"}));
}

TEST_F(HostedCloseTest, AMissingHostIsAStorageFailure) {
  // Leaves the operation host out. The import host alone is not enough, since the close needs both
  // to know that nothing is running.
  open_session(false);
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(shell->events[0].second["code"], "SESSION_STORAGE_FAILED");
}

TEST_F(HostedCloseTest, TheCloseWaitsForACommandHoldingTheLease) {
  open_session();
  // Captured while the session is open and copied out, so the thread does not have to ask a
  // controller that may be closing.
  auto ticket = *app->session_controller()->capture();
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  SessionState state_while_held = SessionState::Uninitialized;
  // Plays a command that is still reading when the window is closed. It reports that it holds the
  // lease, waits to see the close begin, and gives the lease back only after that.
  std::thread command([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead);
    ASSERT_TRUE(lease);
    {
      std::lock_guard lock(mutex);
      held = true;
    }
    cv.notify_all();
    // Hold the lease until the close has begun, then a little longer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (app->session_controller()->state() != SessionState::Closing && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read while the lease is still held, so Closing here means that the close has started and is
    // waiting.
    state_while_held = app->session_controller()->state();
    // Gives a close that did not wait the time to finish too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_workspace_lease(std::move(*lease));
  });
  {
    std::unique_lock lock(mutex);
    // The close may start only once the lease is held; otherwise it could be over before the
    // command had anything to hold.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
  }
  close_and_wait();
  // Joined before state_while_held is read, which the thread writes without a lock.
  command.join();
  EXPECT_EQ(state_while_held, SessionState::Closing);
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(app->session_services()->installed());
  EXPECT_TRUE(shell->events.empty());
  // The drained gate stays closed: work of the old session is refused.
  EXPECT_FALSE(gate->admit(gate->token(), admission_kind::kReadLease));
}

TEST_F(HostedCloseTest, ExclusiveWorkspace) {
  // Without a session there is nothing to take, and the answer is an error and not an empty guard.
  EXPECT_FALSE(acquire_exclusive_workspace(*app));  // no registry, no latch
  open_session();
  {
    auto guard = acquire_exclusive_workspace(*app);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(latch->taken());
    EXPECT_TRUE(access->exclusive_held());
    // The first guard is still alive, so this request finds the latch taken and must not disturb
    // it.
    auto second = acquire_exclusive_workspace(*app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "WORKSPACE_BUSY");
    EXPECT_EQ(second.error().message, "The workspace query could not be completed.");
    // A close meanwhile is refused by the latch.
    EXPECT_EQ(close_workspace_session(*app->session_services(), *app->session_controller()).error(),
              LeaseRefusal::SessionBusy);
    EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  }
  // The guard gave both back when its block ended; no release call is needed.
  EXPECT_FALSE(latch->taken());
  EXPECT_FALSE(access->exclusive_held());

  // Every refusal leaves the latch free.
  auto refused_with = [&](const char* name, const std::function<void()>& set, const std::function<void()>& unset) {
    // Names the condition in the failure output, because the checks below are the same for every
    // call.
    SCOPED_TRACE(name);
    set();
    EXPECT_FALSE(acquire_exclusive_workspace(*app));
    EXPECT_FALSE(latch->taken());
    EXPECT_FALSE(access->exclusive_held());
    unset();
    // Succeeding once the condition is lifted proves that it alone caused the refusal, and leaves
    // a clean start for the next one.
    ASSERT_TRUE(acquire_exclusive_workspace(*app));  // dropped at once
  };
  // A close would answer this verdict by stopping the operation; a request for the exclusive
  // workspace refuses instead.
  refused_with("background export running", [&] { imports->steady = {3, false, true}; },
               [&] { imports->steady = {0}; });
  // Verdict 4 is enough for a close and for an update install, but exclusive work needs 0.
  refused_with("closable is not idle", [&] { imports->steady = {4}; }, [&] { imports->steady = {0}; });
  refused_with("contact change", [&] { changes->in_progress = true; }, [&] { changes->in_progress = false; });
  // The permit counts as work in flight at the gate for as long as it exists; resetting the
  // optional ends it.
  std::optional<AdmissionPermit> permit;
  refused_with("work in flight", [&] { permit.emplace(*gate->admit(gate->token(), admission_kind::kReadLease)); },
               [&] { permit.reset(); });
  refused_with("a port's shared hold", [&] { ASSERT_TRUE(access->try_acquire_shared()); },
               [&] { access->release_shared(); });
  {
    // Readers that finish within the wait let the request through.
    ASSERT_TRUE(access->try_acquire_shared());
    permit.emplace(*gate->admit(gate->token(), admission_kind::kReadLease));
    // The two holds end one after the other, the permit after about 50 ms and the shared hold
    // after about 100 ms. The request has to wait out both, not only the first.
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      permit.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      access->release_shared();
    });
    auto guard = acquire_exclusive_workspace(*app);
    // Joined before the assertion: if that returned early with the thread still joinable, its
    // destructor would end the program.
    reader.join();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(access->exclusive_held());
  }
  EXPECT_FALSE(access->exclusive_held());
  refused_with("update downloading",
               [&] {
                 UpdateStatus downloading;
                 downloading.phase = UpdatePhase::Downloading;
                 app->update_service()->set_state(downloading, std::nullopt);
               },
               [&] { app->update_service()->set_state(UpdateStatus{}, std::nullopt); });
}

TEST_F(HostedCloseTest, UpdateInstallNeedsIdleHosts) {
  // Idle without a registry, because there was never a session. At the end of this test the
  // registry is empty as well, but a session is open, and the answer is no.
  EXPECT_TRUE(idle_for_update_install(*app));  // no session ever opened
  open_session();
  EXPECT_TRUE(idle_for_update_install(*app));
  // An attempt that can simply be closed does not hold up an install.
  imports->steady = {4};
  EXPECT_TRUE(idle_for_update_install(*app));
  // An attempt that would first have to be stopped does, since this call only asks and stops
  // nothing.
  imports->steady = {3, true, false};
  EXPECT_FALSE(idle_for_update_install(*app));
  imports->steady = {0};
  changes->last_outcome_status = "Unknown";
  EXPECT_FALSE(idle_for_update_install(*app));
  // Lifted before the next condition is set, so that the unknown write is refused on its own
  // account.
  changes->last_outcome_status.reset();
  gate->add_unknown_write();
  EXPECT_FALSE(idle_for_update_install(*app));
  // A registry without the hosts is not idle.
  app->session_services()->clear();
  EXPECT_FALSE(idle_for_update_install(*app));
}

TEST_F(HostedCloseTest, CloseForDeleteReturnsTheControllerToUninitialized) {
  open_session();
  imports->attempt = "a3";
  // Cancelled is a settled status, so the attempt is closed before the session ends.
  imports->status_code = kImportStatusCancelled;
  ASSERT_TRUE(close_session_for_delete(*app, *app->session_controller()));
  // Uninitialized and not Closed, so the same controller can take a new session, as it does just
  // below.
  EXPECT_EQ(app->session_controller()->state(), SessionState::Uninitialized);
  EXPECT_FALSE(app->session_services()->installed());
  // No "check" in the log: this way of closing settles the import but does not ask the hosts
  // whether they may stop.
  EXPECT_EQ(imports->log, std::vector<std::string>{"close:a3"});
  // Work in doubt refuses it and leaves the session open.
  gate = test::open_test_session(*app->session_controller());
  gate->add_unknown_write();
  // The delete runs under the strict policy: after it there may be no later session to settle the
  // write.
  EXPECT_EQ(close_session_for_delete(*app, *app->session_controller()).error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
}

}  // namespace
}  // namespace tovren::app
