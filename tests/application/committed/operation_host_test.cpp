// The operation host with jobs of the test's own: the slot's life from start
// to the collected outcome, handles, progress, cancel before and after the
// cancel point, failures and panics, admission through the access gate, the
// close's stop of a job that honours, ignores or is past its cancel, and a
// thread that cannot start.
#include "application/committed/operation_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "eventually.h"
#include "steered_job.h"

namespace tovren::operations {
namespace host_test {

using namespace std::chrono_literals;
namespace phase = app::operation_phase;

using steered::Steering;
using steered::steered_job;
using testing::eventually;

OperationError error_of(OperationErrorKind kind) { return OperationError{kind}; }

struct OperationHostTest : ::testing::Test {
  std::shared_ptr<app::WorkspaceAccessGate> access = std::make_shared<app::WorkspaceAccessGate>();
  app::SessionTicket ticket{{}, nullptr, 7};
  OperationHostSettings settings;
  std::shared_ptr<OperationHost> host;

  void SetUp() override { make_host(); }
  void make_host() {
    settings.shutdown_limit = 200ms;
    settings.shutdown_poll = 1ms;
    host = std::make_shared<OperationHost>(access, 7, settings);
  }

  std::string start(std::shared_ptr<Steering> steering, std::uint8_t kind = 3,
                    app::AdmissionClass admission = app::AdmissionClass::Exclusive) {
    auto started = host->start(ticket, kind, admission, steered_job(steering));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().code());
    if (!started) return {};
    EXPECT_TRUE(eventually([&] { return steering->running.load(); }));
    return *started;
  }
  std::uint8_t phase_of(const std::string& handle) {
    auto status = host->status(handle);
    return status ? status->phase : 255;
  }
  bool ended(const std::string& handle) {
    return eventually([&] { return app::is_terminal_phase(phase_of(handle)) && phase_of(handle) != 255; });
  }
};

TEST_F(OperationHostTest, AnOperationRunsReportsProgressEndsAndIsCollectedOnce) {
  auto steering = std::make_shared<Steering>();
  const std::string handle = start(steering);
  ASSERT_EQ(handle.size(), 48U);
  for (const char ch : handle) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'a' && ch <= 'f')) << handle;
  EXPECT_EQ(steering->thread_name, "operation-job");

  auto status = host->status(handle);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->handle, handle);
  EXPECT_EQ(status->kind, 3);
  EXPECT_EQ(status->phase, phase::kRunning);
  EXPECT_EQ(status->done, 0U);
  EXPECT_FALSE(status->total);
  EXPECT_FALSE(status->outcome);
  EXPECT_FALSE(status->cancel_requested);
  EXPECT_EQ(host->current_job_phase(), phase::kRunning);
  EXPECT_EQ(host->active_operation_handle(), handle);
  EXPECT_TRUE(access->exclusive_held());

  // Progress written by the job, without any lock of the host.
  steering->progress = 42;
  ASSERT_TRUE(eventually([&] { return host->status(handle)->done == 42; }));
  (*host->find(handle))->progress_total.store(100);
  EXPECT_EQ(host->status(handle)->total, 100U);

  // The slot is taken: another start is refused and changes nothing.
  auto other = std::make_shared<Steering>();
  EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(other)),
            std::unexpected(error_of(OperationErrorKind::InProgress)));
  auto early = host->take_outcome(handle);  // not ended: nothing is taken
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);

  steering->go = true;
  ASSERT_TRUE(ended(handle));
  EXPECT_FALSE(access->exclusive_held());
  status = host->status(handle);
  ASSERT_TRUE(status->outcome);
  EXPECT_EQ(*status->outcome, (app::OperationOutcome{"TEST_COMPLETED", phase::kCompleted, 3}));
  EXPECT_EQ(status->phase, phase::kCompleted);
  EXPECT_FALSE(status->cancel_requested);
  EXPECT_FALSE(host->active_operation_handle());
  EXPECT_EQ(host->current_handle(), handle);
  // The elapsed time keeps counting from the start after the end.
  const std::uint64_t first = status->elapsed_ms;
  std::this_thread::sleep_for(5ms);
  EXPECT_GT(host->status(handle)->elapsed_ms, first);

  EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(other)),
            std::unexpected(error_of(OperationErrorKind::OutcomePending)));
  auto taken = host->take_outcome(handle);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (app::OperationOutcome{"TEST_COMPLETED", phase::kCompleted, 3}));
  EXPECT_EQ(host->take_outcome(handle), std::unexpected(error_of(OperationErrorKind::NotFound)));
  EXPECT_EQ(host->status(handle), std::unexpected(error_of(OperationErrorKind::NotFound)));
  EXPECT_FALSE(host->current_handle());
  EXPECT_FALSE(host->current_job_phase());

  other->go = true;
  const std::string next = start(other, 2);
  EXPECT_NE(next, handle);
  ASSERT_TRUE(ended(next));
}

