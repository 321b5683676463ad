// Starting re-evaluations with a port of the test's own on an open session
// without a workspace file: the request check, the job's mapping of the
// run's answer, admission, and each road of the automatic re-evaluation.
#include "application/committed/reevaluation_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/admission_gate.h"
#include "app/application.h"
#include "app/session_services.h"
#include "eventually.h"

namespace tovren::operations {
namespace start_test {

using namespace std::chrono_literals;
namespace phase = app::operation_phase;

// A port that answers a set state and records the runs it is asked for; a
// run waits while `hold_runs` is set (or until its operation is cancelled).
class ScriptedPort final : public ReevaluationPort {
 public:
  // Takes the same mutex as run(), because the automatic start can read the state on another
  // thread than the test's. A default-constructed answer holds a value, not an error, so a test
  // that cares about the state must set it first.
  std::expected<domain::ReevaluationState, std::string> state(const app::SessionTicket& caller,
                                                              const domain::RuleSet& rules) override {
    std::lock_guard lock(mutex);
    ++state_reads;
    state_rules = rules.rule_version();
    state_epoch = caller.epoch;
    return answer;
  }
  // Records the request before it waits, so a test can see a run that is still held. The result is
  // then decided in order: a cancellation seen while held, then run_error, then success.
  std::expected<void, domain::ReevaluationError> run(std::uint8_t kind, std::int64_t expected_revision,
                                                     const domain::RuleSet& rules, const ReevaluationClock& clock,
                                                     const std::shared_ptr<app::OperationRecord>& record) override {
    {
      // The lock ends with this block. Keeping it through the wait below would block
      // recorded_runs() and state() for as long as the run is held.
      std::lock_guard lock(mutex);
      runs.push_back({kind, expected_revision});
      run_rules = rules.rule_version();
      clock_given = static_cast<bool>(clock);
    }
    // Samples the gate from inside the run, which is the moment the exclusive hold has to exist.
    // The test reads the flag after the job has ended, when the hold itself is gone.
    exclusive_during_run = access && access->exclusive_held();
    while (hold_runs.load()) {
      // Cancellation is noticed only inside this loop, so a test that cancels must set hold_runs
      // first. A run that isn't held goes straight on to run_error.
      if (record->state.load() == phase::kCancelling) return std::unexpected(domain::ReevaluationError{"REEVALUATION_CANCELLED", {}});
      std::this_thread::sleep_for(1ms);
    }
    // Read without the mutex, so set run_error only while no run is active, as the case loop does
    // by collecting each outcome before the next start.
    if (run_error) return std::unexpected(*run_error);
    return {};
  }

  struct Run {
    std::uint8_t kind;
    std::int64_t revision;
    bool operator==(const Run&) const = default;
  };
  // Returns a copy made under the lock, so callers can inspect or poll it while a job thread may
  // still be adding to runs.
  std::vector<Run> recorded_runs() {
    std::lock_guard lock(mutex);
    return runs;
  }

  std::mutex mutex;
  // state() reads this under the mutex but the tests assign it directly, so change it only when no
  // state read can be in progress.
  std::expected<domain::ReevaluationState, std::string> answer;
  std::optional<domain::ReevaluationError> run_error;
  std::atomic<bool> hold_runs{false};
  std::atomic<bool> exclusive_during_run{false};
  std::shared_ptr<app::WorkspaceAccessGate> access;
  int state_reads = 0;
  std::uint64_t state_epoch = 0;
  std::string state_rules;
  std::string run_rules;
  bool clock_given = false;
  std::vector<Run> runs;
};

// Only adoption makes the two rule versions differ. With required alone both are "v2-reviewed",
// exactly as when nothing is to be done, so those two states are told apart by the flag and not by
// comparing versions.
domain::ReevaluationState rule_state(bool required, bool adoption, std::string revision = "4") {
  return domain::ReevaluationState{"v2-reviewed", adoption ? "v1-reviewed" : "v2-reviewed", required, adoption,
                                   std::move(revision)};
}

using testing::eventually;

struct ReevaluationStartTest : ::testing::Test {
  std::shared_ptr<app::SessionController> controller = app::SessionController::create();
  std::shared_ptr<app::AdmissionGate> gate;
  app::SessionTicket ticket;
  // One gate shared by the host, the port and services.admission. That sharing lets the port
  // observe the job's hold, and lets a test block a start by taking a hold itself.
  std::shared_ptr<app::WorkspaceAccessGate> access = std::make_shared<app::WorkspaceAccessGate>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
  ReevaluationServices services;

