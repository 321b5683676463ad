// The five update commands through the gateway, against a scripted loopback
// update server with a fresh signing key: check, download with progress
// events, cancel during a download, install (the window close and the
// hand-over to the install command at exit), the refusals that answer the
// status unchanged, and the start-up check's notice.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/application.h"
#include "app/command_delivery.h"
#include "app/command_gateway.h"
#include "app/run_events.h"
#include "commands/command_tables.h"
#include "commands/update.h"
#include "file_contents.h"
#include "minisign_signer.h"
#include "platform/shell/scripted_file_dialogs.h"
#include "temp_dir.h"
#include "test_http_server.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Plays the window side for the application and records what it is asked to do. Events may arrive
// from another thread than the test's, so they are stored under the mutex and announced through
// the condition variable. The two flags let a test choose how the window answers.
class RecordingShell final : public app::ShellPort {
 public:
  bool request_window_close(std::string_view label) override {
    std::lock_guard lock(mutex);
    // The request is recorded even when deliver_close makes the answer false, so a test can tell a
    // refused delivery from a request never made.
    close_requests.emplace_back(label);
    return deliver_close;
  }
  bool window_exists(std::string_view label) override { return label == "main" && window_open; }
  void emit_event(std::string_view name, const json::Json& payload) override {
    {
      // The lock ends with the inner block, before the notification, so a woken waiter can take
      // the mutex at once.
      std::lock_guard lock(mutex);
      // The arrival time is kept for the test that measures the gap between progress events.
      events.push_back({std::string(name), J(payload), Clock::now()});
    }
    changed.notify_all();
  }
  platform::shell::FileDialogPort& file_dialogs() override { return dialogs; }

  struct Event {
    std::string name;
    J payload;
    Clock::time_point at;
  };
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so events that came earlier count, and a spurious
    // wake-up does no harm. After 20 seconds without enough events the answer is false.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> close_requests;
  std::vector<Event> events;
  bool deliver_close = true;
  bool window_open = true;
  platform::shell::ScriptedFileDialogs dialogs;
};

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    package.resize(200 * 1024);
    // The values repeat every 251 bytes, which does not divide the chunk size. The second 8 KiB
    // chunk therefore starts with 160 and not 0, and a lost or swapped chunk shows when the
    // installed file is compared.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 251);
    marker = dir / "installed";
    const fs::path script = dir / "install.sh";
    // The install command copies its first argument to a temporary name and then renames it. The
    // marker therefore appears only when it is complete, and a test may read it as soon as it
    // exists.
    std::ofstream(script) << "#!/bin/sh\ncp \"$1\" '" << marker.string() << ".tmp' && mv '" << marker.string()
                          << ".tmp' '" << marker.string() << "'\n";
    // The script is started as a program, so its owner needs the execute permission.
    fs::permissions(script, fs::perms(0700));

    auto context = app::generate_app_context();
    // The public key belongs to the signer that offer uses, so packages signed there verify in
    // this application.
    context->updater = app::UpdaterConfig{server.url("/stable/latest.json"), signer.public_key_setting(), script.string()};
    app::WorkspaceLocation location;
    location.app_data_root = dir / "data";
    location.product_folder = location.app_data_root / "Tovren";
    location.workspace_folder = location.product_folder / "workspace";
    location.database_path = location.workspace_folder / "workspace.db";
    app::Runtime::Options options;
    options.workers = 2;
    application = std::make_shared<app::Application>(std::move(*context), std::move(location), false,
                                                      std::make_unique<app::Runtime>(options));
    const app::CommandTables tables = command_tables();
    // The gateway takes the session controller from the application, so the application must be
    // built first and the gateway installed afterwards.
    application->install_gateway(std::make_unique<app::CommandGateway>(
        app::CommandDispatcher(tables.secure), application->session_controller(), app::CommandDispatcher(tables.main),
        tables.update));
    application->attach_shell(shell);
  }
  void TearDown() override {
    server.stop();
    application->shutdown();
  }

  // Publishes a version and the package behind it; a second call replaces both. The signature is
  // always made over the fixture's package, whatever package_response contains, so a test gets a
  // signature failure by serving other bytes. The file name in the address stays the same for
  // every version.
  void offer(const std::string& version, testing::TestResponse package_response) {
    server.route("/stable/latest.json",
                 {200, R"({"version":")" + version + R"(","notes":"Faster imports","pub_date":"2025-01-31T08:00:00Z",)"
                           R"("url":")" + server.url("/tovren_1.2.0_amd64.deb") + R"(","signature":")" +
                           signer.sign(package) + R"("})"});
    server.route("/tovren_1.2.0_amd64.deb", std::move(package_response));
  }

  std::future<J> send(std::string name) {
    // The promise is shared because the reply callback may run after send has returned, and a
    // callback that is copied needs a copyable capture.
    auto promise = std::make_shared<std::promise<J>>();
    auto future = promise->get_future();
    app::deliver_command(application, std::move(name), J::object(), [promise](app::ReplyKind kind, std::string text) {
      EXPECT_EQ(kind, app::ReplyKind::Success) << text;
      promise->set_value(J::parse(text));
    });
    return future;
  }
  // Blocks until the reply arrives, so a command that must overlap with another goes through send.
  J call(std::string name) { return send(std::move(name)).get(); }

  // Members are destroyed in reverse order, so the fixture lets go of the application before the
  // server, and the temporary folder goes last.
  testing::TempDir dir;
  testing::TestHttpServer server;
  testing::MinisignSigner signer;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<app::Application> application;
  std::string package;
  fs::path marker;
};