// Polled while its job ends, an operation that shows an outcome shows its
// terminal phase with it, and it is then collected and blocks a new start as
// an ended one: never an outcome beside a running phase.
app::OperationJob failing_job() {
  return [](const std::shared_ptr<app::OperationRecord>&) { return app::OperationJobResult::failed("TEST_FAILED"); };
}

TEST_F(OperationHostTest, AnOutcomeIsSeenOnlyWithItsTerminalPhase) {
  for (int run = 0; run < 300; ++run) {
    auto started = host->start(ticket, 3, app::AdmissionClass::Shared, failing_job());
    ASSERT_TRUE(started);
    // Polled without a pause, to land between the two as often as it can.
    std::optional<OperationStatus> seen;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto status = host->status(*started);
      ASSERT_TRUE(status);
      if (status->outcome) {
        seen = *status;
        break;
      }
    }
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->phase, phase::kFailed) << "run " << run;
    EXPECT_EQ(host->start(ticket, 3, app::AdmissionClass::Shared, failing_job()),
              std::unexpected(error_of(OperationErrorKind::OutcomePending)));
    auto taken = host->take_outcome(*started);
    ASSERT_TRUE(taken);
    ASSERT_EQ(*taken, (app::OperationOutcome{"TEST_FAILED", phase::kFailed, 3})) << "run " << run;
  }
}

// A job that counted its work one unit short of its total, then ends
// with `result`.
app::OperationJob counting_job(app::OperationJobResult result) {
  return [result](const std::shared_ptr<app::OperationRecord>& record) {
    record->progress_total.store(10);
    record->progress_done.store(9);
    return result;
  };
}

// Polled while its job ends, an operation's count is at its total only
// with the completed phase, and the completed operation's always is; an
// operation that ends otherwise keeps the count its job left.
TEST_F(OperationHostTest, AFullCountIsSeenOnlyWithTheCompletedPhase) {
  struct Case {
    app::OperationJobResult result;
    std::uint8_t phase;
    std::uint64_t done;
  };
  const Case cases[] = {{app::OperationJobResult::completed("TEST_COMPLETED"), phase::kCompleted, 10},
                        {app::OperationJobResult::failed("TEST_FAILED"), phase::kFailed, 9},
                        {app::OperationJobResult::cancelled("TEST_CANCELLED"), phase::kCancelled, 9}};
  for (const Case& c : cases) {
    for (int run = 0; run < 100; ++run) {
      auto started = host->start(ticket, 3, app::AdmissionClass::Shared, counting_job(c.result));
      ASSERT_TRUE(started);
      std::optional<OperationStatus> ended;
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (!ended && std::chrono::steady_clock::now() < give_up) {
        auto status = host->status(*started);
        ASSERT_TRUE(status);
        if (status->total && status->done >= *status->total) {
          ASSERT_EQ(status->phase, phase::kCompleted) << "full beside phase " << int{status->phase} << ", run " << run;
        }
        if (status->outcome) ended = *status;
      }
      ASSERT_TRUE(ended);
      ASSERT_EQ(ended->phase, c.phase) << c.result.code;
      ASSERT_EQ(ended->total, 10U);
      ASSERT_EQ(ended->done, c.done) << c.result.code << ", run " << run;
      ASSERT_TRUE(host->take_outcome(*started));
    }
  }
}

TEST_F(OperationHostTest, OnlyTheExactHandleFindsTheOperation) {
  auto steering = std::make_shared<Steering>();
  const std::string handle = start(steering);
  std::string upper = handle;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, handle);  // 48 digits without a letter cannot happen in practice
  for (const std::string& other : {upper, handle.substr(0, 47), handle + "0", " " + handle, std::string()}) {
    EXPECT_EQ(host->status(other), std::unexpected(error_of(OperationErrorKind::NotFound))) << other;
    EXPECT_EQ(host->cancel(other), std::unexpected(error_of(OperationErrorKind::NotFound))) << other;
    EXPECT_EQ(host->take_outcome(other), std::unexpected(error_of(OperationErrorKind::NotFound))) << other;
  }
  steering->go = true;
  ASSERT_TRUE(ended(handle));
}