  void SetUp() override {
    const std::uint64_t epoch = *app::next_session_epoch();
    gate = app::AdmissionGate::create(epoch);
    // The order matters: the session is opened and installed under the epoch first, then captured,
    // so the ticket belongs to the open session. The host gets the same epoch.
    ASSERT_TRUE(controller->begin_open());
    ASSERT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(gate), "/w/workspace.db", epoch));
    ticket = *controller->capture();
    port->access = access;
    services.host = std::make_shared<OperationHost>(access, epoch);
    services.port = port;
    services.rules = domain::shared_built_in_rule_set();
    services.clock = [] { return platform::now_with_local_offset(); };
    services.admission = access;
  }
  void TearDown() override {
    // Let go of a held run before waiting. Otherwise the operation would stay active and the wait
    // below would run out. An outcome nobody collected is no obstacle, since only the active
    // handle is awaited.
    port->hold_runs = false;
    if (auto handle = services.host->current_handle()) {
      EXPECT_TRUE(eventually([&] { return !services.host->active_operation_handle(); }));
    }
  }

  // Waits for the operation to end and then takes its outcome, which also frees the slot: until
  // then a new start answers JOB_OUTCOME_PENDING. An empty result means the wait ran out or there
  // was no outcome to take.
  std::optional<app::OperationOutcome> outcome_of(const std::string& handle) {
    if (!eventually([&] { return !services.host->active_operation_handle(); })) return std::nullopt;
    auto taken = services.host->take_outcome(handle);
    return taken && *taken ? **taken : std::optional<app::OperationOutcome>();
  }
};

TEST_F(ReevaluationStartTest, RequestsAreCheckedBeforeAnythingStarts) {
  // Kinds must match exactly, including case and trailing spaces. Revisions must be whole,
  // non-negative and fit a signed 64-bit integer: the last one is one above the maximum,
  // 9223372036854775807.
  const std::pair<const char*, const char*> refused[] = {
      {"Rules", "1"}, {"rebuild ", "1"}, {"", "1"}, {"rules", ""}, {"rules", "-1"}, {"rules", "1.0"},
      {"rules", " 5"}, {"rules", "-"}, {"rules", "9223372036854775808"},
  };
  for (const auto& [kind, revision] : refused) {
    EXPECT_EQ(start_reevaluation_job(services, ticket, kind, revision),
              std::unexpected(std::string("INVALID_REEVALUATION_REQUEST")))
        << kind << " / " << revision;
  }
  // No handle shows that the refusal came before the slot was occupied, so a bad request leaves
  // nothing to collect.
  EXPECT_FALSE(services.host->current_handle());
  EXPECT_TRUE(port->recorded_runs().empty());
}

