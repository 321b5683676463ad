// The session services registry: installation for the controller's session
// (once per epoch, replaced whole by the next session), lookups by type,
// clearing, the export scratch folder and its notice, the refused receipt
// reconciliation notice, the workspace access gate, and the start of the
// automatic re-evaluation after an install that asks for it.
#include "app/session_services.h"

#include <gtest/gtest.h>

#include <thread>

#include <fstream>

#include "app/file_dialog_adapters.h"
#include "app/notice_store.h"
#include "app/session_hosts.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_latch.h"
#include "app_test_support.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "temp_dir.h"

namespace tovren::app {
namespace {

SessionBuildEnvironment build_env(std::optional<std::string> local_app_data) {
  SessionBuildEnvironment env;
  env.environment = [local_app_data](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return local_app_data;
    return std::nullopt;
  };
  env.temp_folder = [] { return std::filesystem::path("/scratch-temp"); };
  return env;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : app(test::make_test_app()) {}
  ~RegistryTest() override { app->shutdown(); }

  SessionController& controller() { return *app->session_controller(); }
  SessionServices& services() { return *app->session_services(); }
  std::expected<void, LeaseRefusal> install() {
    return install_session_services(app, controller(), true, build_env("/data"));
  }

  std::shared_ptr<Application> app;
};

TEST_F(RegistryTest, InstallFillsTheRegistryForTheSessionAndCommandsFindServicesByType) {
  auto gate = test::open_test_session(controller());
  ASSERT_TRUE(install());
  ASSERT_TRUE(services().installed());

  auto ticket = services().service<SessionTicket>();
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->epoch, *controller().epoch());
  EXPECT_EQ(ticket->controller.lock(), app->session_controller());
  auto info = services().service<SessionWorkspaceInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->epoch, ticket->epoch);
  EXPECT_EQ(info->workspace_path, "/ws/workspace.db");
  EXPECT_TRUE(info->built);
  EXPECT_EQ(services().service<AdmissionGate>(), gate);
  auto latch = services().service<WorkspaceLatch>();
  ASSERT_TRUE(latch);
  EXPECT_FALSE(latch->taken());
  ASSERT_TRUE(services().service<NoticeStore>());
  EXPECT_EQ(services().service<NoticeStore>()->size(), 0U);
  auto access = services().service<WorkspaceAccessGate>();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->shared_holders(), 0U);
  auto scratch = services().service<ExportScratchLocation>();
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->folder, "/data/Tovren");
  EXPECT_EQ(scratch->workspace_key.size(), 16U);
  // The dialogs reach the application's shell.
  auto dialogs = services().service<FileDialogs>();
  ASSERT_TRUE(dialogs);
  EXPECT_TRUE(dialogs->has_shell());
  // A type nobody registered answers nothing.
  EXPECT_FALSE(services().service<ImportHostPort>());

  // Installing again for the same session builds nothing new.
  ASSERT_TRUE(install());
  EXPECT_EQ(services().service<WorkspaceLatch>(), latch);
}

TEST_F(RegistryTest, ANewSessionReplacesEveryEntry) {
  test::open_test_session(controller());
  ASSERT_TRUE(install());
  auto old_ticket = services().service<SessionTicket>();
  auto old_latch = services().service<WorkspaceLatch>();
  auto old_access = services().service<WorkspaceAccessGate>();
  std::weak_ptr<NoticeStore> old_notices = services().service<NoticeStore>();

  // The old session closes without clearing the registry (as a restore
  // would), and the next one installs over it.
  ASSERT_TRUE(controller().begin_close()->commit());
  ASSERT_TRUE(controller().reset_if_idle());
  test::open_test_session(controller());
  ASSERT_TRUE(install());
  EXPECT_NE(services().service<SessionTicket>()->epoch, old_ticket->epoch);
  EXPECT_EQ(services().service<SessionWorkspaceInfo>()->epoch, *controller().epoch());
  EXPECT_NE(services().service<WorkspaceLatch>(), old_latch);
  EXPECT_NE(services().service<WorkspaceAccessGate>(), old_access);
  EXPECT_TRUE(old_notices.expired());  // released with the old map
}

TEST_F(RegistryTest, TheAutomaticReevaluationStartsOnceAnInstallAsksForIt) {
  int started = 0;
  SessionBuildEnvironment env = build_env("/data");
  env.automatic_reevaluation = [&](const std::shared_ptr<Application>& application) {
    EXPECT_EQ(application, app);
    // The services are in place when it starts.
    EXPECT_TRUE(application->session_services()->installed());
    ++started;
  };
  test::open_test_session(controller());
  ASSERT_TRUE(install_session_services(app, controller(), false, env));
  EXPECT_EQ(started, 0);  // the restore's install: it starts it itself
  services().clear();
  ASSERT_TRUE(install_session_services(app, controller(), true, env));
  EXPECT_EQ(started, 1);
  // A registry already serving the session is not installed again, and
  // nothing starts a second time.
  ASSERT_TRUE(install_session_services(app, controller(), true, env));
  EXPECT_EQ(started, 1);
}

