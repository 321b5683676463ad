// The session services registry: installation for the controller's session
// (once per epoch, replaced whole by the next session), lookups by type,
// clearing, the export scratch folder and its notice, the refused receipt
// reconciliation notice, the workspace access gate, and the start of the
// automatic re-evaluation after an install that asks for it.
#include "app/session_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fstream>
#include <map>

#include "app/file_dialog_adapters.h"
#include "app/notice_store.h"
#include "app/session_hosts.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_latch.h"
#include "app_test_support.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "platform/file_status.h"
#include "temp_dir.h"

namespace tovren::app {
namespace {

// The application-data folder of the tests that do not look at it.
const std::string& data_root() {
  static const tovren::testing::TempDir dir;
  static const std::string root = std::filesystem::canonical(dir.path()).string();
  return root;
}

// An environment holding exactly `variables`.
SessionBuildEnvironment build_env_of(std::map<std::string, std::string> variables) {
  SessionBuildEnvironment env;
  env.environment = [variables](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

SessionBuildEnvironment build_env(std::optional<std::string> local_app_data) {
  if (!local_app_data) return build_env_of({});
  return build_env_of({{"LOCALAPPDATA", *local_app_data}});
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : app(test::make_test_app()) {}
  ~RegistryTest() override { app->shutdown(); }

  SessionController& controller() { return *app->session_controller(); }
  SessionServices& services() { return *app->session_services(); }
  std::expected<void, LeaseRefusal> install() {
    return install_session_services(app, controller(), true, build_env(data_root()));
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
  EXPECT_EQ(scratch->folder, std::filesystem::path(data_root()) / "Tovren");
  EXPECT_TRUE(scratch->usable);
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
  SessionBuildEnvironment env = build_env(data_root());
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

// The export folder is the user's product folder, whichever variable names
// it (never a shared temporary folder), created 0700; without any of them
// exports have no folder and say so.
TEST(RegistryBuild, TheExportFolderIsTheUsersOwnProductFolder) {
  tovren::testing::TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  struct Case {
    std::map<std::string, std::string> variables;
    std::filesystem::path folder;
    bool usable;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", (root / "local").string()}, {"HOME", (root / "home").string()}}, root / "local/Tovren", true},
      {{{"XDG_DATA_HOME", (root / "xdg").string()}, {"HOME", (root / "home").string()}}, root / "xdg/Tovren", true},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "relative"}, {"HOME", (root / "home").string()}},
       root / "home/.local/share/Tovren", true},
      {{{"HOME", "relative"}}, {}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    auto gate = AdmissionGate::create(7);
    SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
    ::testing::internal::CaptureStderr();
    ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate, build_env_of(c.variables));
    const std::string err = ::testing::internal::GetCapturedStderr();
    auto location = map.find<ExportScratchLocation>();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->folder, c.folder);
    EXPECT_EQ(location->usable, c.usable);
    EXPECT_EQ(err, c.usable ? "" : "Tovren: the export folder is not available; exports are refused.\n");
    if (c.usable) {
      auto status = platform::status_no_follow(c.folder);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->permissions, 0700U);
    }
    EXPECT_EQ(gate->counts().in_flight, 0U);
  }
}

// A product folder that others may write into, or a link in its place, is
// not trusted: its journal is neither read nor acted upon, so a planted
// journal cannot make the session delete a file.
TEST(RegistryBuild, AnExportFolderOpenToOthersIsRefusedAndItsJournalLeftAlone) {
  tovren::testing::TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  const std::filesystem::path victim = root / "victim.xlsx";
  std::ofstream(victim) << "the user's file";
  auto identity = r5::read_file_identity(victim);
  ASSERT_TRUE(identity);
  const std::string key = durability::workspace_path_key("/ws/workspace.db");
  const std::string planted =
      *durability::encode_durable_marker(durability::GeneratingMarker{victim, *identity});
  struct Case {
    std::string name;
    bool as_link;
  };
  for (const Case& c : {Case{"open", false}, Case{"link", true}}) {
    const std::filesystem::path local = root / c.name;
    const std::filesystem::path product = local / "Tovren";
    std::filesystem::create_directories(local);
    if (c.as_link) {
      std::filesystem::create_directory(root / "elsewhere");
      std::filesystem::permissions(root / "elsewhere", std::filesystem::perms::owner_all);
      std::filesystem::create_directory_symlink(root / "elsewhere", product);
    } else {
      std::filesystem::create_directory(product);
      std::filesystem::permissions(product, std::filesystem::perms(0777));
    }
    std::ofstream(product / ("export-recovery-" + key + ".json")) << planted;
    auto gate = AdmissionGate::create(7);
    SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
    ::testing::internal::CaptureStderr();
    ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate,
                                            build_env_of({{"LOCALAPPDATA", local.string()}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tovren: the export folder is not available; exports are refused.\n");
    auto location = map.find<ExportScratchLocation>();
    ASSERT_TRUE(location) << c.name;
    EXPECT_FALSE(location->usable) << c.name;
    EXPECT_TRUE(std::filesystem::exists(victim)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(product / ("export-recovery-" + key + ".json"))) << c.name;
  }
}

TEST(RegistryBuild, ARefusedReceiptReconciliationIsReportedAndTheBuildGoesOn) {
  auto gate = AdmissionGate::create(7);
  ASSERT_TRUE(gate->begin_closing());
  ASSERT_TRUE(gate->drain(std::chrono::milliseconds(0)));
  SessionTicket ticket{{}, std::make_shared<const std::filesystem::path>("/ws/workspace.db"), 7};
  ::testing::internal::CaptureStderr();
  ServiceMap map = build_session_services({"/ws/workspace.db", 7}, ticket, gate, build_env(data_root()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tovren: the export receipt recovery write was not admitted (APP_CLOSING).\n");
  EXPECT_TRUE(map.contains<SessionTicket>());
  EXPECT_TRUE(map.contains<FileDialogs>());
}

TEST(RegistryBuild, AMalformedExportJournalOfTheWorkspaceIsClearedAtInstall) {
  tovren::testing::TempDir dir;
  const auto product = std::filesystem::canonical(dir.path()) / "Tovren";
  std::filesystem::create_directory(product);
  std::filesystem::permissions(product, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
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

// Which hold is granted beside which: a write goes beside the short reads
// and they go beside it; the whole workspace is refused beside anything and
// refuses everything, short reads too, until its holder admits them; a
// background operation's shared hold keeps writes and the whole workspace
// out and goes with short reads only. Nothing waits.
TEST(WorkspaceAccessGate, HoldsBesideOtherHolds) {
  using Mode = AccessGateHold::Mode;
  struct Case {
    const char* what;
    std::vector<Mode> held;  // taken first, in this order
    bool admit_reads;        // the exclusive holder admits short reads
    Mode asked;
    bool granted;
  };
  const Case cases[] = {
      {"a write beside a short read", {Mode::Shared}, false, Mode::Write, true},
      {"a short read beside a write", {Mode::Write}, false, Mode::Shared, true},
      {"a second write", {Mode::Write}, false, Mode::Write, false},
      {"a write beside an export", {Mode::BackgroundShared}, false, Mode::Write, false},
      {"an export beside a write", {Mode::Write}, false, Mode::BackgroundShared, false},
      {"a short read beside an export", {Mode::BackgroundShared}, false, Mode::Shared, true},
      {"the whole workspace beside a short read", {Mode::Shared}, false, Mode::Exclusive, false},
      {"the whole workspace beside a write", {Mode::Write}, false, Mode::Exclusive, false},
      {"a short read beside the whole workspace", {Mode::Exclusive}, false, Mode::Shared, false},
      {"a short read beside the whole workspace that admits reads", {Mode::Exclusive}, true, Mode::Shared, true},
      {"a write beside the whole workspace that admits reads", {Mode::Exclusive}, true, Mode::Write, false},
      {"an export beside the whole workspace that admits reads", {Mode::Exclusive}, true, Mode::BackgroundShared,
       false},
      {"the whole workspace, free", {}, false, Mode::Exclusive, true},
      {"a write, free", {}, false, Mode::Write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = std::make_shared<WorkspaceAccessGate>();
    std::vector<AccessGateHold> holds;
    for (const Mode mode : c.held) {
      holds.emplace_back(gate, mode);
      ASSERT_TRUE(holds.back().held());
    }
    if (c.admit_reads) gate->admit_reads();
    const auto started = std::chrono::steady_clock::now();
    AccessGateHold asked(gate, c.asked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(asked.held(), c.granted);
    asked.release();
    holds.clear();
    // Every hold given back, the gate is free again.
    EXPECT_EQ(gate->shared_holders(), 0U);
    EXPECT_FALSE(gate->exclusive_held());
    EXPECT_TRUE(gate->reads_admitted());
  }
  EXPECT_EQ(acquire_write_access(nullptr), std::unexpected(AdmissionRefusal::ExclusiveRefused));
}

// A background operation asks at its start: Shared is a background hold
// (refused beside a write), Exclusive a write's hold (beside the short
// reads, refused beside an export), NoHold nothing.
TEST(WorkspaceAccessGate, AnOperationStartTakesABackgroundOrAWriteHold) {
  auto gate = std::make_shared<WorkspaceAccessGate>();
  {
    auto export_job = acquire_operation_access(gate, AdmissionClass::Shared);
    ASSERT_TRUE(export_job);
    EXPECT_EQ(export_job->mode(), AccessGateHold::Mode::BackgroundShared);
    EXPECT_EQ(gate->shared_holders(), 1U);
    EXPECT_EQ(gate->background_holders(), 1U);
    EXPECT_TRUE(acquire_access(gate, AdmissionClass::Shared));  // reads go on beside it
    EXPECT_EQ(acquire_write_access(gate), std::unexpected(AdmissionRefusal::ExclusiveRefused));
    EXPECT_EQ(acquire_operation_access(gate, AdmissionClass::Exclusive),
              std::unexpected(AdmissionRefusal::ExclusiveRefused));
  }
  EXPECT_EQ(gate->shared_holders(), 0U);
  EXPECT_EQ(gate->background_holders(), 0U);

  auto read = acquire_access(gate, AdmissionClass::Shared);
  ASSERT_TRUE(read);
  auto rebuild = acquire_operation_access(gate, AdmissionClass::Exclusive);
  ASSERT_TRUE(rebuild);
  EXPECT_EQ(rebuild->mode(), AccessGateHold::Mode::Write);
  EXPECT_TRUE(gate->exclusive_held());
  EXPECT_TRUE(acquire_access(gate, AdmissionClass::Shared));
  EXPECT_EQ(acquire_operation_access(gate, AdmissionClass::Shared), std::unexpected(AdmissionRefusal::SharedRefused));
  EXPECT_TRUE(acquire_operation_access(gate, AdmissionClass::NoHold));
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