TEST_F(OperationHostTest, ACancelledOperationEndsCancelledAndStaysMarkedSo) {
  auto steering = std::make_shared<Steering>();
  const std::string handle = start(steering);
  // The job only looks at its next check; until then the phase says so.
  steering->honour_cancel = false;
  EXPECT_EQ(host->cancel(handle), CancelAnswer::Requested);
  auto status = host->status(handle);
  EXPECT_EQ(status->phase, phase::kCancelling);
  EXPECT_TRUE(status->cancel_requested);
  EXPECT_EQ(host->cancel(handle), CancelAnswer::Requested);
  // A job that cannot go past its cancel point any more.
  EXPECT_FALSE(enter_phase(**host->find(handle), phase::kPublishing));
  steering->honour_cancel = true;
  ASSERT_TRUE(ended(handle));
  status = host->status(handle);
  EXPECT_EQ(status->phase, phase::kCancelled);
  EXPECT_TRUE(status->cancel_requested);
  EXPECT_EQ(status->outcome, (app::OperationOutcome{"TEST_CANCELLED", phase::kCancelled, 3}));
  EXPECT_EQ(host->cancel(handle), std::unexpected(error_of(OperationErrorKind::AlreadyEnded)));
}

TEST_F(OperationHostTest, PastItsCancelPointAJobFinishes) {
  for (const std::uint8_t target : {phase::kPublishing, phase::kFinalizing}) {
    SCOPED_TRACE(static_cast<int>(target));
    auto steering = std::make_shared<Steering>();
    steering->past_cancel_point = target;
    const std::string handle = start(steering);
    EXPECT_TRUE(steering->entered_phase);
    EXPECT_EQ(host->cancel(handle), CancelAnswer::PastCancelPoint);
    EXPECT_EQ(phase_of(handle), target);
    EXPECT_FALSE(host->status(handle)->cancel_requested);
    steering->go = true;
    ASSERT_TRUE(ended(handle));
    EXPECT_EQ(phase_of(handle), phase::kCompleted);
    ASSERT_TRUE(host->take_outcome(handle));
  }
  // Publishing may move on to finalizing, never back.
  app::OperationRecord record(1);
  EXPECT_TRUE(enter_phase(record, phase::kPublishing));
  EXPECT_TRUE(enter_phase(record, phase::kPublishing));
  EXPECT_TRUE(enter_phase(record, phase::kFinalizing));
  EXPECT_FALSE(enter_phase(record, phase::kPublishing));
}

TEST_F(OperationHostTest, FailuresAndPanicsEndTheOperationAndLeaveTheHostUsable) {
  struct Case {
    const char* name;
    bool panics;
    app::OperationJobResult result;
    app::OperationOutcome outcome;
  };
  const Case cases[] = {
      {"failed", false, app::OperationJobResult::failed("TEST_FAILED"), {"TEST_FAILED", phase::kFailed, 1}},
      {"panics", true, {}, {"JOB_PANICKED", phase::kFailed, 1}},
      {"a state of its own", false, {7, "ODD"}, {"ODD", phase::kFailed, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steering = std::make_shared<Steering>();
    steering->throw_instead = c.panics;
    steering->result = c.result;
    const std::string handle = start(steering, 1);
    steering->go = true;
    ASSERT_TRUE(ended(handle));
    EXPECT_FALSE(access->exclusive_held());
    EXPECT_EQ(host->status(handle)->outcome, c.outcome);
    auto taken = host->take_outcome(handle);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, c.outcome);
    // The job's references are gone with the thread.
    EXPECT_TRUE(eventually([&] { return steering.use_count() == 1; }));
  }
}

TEST_F(OperationHostTest, HoldsAreAskedOfTheAccessGateAfterTheSlot) {
  // A write holds the gate: a re-evaluation (a write's hold) is refused and
  // nothing is left behind; once it ends an export (shared) starts.
  {
    app::AccessGateHold writer(access, app::AccessGateHold::Mode::Write);
    auto refused = std::make_shared<Steering>();
    EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(refused)),
              std::unexpected(error_of(OperationErrorKind::ExclusiveRefused)));
    EXPECT_EQ(OperationError{OperationErrorKind::ExclusiveRefused}.code(), "WORKSPACE_BUSY");
    EXPECT_FALSE(host->current_handle());
    EXPECT_EQ(refused.use_count(), 1);
    EXPECT_EQ(access->shared_holders(), 0U);
    EXPECT_TRUE(access->exclusive_held());
  }
  auto exporting = std::make_shared<Steering>();
  const std::string handle = start(exporting, 0, app::AdmissionClass::Shared);
  EXPECT_EQ(access->shared_holders(), 1U);
  EXPECT_EQ(host->status(handle)->kind, 0);
  // While it runs a re-evaluation start finds the slot taken first.
  auto second = std::make_shared<Steering>();
  EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(second)),
            std::unexpected(error_of(OperationErrorKind::InProgress)));
  exporting->go = true;
  ASSERT_TRUE(ended(handle));
  EXPECT_EQ(access->shared_holders(), 0U);
  ASSERT_TRUE(host->take_outcome(handle));

  // Someone holds the gate exclusively: a shared start is refused, a start
  // without a hold is not.
  app::AccessGateHold writer(access, app::AccessGateHold::Mode::Exclusive);
  EXPECT_EQ(host->start(ticket, 0, app::AdmissionClass::Shared, steered_job(second)),
            std::unexpected(error_of(OperationErrorKind::SharedRefused)));
  EXPECT_EQ(OperationError{OperationErrorKind::SharedRefused}.code(), "WORKSPACE_BUSY");
  second->go = true;
  const std::string unheld = start(second, 2, app::AdmissionClass::NoHold);
  ASSERT_TRUE(ended(unheld));
  EXPECT_TRUE(access->exclusive_held());
}