TEST_F(RegistryTest, InstallRefusalsAndClear) {
  EXPECT_EQ(install().error(), LeaseRefusal::WorkspaceLocked);  // no session
  EXPECT_FALSE(services().installed());

  test::open_test_session(controller());
  {
    auto guard = controller().begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(install().error(), LeaseRefusal::SessionClosing);
  }  // the guard's drop rolls the session back to open

  ASSERT_TRUE(install());
  services().clear();
  EXPECT_FALSE(services().installed());
  EXPECT_FALSE(services().service<SessionTicket>());
  // The gateway refuses the main dispatcher's commands without a registry.
  test::AnswerLog log;
  auto request = test::request_for(app, "get_health_status", nullptr, log);
  EXPECT_EQ(app->gateway().invoke_gate(request), Handled::Yes);
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(json::dump(log.answers()[0].value),
            R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");
}

TEST_F(RegistryTest, APoisonedLockAnswersNothing) {
  test::open_test_session(controller());
  ASSERT_TRUE(install());
  services().mark_poisoned();
  EXPECT_FALSE(services().service<SessionTicket>());
  EXPECT_FALSE(services().installed());
}

TEST(RegistryBuild, ExportScratchFolderAndItsNotice) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::filesystem::path folder;
    bool notice;
  };
  const Case cases[] = {
      {"/home/u/.local/share", "/home/u/.local/share/Tovren", false},
      {std::nullopt, "/scratch-temp/Tovren", true},
      {"", "/scratch-temp/Tovren", true},
  };
  for (const Case& c : cases) {
    auto gate = AdmissionGate::create(7);
    SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
    ::testing::internal::CaptureStderr();
    ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate, build_env(c.local_app_data));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(map.find<ExportScratchLocation>());
    EXPECT_EQ(map.find<ExportScratchLocation>()->folder, c.folder);
    EXPECT_EQ(err, c.notice ? "Tovren: LOCALAPPDATA is not set; export scratch uses the system temp dir.\n" : "");
    // The reconciliation's admission was released again.
    EXPECT_EQ(gate->counts().in_flight, 0U);
  }
}

TEST(RegistryBuild, ARefusedReceiptReconciliationIsReportedAndTheBuildGoesOn) {
  auto gate = AdmissionGate::create(7);
  ASSERT_TRUE(gate->begin_closing());
  ASSERT_TRUE(gate->drain(std::chrono::milliseconds(0)));
  SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
  ::testing::internal::CaptureStderr();
  ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate, build_env("/data"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tovren: the export receipt recovery write was not admitted (APP_CLOSING).\n");
  EXPECT_TRUE(map.contains<SessionTicket>());
  EXPECT_TRUE(map.contains<FileDialogs>());
}

TEST(RegistryBuild, AMalformedExportJournalOfTheWorkspaceIsClearedAtInstall) {
  tovren::testing::TempDir dir;
  const auto product = std::filesystem::canonical(dir.path()) / "Tovren";
  std::filesystem::create_directory(product);
  const auto journal = product / ("export-recovery-" + durability::workspace_path_key("/ws/workspace.db") + ".json");
  std::ofstream(journal) << "not a journal";
  const auto other = product / "export-recovery-0000000000000000.json";
  std::ofstream(other) << "another workspace's";
  auto gate = AdmissionGate::create(7);
  SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
  ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate,
                                          build_env(std::filesystem::canonical(dir.path()).string()));
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_TRUE(std::filesystem::exists(other));
  auto recorder = map.find<r5::ExportReceiptRecorder>();
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->marker_path(), journal);
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

TEST(WorkspaceAccessGate, SharedAndExclusiveNeverWait) {
  WorkspaceAccessGate gate;
  EXPECT_TRUE(gate.try_acquire_shared());
  EXPECT_TRUE(gate.try_acquire_shared());
  EXPECT_FALSE(gate.try_acquire_exclusive());  // shared holders
  gate.release_shared();
  gate.release_shared();
  gate.release_shared();  // never below zero
  EXPECT_EQ(gate.shared_holders(), 0U);
  EXPECT_TRUE(gate.try_acquire_exclusive());
  EXPECT_FALSE(gate.try_acquire_exclusive());
  EXPECT_FALSE(gate.try_acquire_shared());
  gate.release_exclusive();
  EXPECT_TRUE(gate.try_acquire_shared());
}

