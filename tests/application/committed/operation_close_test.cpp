// The session close with a background operation in the program's session
// services (the real import host beside the operation host): a running job
// that honours the cancel is stopped and the close goes through; one that
// ignores it, or is past its cancel point, keeps the session open until it
// ends. The operation host's wait is shortened so that the test does not
// wait ten seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/application.h"
#include "app/session_close.h"
#include "app/session_services.h"
#include "application/committed/operation_host.h"
#include "application/committed/reevaluation_start.h"
#include "commands/program_services.h"
#include "eventually.h"
#include "steered_job.h"

namespace tovren::operations {
namespace close_test {

using namespace std::chrono_literals;
namespace phase = app::operation_phase;

using steered::Steering;
using steered::steered_job;
using testing::eventually;

struct OperationCloseTest : ::testing::Test {
  std::shared_ptr<app::Application> application;
  std::shared_ptr<OperationHost> host;
  app::SessionTicket ticket;

  void SetUp() override {
    auto context = app::generate_app_context();
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                      std::make_unique<app::Runtime>(options));
    const std::uint64_t epoch = *app::next_session_epoch();
    auto gate = app::AdmissionGate::create(epoch);
    auto& controller = *application->session_controller();
    ASSERT_TRUE(controller.begin_open());
    ASSERT_TRUE(controller.install_open(std::make_shared<app::OpenWorkspace>(gate), "/w/workspace.db", epoch));
    ticket = *controller.capture();

    app::SessionBuildEnvironment environment = commands::program_session_build_environment();
    environment.environment = [](std::string_view) -> std::optional<std::string> { return "/nonexistent-appdata"; };
    environment.automatic_reevaluation = nullptr;
    app::ServiceMap map = app::build_session_services({"/w/workspace.db", epoch}, ticket, gate, environment);
    // The program's host, with a wait the test can afford.
    ASSERT_TRUE(map.find<OperationHost>());
    ASSERT_TRUE(map.find<ReevaluationServices>());
    ASSERT_EQ(map.find<app::OperationHostPort>().get(),
              static_cast<app::OperationHostPort*>(map.find<OperationHost>().get()));
    OperationHostSettings settings;
    settings.shutdown_limit = 100ms;
    settings.shutdown_poll = 1ms;
    host = std::make_shared<OperationHost>(map.find<app::WorkspaceAccessGate>(), epoch, settings);
    map.insert<app::OperationHostPort>(host);
    map.insert<OperationHost>(host);
    application->session_services()->install(std::move(map));
  }
  void TearDown() override { application->shutdown(); }

  std::string start(std::shared_ptr<Steering> job) {
    auto started = host->start(ticket, 3, app::AdmissionClass::Exclusive, steered_job(job));
    EXPECT_TRUE(started);
    EXPECT_TRUE(eventually([&] { return job->running.load(); }));
    return started ? *started : std::string();
  }
  std::expected<void, app::LeaseRefusal> close() {
    return app::close_workspace_session(*application->session_services(), *application->session_controller());
  }
};

TEST_F(OperationCloseTest, ARunningJobThatHonoursTheCancelIsStoppedAndTheSessionCloses) {
  auto job = std::make_shared<Steering>();
  const std::string handle = start(job);
  auto record = *host->find(handle);
  EXPECT_TRUE(close());
  EXPECT_EQ(application->session_controller()->state(), app::SessionState::Closed);
  EXPECT_FALSE(application->session_services()->installed());
  EXPECT_EQ(record->published_outcome(), (app::OperationOutcome{"TEST_CANCELLED", phase::kCancelled, 3}));
}

TEST_F(OperationCloseTest, AJobThatWillNotStopKeepsTheSessionOpenUntilItEnds) {
  for (const bool finalizing : {false, true}) {
    SCOPED_TRACE(finalizing ? "past its cancel point" : "ignores the cancel");
    auto job = std::make_shared<Steering>();
    job->honour_cancel = false;
    job->past_cancel_point = finalizing ? phase::kFinalizing : 0;
    const std::string handle = start(job);
    EXPECT_EQ(close(), std::unexpected(app::LeaseRefusal::SessionBusy));
    EXPECT_EQ(application->session_controller()->state(), app::SessionState::Open);
    EXPECT_TRUE(application->session_services()->installed());
    // New operations may start again once the close was abandoned: the
    // closing signal follows the session.
    job->go = true;
    ASSERT_TRUE(eventually([&] { return !host->active_operation_handle(); }));
    ASSERT_TRUE(host->take_outcome(handle));
  }
  EXPECT_TRUE(close());
  EXPECT_EQ(application->session_controller()->state(), app::SessionState::Closed);
}

TEST_F(OperationCloseTest, TheProgramsHostRefusesStartsWhileTheSessionCloses) {
  auto services = application->session_services()->service<ReevaluationServices>();
  ASSERT_TRUE(services);
  {
    auto guard = application->session_controller()->begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(start_reevaluation_job(*services, ticket, "rebuild", "0"),
              std::unexpected(std::string("APP_CLOSING")));
  }  // the close is abandoned
  auto started = start_reevaluation_job(*services, ticket, "rebuild", "0");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return !services->host->active_operation_handle(); }));
  // The job ran: this session has no workspace connection to write through.
  auto taken = services->host->take_outcome(*started);
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(**taken, (app::OperationOutcome{"WORKSPACE_LOCKED", phase::kFailed, 3}));
}

}  // namespace close_test
}  // namespace tovren::operations