TEST_F(UpdateCommands, CheckDownloadInstallAndHandOverAtExit) {
  // The 204800 bytes go out in 25 chunks with 15 ms between them, over a third of a second in all.
  // That leaves time for several progress events at least 100 ms apart.
  testing::TestResponse paced(200, package);
  paced.chunk_bytes = 8 * 1024;
  paced.chunk_pause = std::chrono::milliseconds(15);
  offer("1.2.0", paced);

  J status = call("update_check");
  EXPECT_EQ(status["phase"], "available");
  // The date is not passed through as published: 2025-01-31T08:00:00Z comes back in another
  // layout, with the hour lacking its leading zero.
  EXPECT_EQ(status["info"], J::parse(R"({"version":"1.2.0","notes":"Faster imports","pubDate":"2025-01-31 8:00:00.0 +00:00:00"})"));
  // Twenty characters with a closing Z fit a UTC time in whole seconds, such as
  // 2025-01-31T08:00:00Z.
  EXPECT_EQ(status["lastCheckedAt"].get<std::string>().size(), 20u);
  EXPECT_EQ(status["lastCheckedAt"].get<std::string>().back(), 'Z');

  // A refused command still replies with success and the unchanged status, and here it must not
  // ask the window to close.
  EXPECT_EQ(call("update_install")["phase"], "available") << "nothing to install yet";
  EXPECT_TRUE(shell->close_requests.empty());

  status = call("update_download");
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_TRUE(status["code"].is_null());
  EXPECT_EQ(status["received"], package.size());
  EXPECT_EQ(status["total"], package.size());
  {
    std::lock_guard lock(shell->mutex);
    ASSERT_FALSE(shell->events.empty());
    EXPECT_EQ(shell->events.front().name, "update-progress");
    EXPECT_EQ(shell->events.front().payload["total"], package.size());
    // Starts at the second event, because each one is compared with the one before it.
    for (std::size_t i = 1; i < shell->events.size(); ++i) {
      EXPECT_GE(shell->events[i].at - shell->events[i - 1].at, std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(call("update_download")["phase"], "ready") << "refused: already downloaded";
  EXPECT_EQ(call("update_check")["phase"], "ready") << "refused: busy";
  // Still one request: the refused check never reached the server.
  EXPECT_EQ(server.hits("/stable/latest.json"), 1u);

  // No session is open, so nothing keeps the program from closing.
  status = call("update_install");
  EXPECT_EQ(status["phase"], "installPending");
  EXPECT_EQ(shell->close_requests, std::vector<std::string>{"main"});
  // Once the install waits for the exit, a cancel no longer takes it back.
  EXPECT_EQ(call("update_cancel")["phase"], "installPending");

  // The window closed and the session reached its end: the exit hands the
  // package to the install command.
  shell->window_open = false;
  // The session has to begin its close before on_exit runs, and the status is back at idle once
  // the hand-over is done.
  ASSERT_TRUE(application->session_controller()->begin_close());
  app::on_exit(application);
  EXPECT_EQ(application->update_service()->status().phase, app::UpdatePhase::Idle);
  // The install command runs as a process of its own, so the marker may appear after on_exit
  // returns. The loop looks every 20 ms and gives up after 20 seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(tovren::testing::whole_file_text(marker), package);
}

TEST_F(UpdateCommands, CancelDuringADownloadAnswersIdleAndTheDownloadRepliesIdleToo) {
  testing::TestResponse slow(200, package);
  // At 1 KiB every 50 ms the 200 chunks take about ten seconds, so the cancel lands well inside
  // the download.
  slow.chunk_bytes = 1024;
  slow.chunk_pause = std::chrono::milliseconds(50);
  offer("1.2.0", slow);
  ASSERT_EQ(call("update_check")["phase"], "available");
  // Uses send, because call would wait for the end of the download that is to be cancelled.
  auto download = send("update_download");
  // The first progress event proves that the download is running; without this wait the cancel
  // could come before it.
  ASSERT_TRUE(shell->wait_for_events(1));
  J cancelled = call("update_cancel");
  EXPECT_EQ(cancelled["phase"], "idle");
  EXPECT_EQ(cancelled["dismissed"], true);
  ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  J after = download.get();
  EXPECT_EQ(after["phase"], "idle");
  // The bytes already fetched are not counted on: the next download starts from zero.
  EXPECT_EQ(after["received"], 0);
  // The offer stays: downloading again works.
  server.route("/tovren_1.2.0_amd64.deb", testing::TestResponse(200, package, false));
  J again = call("update_download");
  EXPECT_EQ(again["phase"], "ready");
  // The last argument of the response above leaves out the length, so the total is unknown and
  // stays null even though the download succeeds.
  EXPECT_TRUE(again["total"].is_null());
}

TEST_F(UpdateCommands, FailuresAreStatusesNotErrors) {
  EXPECT_EQ(call("update_download")["phase"], "idle") << "nothing found yet";
  // The first 1000 bytes are right and the length is unchanged, so only the signature can reveal
  // the altered rest.
  offer("1.2.0", testing::TestResponse(200, package.substr(0, 1000) + std::string(package.size() - 1000, 'x')));
  ASSERT_EQ(call("update_check")["phase"], "available");
  J failed = call("update_download");
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["code"], "SIGNATURE");
  // The failed download keeps the offer's details in the status.
  EXPECT_EQ(failed["info"]["version"], "1.2.0");

  // An offer that is not newer than the running version ends as upToDate, which also clears the
  // earlier failure.
  offer("1.0.0", testing::TestResponse(200, package));
  EXPECT_EQ(call("update_check")["phase"], "upToDate");
  server.route("/stable/latest.json", testing::TestResponse(503, "down"));
  J server_failure = call("update_check");
  EXPECT_EQ(server_failure["phase"], "failed");
  EXPECT_EQ(server_failure["code"], "SERVER");
}

TEST_F(UpdateCommands, AnUndeliverableCloseRevertsTheInstall) {
  offer("1.2.0", testing::TestResponse(200, package));
  ASSERT_EQ(call("update_check")["phase"], "available");
  ASSERT_EQ(call("update_download")["phase"], "ready");
  // The shell now reports that the close request was not delivered. The install falls back to
  // ready with a code, so the downloaded package is kept and can be tried again.
  shell->deliver_close = false;
  J status = call("update_install");
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["code"], "INSTALL");
}

TEST_F(UpdateCommands, StartupCheckReportsAFailureAndSkipsADismissedUpdate) {
  server.route("/stable/latest.json", testing::TestResponse(500, "oops"));
  ::testing::internal::CaptureStderr();
  // Output and request count are read straight after this call, so the check must have finished
  // when it returns.
  run_startup_update_check(application);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tovren: automatic update check unavailable.\n");
  EXPECT_EQ(server.hits("/stable/latest.json"), 1u);

  // After a cancel (dismissed) the start-up check does nothing.
  call("update_cancel");
  ::testing::internal::CaptureStderr();
  // The cancel dismissed updates although none had been offered. No output and an unchanged count
  // of one show that the server was not asked again.
  run_startup_update_check(application);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(server.hits("/stable/latest.json"), 1u);
}

TEST_F(UpdateCommands, StartupCheckOfABuildWithoutAnUpdateServerSaysNothing) {
  auto context = app::generate_app_context();
  context->updater = app::UpdaterConfig{"", "", ""};
  app::WorkspaceLocation location;
  location.app_data_root = dir / "unconfigured";
  location.product_folder = location.app_data_root / "Tovren";
  location.workspace_folder = location.product_folder / "workspace";
  location.database_path = location.workspace_folder / "workspace.db";
  app::Runtime::Options options;
  options.workers = 1;
  // This second application gets neither a gateway nor a shell; the start-up check must work
  // without them.
  auto unconfigured = std::make_shared<app::Application>(std::move(*context), std::move(location), false,
                                                         std::make_unique<app::Runtime>(options));
  ::testing::internal::CaptureStderr();
  run_startup_update_check(unconfigured);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The check itself still ran and failed, for whoever asks.
  EXPECT_EQ(unconfigured->update_service()->status().phase, app::UpdatePhase::Failed);
  // TearDown shuts down only the fixture's application, so this one has to be ended here.
  unconfigured->shutdown();
}

}  // namespace
}  // namespace tovren::commands