// Holds by class: two overlapping reads both get in while a write is refused,
// and the write gets in once both are gone; the exclusive hold refuses
// every other; the no-hold class is granted whoever holds the gate.
TEST(WorkspaceAccessGate, HoldsByClassAreGrantedOrRefusedAtOnce) {
  auto gate = std::make_shared<WorkspaceAccessGate>();
  auto first = acquire_access(gate, AdmissionClass::Shared);
  auto second = acquire_access(gate, AdmissionClass::Shared);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->held() && second->held());
  EXPECT_EQ(gate->shared_holders(), 2U);
  EXPECT_EQ(acquire_access(gate, AdmissionClass::Exclusive), std::unexpected(AdmissionRefusal::ExclusiveRefused));
  auto free_pass = acquire_access(gate, AdmissionClass::NoHold);
  ASSERT_TRUE(free_pass);
  EXPECT_FALSE(free_pass->held());
  first->release();
  EXPECT_FALSE(first->held());
  first->release();  // once only
  EXPECT_EQ(gate->shared_holders(), 1U);
  second = std::unexpected(AdmissionRefusal::SharedRefused);  // the hold is dropped
  EXPECT_EQ(gate->shared_holders(), 0U);

  auto write = acquire_access(gate, AdmissionClass::Exclusive);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->mode(), AccessGateHold::Mode::Exclusive);
  EXPECT_EQ(acquire_access(gate, AdmissionClass::Shared), std::unexpected(AdmissionRefusal::SharedRefused));
  EXPECT_EQ(acquire_access(gate, AdmissionClass::Exclusive), std::unexpected(AdmissionRefusal::ExclusiveRefused));
  EXPECT_TRUE(acquire_access(gate, AdmissionClass::NoHold).has_value());
  write->release();
  EXPECT_FALSE(gate->exclusive_held());
  EXPECT_EQ(acquire_access(nullptr, AdmissionClass::Shared), std::unexpected(AdmissionRefusal::SharedRefused));
}

// A write the user asked for waits out the short reads in front of it,
// within its bound; another exclusive holder refuses it at once.
TEST(WorkspaceAccessGate, AUserWriteWaitsForTheReadersOnly) {
  using namespace std::chrono_literals;
  auto gate = std::make_shared<WorkspaceAccessGate>();
  auto read = acquire_access(gate, AdmissionClass::Shared);
  ASSERT_TRUE(read);
  std::thread reader([hold = std::move(*read)]() mutable {
    std::this_thread::sleep_for(100ms);
    hold.release();
  });
  auto write = acquire_exclusive_after_readers(gate, 10s);
  reader.join();
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->held());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(acquire_exclusive_after_readers(gate, 10s), std::unexpected(AdmissionRefusal::ExclusiveRefused));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  write->release();

  auto lasting = acquire_access(gate, AdmissionClass::Shared);
  ASSERT_TRUE(lasting);
  EXPECT_EQ(acquire_exclusive_after_readers(gate, 20ms), std::unexpected(AdmissionRefusal::ExclusiveRefused));
  EXPECT_EQ(acquire_exclusive_after_readers(nullptr, 20ms), std::unexpected(AdmissionRefusal::ExclusiveRefused));
}

// A hold moves to the thread of the work it admits and ends there; it keeps
// its gate alive after the session registry let go of it.
TEST(WorkspaceAccessGate, AHoldEndsOnTheThreadItWasMovedTo) {
  auto gate = std::make_shared<WorkspaceAccessGate>();
  std::weak_ptr<WorkspaceAccessGate> watch = gate;
  auto job_hold = acquire_access(gate, AdmissionClass::Exclusive);
  ASSERT_TRUE(job_hold);
  AccessGateHold moved = std::move(*job_hold);
  EXPECT_FALSE(job_hold->held());
  EXPECT_TRUE(moved.held());
  const std::shared_ptr<WorkspaceAccessGate> observer = gate;
  gate.reset();
  bool refused_while_running = false;
  std::thread job([&, hold = std::move(moved)]() mutable {
    refused_while_running = !acquire_access(observer, AdmissionClass::Shared).has_value();
    hold.release();
  });
  job.join();
  EXPECT_TRUE(refused_while_running);
  EXPECT_FALSE(observer->exclusive_held());
  EXPECT_TRUE(acquire_access(observer, AdmissionClass::Shared).has_value());

  // Assigning over a hold gives the old one back first.
  AccessGateHold a(observer, AccessGateHold::Mode::Shared);
  AccessGateHold b(observer, AccessGateHold::Mode::Shared);
  EXPECT_EQ(observer->shared_holders(), 2U);
  a = std::move(b);
  EXPECT_EQ(observer->shared_holders(), 1U);
  EXPECT_FALSE(watch.expired());
}

}  // namespace
}  // namespace tovren::app
