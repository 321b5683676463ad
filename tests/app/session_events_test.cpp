// The session event log and the two background job runners: epochs that
// differ keep a job from running, a throwing job is reported, and outcomes
// are published as the status readers expect them.
#include "app/session_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace tovren::app {
namespace {

TEST(SessionEvents, EventsAccumulateInOrder) {
  // No session is opened, so the log works on a fresh controller and takes the epoch from the
  // caller.
  auto controller = SessionController::create();
  record_session_event(*controller, 7, kEventOutcomeCommitted, {"WRITE_W01"});
  record_session_event(*controller, std::nullopt, kEventOutcomeNotCommitted, {"SESSION_BUSY"});
  record_session_event(*controller, 7, kEventOutcomeUnknown, {"WRITE_W02", "R5_WRITE_FAILED"});
  const auto events = controller->session_events();
  // A fatal assertion, because the lines below index into the events.
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].epoch, 7U);
  EXPECT_EQ(events[0].codes, (std::vector<std::string>{"WRITE_W01"}));
  EXPECT_FALSE(events[1].epoch);
  EXPECT_EQ(events[1].outcome, kEventOutcomeNotCommitted);
  EXPECT_EQ(events[2].outcome, kEventOutcomeUnknown);
  EXPECT_EQ(events[2].codes.size(), 2U);
}

TEST(OperationJob, OutcomesArePublishedWithTheRecordsKind) {
  using Answer = std::function<OperationJobResult()>;
  // Each row gives the two epochs, the job's answer, and the code and state the record must end
  // with. In these rows 4 is completed, 5 cancelled and 6 failed.
  struct Case {
    const char* name;
    std::uint64_t admitted;
    std::uint64_t session;
    Answer job;
    bool runs;
    std::string code;
    std::uint8_t state;
  };
  // The odd rows all end in state 6 but differ in code. An out-of-range state 9 keeps its own code
  // "ODD", a throw is replaced by JOB_PANICKED, and epochs 3 and 4 give WORKSPACE_LOCKED without
  // running the job.
  const Case cases[] = {
      {"completed", 3, 3, [] { return OperationJobResult::completed("REEVALUATION_COMPLETED"); }, true,
       "REEVALUATION_COMPLETED", 4},
      {"cancelled", 3, 3, [] { return OperationJobResult::cancelled("REEVALUATION_CANCELLED"); }, true,
       "REEVALUATION_CANCELLED", 5},
      {"failed", 3, 3, [] { return OperationJobResult::failed("REEVALUATION_FAILED"); }, true, "REEVALUATION_FAILED",
       6},
      {"state out of range", 3, 3, [] { return OperationJobResult{9, "ODD"}; }, true, "ODD", 6},
      {"throws", 3, 3, []() -> OperationJobResult { throw std::runtime_error("boom"); }, true, "JOB_PANICKED", 6},
      {"epochs differ", 3, 4, [] { return OperationJobResult::completed("REEVALUATION_COMPLETED"); }, false,
       "WORKSPACE_LOCKED", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind 2 belongs to the record. Its outcome shows kOperationKindNone until the runner
    // publishes one, which then carries the 2 even when the job never ran.
    auto record = std::make_shared<OperationRecord>(2);
    auto access = std::make_shared<WorkspaceAccessGate>();
    EXPECT_EQ(record->outcome_copy().kind, kOperationKindNone);
    EXPECT_FALSE(record->published_outcome());
    bool ran = false;
    // The job sees its own record; the access hold it ran under ends before
    // the outcome appears.
    bool hold_ended_first = true;
    // The answer is copied into the closure, while ran and record are reached by reference and
    // must outlive the run.
    auto job = [&, answer = c.job](const std::shared_ptr<OperationRecord>& seen) {
      ran = true;
      EXPECT_EQ(seen, record);
      return answer();
    };
    // The exclusive hold is taken here and moved into the runner, which then has the duty of
    // ending it.
    AccessGateHold hold(access, AccessGateHold::Mode::Exclusive);
    ASSERT_TRUE(hold.held());
    // The watcher spins until the state is terminal and then samples the access gate. A hold
    // released after publication could show up as still held. Joining before the flag is read
    // keeps the two threads from racing on it.
    std::thread watcher([&] {
      while (!is_terminal_phase(record->state.load())) std::this_thread::yield();
      hold_ended_first = !access->exclusive_held();
    });
    run_operation_job(job, record, std::move(hold), c.admitted, c.session);
    watcher.join();
    EXPECT_EQ(ran, c.runs);
    EXPECT_TRUE(hold_ended_first);
    EXPECT_FALSE(access->exclusive_held());
    const OperationOutcome outcome = record->outcome_copy();
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.kind, 2);
    EXPECT_EQ(record->published_outcome(), outcome);
    EXPECT_EQ(record->state.load(), c.state);
    // Neither the runner nor the job has kept a reference to the record.
    EXPECT_EQ(record.use_count(), 1);
  }
}