TEST_F(OperationHostTest, AJobOfAnotherSessionNeverRuns) {
  auto steering = std::make_shared<Steering>();
  steering->go = true;
  const app::SessionTicket stale{{}, nullptr, 6};
  auto started = host->start(stale, 2, app::AdmissionClass::Exclusive, steered_job(steering));
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended(*started));
  EXPECT_FALSE(steering->running);
  EXPECT_EQ(host->status(*started)->outcome, (app::OperationOutcome{"WORKSPACE_LOCKED", phase::kFailed, 2}));
}

TEST_F(OperationHostTest, TheClosingSignalRefusesStarts) {
  std::atomic<bool> closing{true};
  EXPECT_TRUE(host->attach_closing_signal([&] { return closing.load(); }));
  EXPECT_FALSE(host->attach_closing_signal([] { return false; }));
  auto steering = std::make_shared<Steering>();
  EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(steering)),
            std::unexpected(error_of(OperationErrorKind::Closing)));
  EXPECT_EQ(OperationError{OperationErrorKind::Closing}.code(), "APP_CLOSING");
  EXPECT_FALSE(access->exclusive_held());
  closing = false;
  steering->go = true;
  ASSERT_TRUE(ended(start(steering)));
}

TEST_F(OperationHostTest, AThreadThatCannotStartLeavesNothingBehind) {
  settings.start_thread = [](std::string_view, std::function<void()>) -> platform::Status {
    return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::kOther, 11});
  };
  host = std::make_shared<OperationHost>(access, 7, settings);
  auto steering = std::make_shared<Steering>();
  EXPECT_EQ(host->start(ticket, 2, app::AdmissionClass::Exclusive, steered_job(steering)),
            std::unexpected(error_of(OperationErrorKind::Internal)));
  EXPECT_EQ(OperationError{OperationErrorKind::Internal}.code(), "INTERNAL_ERROR");
  EXPECT_FALSE(host->current_handle());
  EXPECT_FALSE(access->exclusive_held());
  EXPECT_EQ(steering.use_count(), 1);
}

TEST_F(OperationHostTest, TheCloseStopsWhatItCanWithinItsLimit) {
  // A job that honours the cancel: stopped, ended cancelled, outcome kept.
  auto honours = std::make_shared<Steering>();
  std::string handle = start(honours);
  EXPECT_EQ(host->shutdown(handle), app::kOperationShutdownOk);
  EXPECT_EQ(phase_of(handle), phase::kCancelled);
  EXPECT_EQ(host->current_handle(), handle);
  // Once ended it is stopped at once; an unknown handle is what the close
  // accepts as gone.
  EXPECT_EQ(host->shutdown(handle), app::kOperationShutdownOk);
  EXPECT_EQ(host->shutdown("no such handle"), app::kOperationShutdownAccepted);
  ASSERT_TRUE(host->take_outcome(handle));

  // Past its cancel point: busy at once, without waiting for the limit.
  auto finishing = std::make_shared<Steering>();
  finishing->past_cancel_point = phase::kFinalizing;
  handle = start(finishing);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host->stop(handle), ShutdownAnswer::Busy);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, settings.shutdown_limit);
  EXPECT_EQ(host->shutdown(handle), kOperationShutdownBusy);
  finishing->go = true;
  ASSERT_TRUE(ended(handle));
  ASSERT_TRUE(host->take_outcome(handle));

  // A job that ignores the cancel: busy once the limit has passed; it ends
  // cancelled-marked when it finally returns.
  auto ignores = std::make_shared<Steering>();
  ignores->honour_cancel = false;
  handle = start(ignores);
  const auto waited_from = std::chrono::steady_clock::now();
  EXPECT_EQ(host->stop(handle), ShutdownAnswer::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, settings.shutdown_limit);
  EXPECT_EQ(host->active_operation_handle(), handle);
  EXPECT_EQ(host->current_job_phase(), phase::kCancelling);
  ignores->go = true;
  ASSERT_TRUE(ended(handle));
  EXPECT_FALSE(host->status(handle)->cancel_requested);
  EXPECT_EQ(host->status(handle)->outcome->code, "TEST_COMPLETED");
}

}  // namespace host_test
}  // namespace tovren::operations
