// The window close: granted at once only when the session is closed; the
// orderly close on its own thread; the blocked event; the security backend's
// try-lock; the withdrawal of a pending update install. Also the exit hooks.
#include "app/session_close.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/run_events.h"
#include "app_test_support.h"

namespace tovren::app {
namespace {

using J = nlohmann::ordered_json;

class CloseTest : public ::testing::Test {
 protected:
  CloseTest() : app(test::make_test_app()) {
    shell = std::static_pointer_cast<test::FakeShell>(app->shell());
    // The shell's close request goes back through the window-event handler,
    // as the real shells do.
    shell->on_close = [this](std::string_view) {
      if (on_window_close_requested(app)) shell->window_open = false;
      return true;
    };
  }
  ~CloseTest() override {
    shell->on_close = nullptr;
    app->shutdown();
  }

  // Requests the close and waits until its thread is done.
  void close_and_wait() {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    const bool now = on_window_close_requested(app, [&] {
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
    EXPECT_FALSE(now);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return done; }));
  }

  std::shared_ptr<Application> app;
  std::shared_ptr<test::FakeShell> shell;
};

TEST_F(CloseTest, NoSessionIsClosedWithoutAnEvent) {
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_EQ(shell->close_requests.size(), 1U);
  EXPECT_FALSE(shell->window_open);
  EXPECT_TRUE(shell->events.empty());
  // Once closed, a close request is granted at once.
  EXPECT_TRUE(on_window_close_requested(app));
}

TEST_F(CloseTest, OpenIdleSessionClosesAndClearsTheRegistry) {
  auto gate = test::open_test_session(*app->session_controller());
  ServiceMap map;
  map.insert(gate);
  app->session_services()->install(std::move(map));
  app->security_backend()->unlocked = true;
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Closed);
  EXPECT_FALSE(app->session_services()->installed());
  EXPECT_FALSE(app->security_backend()->unlocked);
  EXPECT_FALSE(shell->window_open);
}

TEST_F(CloseTest, WorkInDoubtBlocksTheCloseWithTheGateCounts) {
  auto gate = test::open_test_session(*app->session_controller());
  gate->add_unknown_write();
  ServiceMap map;
  map.insert(gate);
  app->session_services()->install(std::move(map));
  UpdateStatus pending;
  pending.phase = UpdatePhase::InstallPending;
  app->update_service()->set_state(pending, std::vector<std::uint8_t>{1});

  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Open);
  EXPECT_TRUE(shell->close_requests.empty());
  ASSERT_EQ(shell->events.size(), 1U);
  EXPECT_EQ(shell->events[0].first, "workspace-close-blocked");
  EXPECT_EQ(json::dump(shell->events[0].second), R"({"code":"SESSION_BUSY","unknown":1,"cleanupFailures":0})");
  const auto status = app->update_service()->status();
  EXPECT_EQ(status.phase, UpdatePhase::Ready);
  EXPECT_EQ(status.code, update_code::kBusy);
}

TEST_F(CloseTest, BusySecurityBackendIgnoresTheRequest) {
  std::unique_lock held(app->security_backend()->lock());
  close_and_wait();
  EXPECT_EQ(app->session_controller()->state(), SessionState::Uninitialized);
  EXPECT_TRUE(shell->close_requests.empty());
  EXPECT_TRUE(shell->events.empty());
}

TEST_F(CloseTest, ExitIsDeferredWhileASessionIsActive) {
  EXPECT_TRUE(on_exit_requested(app, 0));  // uninitialized, empty registry

  test::open_test_session(*app->session_controller());
  shell->on_close = [](std::string_view) { return true; };
  EXPECT_FALSE(on_exit_requested(app, 0));
  EXPECT_EQ(shell->close_requests.size(), 1U);
  // A restart request is never prevented, but the window is still asked to
  // close.
  EXPECT_TRUE(on_exit_requested(app, kRestartExitCode));
  EXPECT_EQ(shell->close_requests.size(), 2U);
}

TEST_F(CloseTest, ExitHandsAPendingInstallToTheInstallerOnce) {
  UpdateStatus pending;
  pending.phase = UpdatePhase::InstallPending;
  app->update_service()->set_state(pending, std::vector<std::uint8_t>{9});
  int calls = 0;
  app->update_service()->set_installer([&](std::vector<std::uint8_t> package) {
    ++calls;
    EXPECT_EQ(package, std::vector<std::uint8_t>{9});
    return false;
  });
  // Window still there: nothing.
  on_exit(app);
  EXPECT_EQ(calls, 0);
  shell->window_open = false;
  // Session not closed: nothing.
  on_exit(app);
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(app->session_controller()->begin_close());
  ::testing::internal::CaptureStderr();
  on_exit(app);
  on_exit(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tovren: update installer could not start.\n");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(app->update_service()->status().phase, UpdatePhase::Idle);
}

}  // namespace
}  // namespace tovren::app