TEST_F(ReevaluationStartTest, TheJobRunsThePortUnderTheExclusiveHoldAndMapsItsAnswer) {
  struct Case {
    const char* kind;
    const char* revision;
    std::optional<domain::ReevaluationError> error;
    ScriptedPort::Run run;
    app::OperationOutcome outcome;
  };
  // A sign is accepted as long as the value isn't negative: "+7" reaches the port as 7 and "-0" as
  // 0. The kinds map to 1, 2 and 3, in both the run and the outcome. REEVALUATION_CANCELLED ends
  // as cancelled even though nobody called cancel, any other error here ends as failed, and the
  // error's detail is absent from the outcome.
  const Case cases[] = {
      {"adoption", "+7", std::nullopt, {1, 7}, {"REEVALUATION_COMPLETED", phase::kCompleted, 1}},
      {"rules", "-0", domain::ReevaluationError{"REEVALUATION_CANCELLED", {}}, {2, 0},
       {"REEVALUATION_CANCELLED", phase::kCancelled, 2}},
      {"rebuild", "12", domain::ReevaluationError{"VIEW_STALE", std::string("a detail stays inside")}, {3, 12},
       {"VIEW_STALE", phase::kFailed, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    port->run_error = c.error;
    auto started = start_reevaluation_job(services, ticket, c.kind, c.revision);
    ASSERT_TRUE(started) << started.error();
    // Collecting the outcome here is also what allows the next case to start.
    EXPECT_EQ(outcome_of(*started), c.outcome);
    EXPECT_EQ(port->recorded_runs().back(), c.run);
    EXPECT_TRUE(port->exclusive_during_run);
    // The hold must be gone once the operation is no longer active, or the next case would be
    // refused as busy.
    EXPECT_FALSE(access->exclusive_held());
  }
  EXPECT_EQ(port->run_rules, "v2-reviewed");
  EXPECT_TRUE(port->clock_given);
}

TEST_F(ReevaluationStartTest, AStartIsRefusedWhileTheGateOrTheSlotIsTaken) {
  {
    // Another write holds the gate.
    app::AccessGateHold writer(access, app::AccessGateHold::Mode::Write);
    EXPECT_EQ(start_reevaluation_job(services, ticket, "rebuild", "1"), std::unexpected(std::string("WORKSPACE_BUSY")));
  }
  // Set before the start, so the job can't finish before the checks below.
  port->hold_runs = true;
  auto running = start_reevaluation_job(services, ticket, "rebuild", "1");
  ASSERT_TRUE(running);
  // The running rebuild uses the gate exclusively as well, yet the answer names the occupied slot
  // and not WORKSPACE_BUSY.
  EXPECT_EQ(start_reevaluation_job(services, ticket, "rules", "1"), std::unexpected(std::string("JOB_IN_PROGRESS")));
  // The state read goes on beside the running job's hold.
  EXPECT_NE(read_reevaluation_state(services, ticket), std::unexpected(std::string("WORKSPACE_BUSY")));
  EXPECT_EQ(services.host->cancel(*running), CancelAnswer::Requested);
  ASSERT_TRUE(eventually([&] { return !services.host->active_operation_handle(); }));
  // The job has ended but its outcome hasn't been taken, and that alone keeps the slot occupied.
  EXPECT_EQ(start_reevaluation_job(services, ticket, "rules", "1"), std::unexpected(std::string("JOB_OUTCOME_PENDING")));
  EXPECT_EQ(outcome_of(*running), (app::OperationOutcome{"REEVALUATION_CANCELLED", phase::kCancelled, 3}));
}

TEST_F(ReevaluationStartTest, TheStateIsReadUnderASharedHold) {
  port->answer = rule_state(false, true, "9");
  EXPECT_EQ(read_reevaluation_state(services, ticket), rule_state(false, true, "9"));
  EXPECT_EQ(port->state_epoch, ticket.epoch);
  EXPECT_EQ(port->state_rules, "v2-reviewed");
  // The shared hold lasts only for the read. One left behind would block later exclusive starts.
  EXPECT_EQ(access->shared_holders(), 0U);
  port->answer = std::unexpected(std::string("REEVALUATION_FAILED"));
  EXPECT_EQ(read_reevaluation_state(services, ticket), std::unexpected(std::string("REEVALUATION_FAILED")));
}

TEST_F(ReevaluationStartTest, TheAutomaticReevaluationChoosesFromTheState) {
  struct Case {
    const char* name;
    std::expected<domain::ReevaluationState, std::string> state;
    // At most one of run and recorded is set. With both empty, no operation may exist afterwards.
    std::optional<ScriptedPort::Run> run;                // the re-evaluation started
    std::optional<app::OperationOutcome> recorded;       // or the failure recorded
  };
  const Case cases[] = {
      {"nothing to do", rule_state(false, false), std::nullopt, std::nullopt},
      {"adoption", rule_state(false, true, "3"), ScriptedPort::Run{1, 3}, std::nullopt},
      {"rules", rule_state(true, false, "5"), ScriptedPort::Run{2, 5}, std::nullopt},
      {"an unreadable state", std::unexpected(std::string("REEVALUATION_FAILED")), std::nullopt,
       app::OperationOutcome{"REEVALUATION_FAILED", phase::kFailed, 2}},
      {"a locked session says nothing", std::unexpected(std::string("WORKSPACE_LOCKED")), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port->answer = c.state;
    const std::size_t runs_before = port->recorded_runs().size();
    // Even an unreadable state returns nothing here: the failure is reported through a recorded
    // operation of kind 2, the number for "rules".
    EXPECT_EQ(run_automatic_reevaluation(services, ticket), std::nullopt);
    const std::optional<std::string> handle = services.host->current_handle();
    ASSERT_EQ(handle.has_value(), c.run.has_value() || c.recorded.has_value());
    if (!handle) continue;
    // Taking the outcome empties the slot, which the last case relies on: it expects no handle
    // right after a case that recorded a failure.
    const std::optional<app::OperationOutcome> outcome = outcome_of(*handle);
    if (c.run) {
      EXPECT_EQ(port->recorded_runs().back(), *c.run);
      EXPECT_EQ(outcome->code, "REEVALUATION_COMPLETED");
    } else {
      EXPECT_EQ(port->recorded_runs().size(), runs_before);
      EXPECT_EQ(outcome, c.recorded);
    }
  }
}

TEST_F(ReevaluationStartTest, TheAutomaticReevaluationRecordsAStartItCouldNotMake) {
  // The state needs a rules re-evaluation but the start is refused (a read
  // holds the gate): a failed "rules" operation carries the code, and it
  // holds no hold of its own.
  port->answer = rule_state(true, false);
  {
    // A background shared hold still lets the state be read but keeps the job from getting its
    // exclusive hold, so the refusal comes from the start and not from the read.
    app::AccessGateHold exporter(access, app::AccessGateHold::Mode::BackgroundShared);
    EXPECT_EQ(run_automatic_reevaluation(services, ticket), std::nullopt);
  }
  auto handle = services.host->current_handle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(outcome_of(*handle), (app::OperationOutcome{"WORKSPACE_BUSY", phase::kFailed, 2}));
  EXPECT_TRUE(port->recorded_runs().empty());

  // The state read itself refused while someone holds the gate exclusively.
  {
    app::AccessGateHold writer(access, app::AccessGateHold::Mode::Exclusive);
    EXPECT_EQ(run_automatic_reevaluation(services, ticket), std::nullopt);
  }
  handle = services.host->current_handle();
  ASSERT_TRUE(handle);
  // Still 1, from the first half: the exclusive hold stopped the second attempt before it reached
  // the port.
  EXPECT_EQ(port->state_reads, 1);
  EXPECT_EQ(outcome_of(*handle), (app::OperationOutcome{"WORKSPACE_BUSY", phase::kFailed, 2}));
}

TEST_F(ReevaluationStartTest, TheAutomaticReevaluationLeavesAnOccupiedSlotAlone) {
  port->answer = rule_state(true, false);
  port->hold_runs = true;
  auto running = start_reevaluation_job(services, ticket, "rebuild", "1");
  ASSERT_TRUE(running);
  EXPECT_EQ(run_automatic_reevaluation(services, ticket), std::nullopt);
  // Zero reads show that the slot is checked before the state is asked for.
  EXPECT_EQ(port->state_reads, 0);
  port->hold_runs = false;
  ASSERT_TRUE(eventually([&] { return !services.host->active_operation_handle(); }));
  // Ended but not collected: still left alone.
  EXPECT_EQ(run_automatic_reevaluation(services, ticket), std::nullopt);
  EXPECT_EQ(port->state_reads, 0);
  EXPECT_EQ(services.host->current_handle(), running);
}

TEST_F(ReevaluationStartTest, TheAutomaticReevaluationOfAGoneSessionReportsIt) {
  port->answer = rule_state(true, false);
  app::SessionTicket stale = ticket;
  // An epoch that doesn't match the open session makes the ticket stale. Unlike a busy gate, this
  // comes back as a return value and records no operation.
  stale.epoch += 1000;
  EXPECT_EQ(run_automatic_reevaluation(services, stale), "WORKSPACE_LOCKED");
  // The guard stays in scope to the end of the test, so the checks below run while the close is
  // under way.
  auto guard = controller->begin_close();
  ASSERT_TRUE(guard);
  EXPECT_EQ(run_automatic_reevaluation(services, ticket), "APP_CLOSING");
  EXPECT_EQ(session_still_current(ticket), "APP_CLOSING");
  EXPECT_FALSE(services.host->current_handle());
  EXPECT_EQ(port->state_reads, 0);
}

TEST_F(ReevaluationStartTest, TheAutomaticStartNeedsTheSessionsServices) {
  auto context = app::generate_app_context();
  app::Runtime::Options options;
  options.workers = 1;
  auto application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                         std::make_unique<app::Runtime>(options));
  ::testing::internal::CaptureStderr();
  // No services are installed yet. The message has to be written before this call returns, because
  // the capture is read straight after it.
  start_automatic_reevaluation(application);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tovren: automatic re-evaluation services are unavailable.\n");

  // With them it runs as a blocking task and starts what the state asks.
  app::ServiceMap map;
  map.insert(std::make_shared<app::SessionTicket>(ticket));
  // The copied services share the fixture's host and port pointers, so the run started through the
  // application shows up in this port.
  map.insert(std::make_shared<ReevaluationServices>(services));
  application->session_services()->install(std::move(map));
  port->answer = rule_state(false, true, "2");
  start_automatic_reevaluation(application);
  // The start happens on the runtime's thread, so the run has to be awaited and can't be checked
  // at once.
  ASSERT_TRUE(eventually([&] { return !port->recorded_runs().empty(); }));
  EXPECT_EQ(port->recorded_runs().back(), (ScriptedPort::Run{1, 2}));
  application->shutdown();
}

}  // namespace start_test
}  // namespace tovren::operations
