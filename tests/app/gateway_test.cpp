// Routing of commands through the gateway and the dispatchers: update
// commands, the secure group and its allow-list refusals, the session road
// with its refusals, inline and asynchronous bodies, and unknown names.
#include "app/command_gateway.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include "app/gateway_errors.h"
#include "app_test_support.h"

namespace tovren::app {
namespace {

using test::AnswerLog;
using J = nlohmann::ordered_json;

std::atomic<std::thread::id> g_inline_thread;

void echo_body(CommandRequest request) {
  J value = J::object();
  value["body"] = request.name;
  request.responder.resolve(value);
}

void inline_body(CommandRequest request) {
  g_inline_thread = std::this_thread::get_id();
  echo_body(std::move(request));
}

void silent_body(CommandRequest) {}

constexpr std::array<CommandEntry, 2> kSecure = {{
    {"security_lock", DispatchStyle::Async, &echo_body},
    {"security_unlock", DispatchStyle::Async, &echo_body},
}};
constexpr std::array<CommandEntry, 3> kMain = {{
    {"import_start", DispatchStyle::Async, &echo_body},
    {"operation_list", DispatchStyle::Inline, &inline_body},
    {"import_void", DispatchStyle::Async, &silent_body},
}};

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    CommandTables tables;
    tables.secure = kSecure;
    tables.main = kMain;
    tables.update = UpdateCommandBodies{&echo_body, &echo_body};
    app = test::make_test_app(tables);
    shell = std::static_pointer_cast<test::FakeShell>(app->shell());
  }
  ~GatewayTest() override { app->shutdown(); }

  // Runs one command through the gateway and waits for its answer.
  test::Answer run(const std::string& name, J args, Handled expected = Handled::Yes) {
    AnswerLog log;
    {
      auto request = test::request_for(app, name, std::move(args), log);
      EXPECT_EQ(app->gateway().invoke_gate(request), expected) << name;
      if (expected == Handled::No) answer_unhandled(request);
    }
    EXPECT_TRUE(log.wait_for(1)) << name;
    auto answers = log.answers();
    EXPECT_EQ(answers.size(), 1U) << name;
    return answers.empty() ? test::Answer{ReplyKind::Failure, nullptr} : answers.front();
  }

  void install_registry() {
    ServiceMap map;
    map.insert(app->session_controller()->snapshot().value());
    app->session_services()->install(std::move(map));
  }

  std::shared_ptr<Application> app;
  std::shared_ptr<test::FakeShell> shell;
};