// The resources have two owners at first, the fixture and the service, so a use count of 1 means
// the service has let go.
struct ChangeFixture : ::testing::Test {
  ContactChangeServiceState service;
  std::shared_ptr<int> resources = std::make_shared<int>(1);
  std::uint64_t epoch = 5;

  ChangeFixture() { service.running_resources = resources; }

  ContactChangeOutcome run(ContactChangeOperation change, std::uint64_t admitted = 5) {
    // The epoch is supplied as a callable reading the fixture's field, so a change made while the
    // job runs is seen. By default the admitted epoch 5 matches it.
    run_contact_change_job({0xAB, 0xCD}, service, std::move(change), admitted, [this] { return std::optional(epoch); });
    EXPECT_TRUE(service.current);
    EXPECT_EQ(service.current->request_id, (std::vector<std::uint8_t>{0xAB, 0xCD}));
    return *service.current;
  }
  bool resources_released() const { return resources.use_count() == 1; }
};

TEST_F(ChangeFixture, ResultsMapToStatusCodeAndCause) {
  struct Case {
    const char* name;
    ContactChangeResult result;
    std::string status;
    std::string code;
    std::optional<std::string> cause;
  };
  // A missing record counts as Unknown, not as failure. The message "x" of an unknown outcome is
  // not passed on as a cause. A failure without a message gets a cause from its code,
  // "Persistence" for PERSISTENCE_UNAVAILABLE, while a given message is used as it is.
  const Case cases[] = {
      {"success", ContactChangeRecord{"Committed", "CONTACT_CHANGE_COMMITTED"}, "Committed",
       "CONTACT_CHANGE_COMMITTED", std::nullopt},
      {"no record", std::optional<ContactChangeRecord>{}, "Unknown", "COMMIT_OUTCOME_UNKNOWN", std::nullopt},
      {"unknown", std::unexpected(ContactChangeFailure{"COMMIT_OUTCOME_UNKNOWN", "x"}), "Unknown",
       "COMMIT_OUTCOME_UNKNOWN", std::nullopt},
      {"cancelled", std::unexpected(ContactChangeFailure{"CONTACT_CHANGE_CANCELLED", std::nullopt}), "Cancelled",
       "CONTACT_CHANGE_CANCELLED", std::nullopt},
      {"failed without message", std::unexpected(ContactChangeFailure{"PERSISTENCE_UNAVAILABLE", std::nullopt}),
       "Failed", "CONTACT_CHANGE_FAILED", "Persistence"},
      {"failed with message", std::unexpected(ContactChangeFailure{"CONTACT_INVALID", "name too long"}), "Failed",
       "CONTACT_CHANGE_FAILED", "name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have released the resources, so each row hands them over again; otherwise
    // the release check would pass without proving anything.
    service.running_resources = resources;
    const ContactChangeOutcome outcome = run([&] { return c.result; });
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.cause, c.cause);
    // Only an outcome that is not "Unknown" lets the request's resources go.
    EXPECT_EQ(resources_released(), c.status != "Unknown");
  }
}

TEST_F(ChangeFixture, EpochsThatDifferMakeTheOutcomeUnknown) {
  bool ran = false;
  // Admitted under 4 while the session is at 5, the change is never called, yet the outcome is
  // still Unknown and not Failed.
  auto before = run([&] { ran = true; return ContactChangeResult{ContactChangeRecord{"Committed", "OK"}}; }, 4);
  EXPECT_FALSE(ran);
  EXPECT_EQ(before.status, "Unknown");
  EXPECT_EQ(before.code, "COMMIT_OUTCOME_UNKNOWN");

  // The session changes while the change runs: its success is not trusted.
  auto during = run([&] {
    ran = true;
    // The change was admitted and started under 5. The epoch is read again after it returns, gives
    // 6, and the reported "Committed" is discarded.
    epoch = 6;
    return ContactChangeResult{ContactChangeRecord{"Committed", "OK"}};
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(during.status, "Unknown");
  EXPECT_FALSE(resources_released());
}

TEST_F(ChangeFixture, AThrowingChangeIsUnknown) {
  // The exception stays inside the runner. Where run_operation_job reports a throw as failed, a
  // throwing contact change ends as Unknown, so its resources stay held.
  auto outcome = run([]() -> ContactChangeResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(outcome.status, "Unknown");
  EXPECT_FALSE(resources_released());
}

}  // namespace
}  // namespace tovren::app