const J kLocked = J::parse(R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");
const J kClosing = J::parse(R"({"code":"APP_CLOSING","message":"The application is closing."})");
const J kInternal = J::parse(R"({"code":"INTERNAL"})");

TEST_F(GatewayTest, SecureGroupPassesAllowListWithoutSession) {
  auto answer = run("security_lock", nullptr);
  EXPECT_EQ(answer.kind, ReplyKind::Success);
  EXPECT_EQ(answer.value["body"], "security_lock");

  for (const char* args : {R"({"password":1})", "{}", R"({"password":"x","y":"z"})"}) {
    answer = run("security_unlock", J::parse(args));
    EXPECT_EQ(answer.kind, ReplyKind::Failure);
    EXPECT_EQ(answer.value, kInternal) << args;
  }
  // A secure-prefixed name outside the table: INTERNAL, never the shell's
  // unknown-command failure.
  answer = run("security_frobnicate", nullptr);
  EXPECT_EQ(answer.value, kInternal);
  answer = run("workspace_delete_now", nullptr);
  EXPECT_EQ(answer.value, kInternal);
}

TEST_F(GatewayTest, SessionRoadRefusalsByState) {
  // No session: ordinary and unknown ordinary names alike.
  EXPECT_EQ(run("import_start", J::object()).value, kLocked);
  EXPECT_EQ(run("no_such_command", nullptr).value, kLocked);

  // Open session without a registry: still locked.
  test::open_test_session(*app->session_controller());
  EXPECT_EQ(run("import_start", nullptr).value, kLocked);

  // Open with a registry: the main dispatcher takes it.
  install_registry();
  auto answer = run("import_start", nullptr);
  EXPECT_EQ(answer.kind, ReplyKind::Success);
  EXPECT_EQ(answer.value["body"], "import_start");

  // A poisoned registry refuses like an absent one.
  app->session_services()->mark_poisoned();
  EXPECT_EQ(run("import_start", nullptr).value, kLocked);
}

TEST_F(GatewayTest, ClosingSessionAnswersAppClosingButSecureAndUpdatePass) {
  test::open_test_session(*app->session_controller());
  install_registry();
  auto guard = app->session_controller()->begin_close();
  ASSERT_TRUE(guard);
  EXPECT_EQ(run("import_start", nullptr).value, kClosing);
  EXPECT_EQ(run("anything_else", nullptr).value, kClosing);
  EXPECT_EQ(run("security_lock", J::object()).kind, ReplyKind::Success);
  EXPECT_EQ(run("update_status", nullptr).kind, ReplyKind::Success);
}

TEST_F(GatewayTest, ThePageAsksItsWindowToCloseInEveryState) {
  // No session, an open one, a closing one: the request reaches the window,
  // whose orderly close decides; the answer is null.
  for (int state = 0; state < 3; ++state) {
    if (state == 1) {
      test::open_test_session(*app->session_controller());
      install_registry();
    }
    std::optional<SessionCloseGuard> guard;
    if (state == 2) guard.emplace(*app->session_controller()->begin_close());
    const auto before = shell->close_requests.size();
    const auto answer = run(std::string(kWindowCloseCommand), J::object());
    EXPECT_EQ(answer.kind, ReplyKind::Success) << state;
    EXPECT_TRUE(answer.value.is_null()) << state;
    ASSERT_EQ(shell->close_requests.size(), before + 1) << state;
    EXPECT_EQ(shell->close_requests.back(), "main");
  }
  // A window that cannot be asked: the shell's failure.
  shell->on_close = [](std::string_view) { return false; };
  EXPECT_EQ(run(std::string(kWindowCloseCommand), J::object()).kind, ReplyKind::Failure);
}

TEST_F(GatewayTest, MainDispatcherMatchesNamesExactly) {
  test::open_test_session(*app->session_controller());
  install_registry();
  for (const char* name : {"import_start2", "Import_start", "import_star", "operation_list "}) {
    auto answer = run(name, nullptr, Handled::No);
    EXPECT_EQ(answer.kind, ReplyKind::Failure);
    EXPECT_TRUE(answer.value.is_string()) << name;  // the shell's own failure
  }
}

TEST_F(GatewayTest, InlineBodiesAnswerBeforeTheDispatcherReturns) {
  test::open_test_session(*app->session_controller());
  install_registry();
  AnswerLog log;
  auto request = test::request_for(app, "operation_list", nullptr, log);
  EXPECT_EQ(app->gateway().invoke_gate(request), Handled::Yes);
  EXPECT_EQ(log.size(), 1U);
  EXPECT_EQ(g_inline_thread.load(), std::this_thread::get_id());
}

TEST_F(GatewayTest, BodyThatNeverAnswersStillGetsOneAnswer) {
  test::open_test_session(*app->session_controller());
  install_registry();
  auto answer = run("import_void", nullptr);
  EXPECT_EQ(answer.kind, ReplyKind::Failure);
  EXPECT_TRUE(answer.value.is_string());
}

TEST_F(GatewayTest, AsynchronousCommandsAnswerTheirOwnRequests) {
  test::open_test_session(*app->session_controller());
  install_registry();
  AnswerLog first;
  AnswerLog second;
  {
    auto a = test::request_for(app, "import_start", nullptr, first);
    auto b = test::request_for(app, "security_lock", nullptr, second);
    app->gateway().invoke_gate(a);
    app->gateway().invoke_gate(b);
  }
  ASSERT_TRUE(first.wait_for(1));
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_EQ(first.answers()[0].value["body"], "import_start");
  EXPECT_EQ(second.answers()[0].value["body"], "security_lock");
}

TEST_F(GatewayTest, UpdateStatusAndCancel) {
  auto answer = run("update_status", J::parse(R"({"ignored":true})"));
  ASSERT_EQ(answer.kind, ReplyKind::Success);
  EXPECT_EQ(json::dump(answer.value),
            R"({"currentVersion":"1.0.0","lastCheckedAt":null,"phase":"idle","info":null,"received":0,)"
            R"("total":null,"code":null,"dismissed":false})");

  // update_check and update_download go to their bodies.
  EXPECT_EQ(run("update_check", nullptr).value["body"], "update_check");
  EXPECT_EQ(run("update_download", nullptr).value["body"], "update_download");

  // Cancel in "ready" leaves the status but still fires the abort hook.
  UpdateStatus ready;
  ready.phase = UpdatePhase::Ready;
  app->update_service()->set_state(ready, std::vector<std::uint8_t>{1, 2});
  std::atomic<int> aborted{0};
  app->update_service()->set_abort_hook([&] { ++aborted; });
  answer = run("update_cancel", nullptr);
  EXPECT_EQ(answer.value["phase"], "ready");
  EXPECT_EQ(answer.value["dismissed"], false);
  EXPECT_EQ(aborted.load(), 1);

  // Cancel in "available": idle, dismissed.
  UpdateStatus available;
  available.phase = UpdatePhase::Available;
  available.info = UpdateInfo{"1.1.0", std::nullopt, std::string("2026-01-01")};
  app->update_service()->set_state(available, std::nullopt);
  answer = run("update_cancel", nullptr);
  EXPECT_EQ(answer.value["phase"], "idle");
  EXPECT_EQ(answer.value["dismissed"], true);
  EXPECT_EQ(answer.value["info"]["version"], "1.1.0");
  EXPECT_TRUE(answer.value["info"]["notes"].is_null());
}

TEST_F(GatewayTest, UpdateInstall) {
  UpdateStatus ready;
  ready.phase = UpdatePhase::Ready;

  // Uninitialized session: idle; the main window is asked to close.
  app->update_service()->set_state(ready, std::vector<std::uint8_t>{1});
  auto answer = run("update_install", nullptr);
  EXPECT_EQ(answer.value["phase"], "installPending");
  EXPECT_TRUE(answer.value["code"].is_null());
  EXPECT_EQ(shell->close_requests.size(), 1U);

  // The close request cannot be delivered: back to ready with INSTALL.
  app->update_service()->set_state(ready, std::vector<std::uint8_t>{1});
  shell->on_close = [](std::string_view) { return false; };
  answer = run("update_install", nullptr);
  EXPECT_EQ(answer.value["phase"], "ready");
  EXPECT_EQ(answer.value["code"], "INSTALL");

  // Any phase other than ready: unchanged.
  UpdateStatus idle;
  app->update_service()->set_state(idle, std::nullopt);
  answer = run("update_install", nullptr);
  EXPECT_EQ(answer.value["phase"], "idle");
  EXPECT_TRUE(answer.value["code"].is_null());

  // An open session whose gate counts work in doubt: BUSY, window stays.
  shell->on_close = nullptr;
  const auto before = shell->close_requests.size();
  auto gate = test::open_test_session(*app->session_controller());
  gate->add_unknown_write();
  app->update_service()->set_state(ready, std::vector<std::uint8_t>{1});
  answer = run("update_install", nullptr);
  EXPECT_EQ(answer.value["phase"], "ready");
  EXPECT_EQ(answer.value["code"], "BUSY");
  EXPECT_EQ(shell->close_requests.size(), before);
}

TEST_F(GatewayTest, UpdateInstallWithAnOpenSessionWithoutAnImportHost) {
  // Nothing in doubt and no import host registered: no import, background job
  // or contact change can run, so the install goes ahead.
  test::open_test_session(*app->session_controller());
  install_registry();
  UpdateStatus ready;
  ready.phase = UpdatePhase::Ready;
  app->update_service()->set_state(ready, std::vector<std::uint8_t>{1});
  const auto answer = run("update_install", nullptr);
  EXPECT_EQ(answer.value["phase"], "installPending");
  EXPECT_EQ(shell->close_requests.size(), 1U);
}

}  // namespace
}  // namespace tovren::app
