// The operation commands and the re-evaluation commands on an open session
// without a workspace file, with a re-evaluation port of the test's own: the
// gateway's body without services, the shell's argument text, the reply
// shapes in their key order, the whole cycle from start to the collected
// outcome, cancel before and after the cancel point, the start's refusals,
// the rule-state reply, and the session check that replaces a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/application.h"
#include "app/session_services.h"
#include "application/committed/operation_host.h"
#include "application/committed/reevaluation_start.h"
#include "commands/reevaluation.h"
#include "command_reply.h"
#include "eventually.h"

namespace tovren::commands {
namespace reevaluation_commands_test {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace phase = app::operation_phase;

using command_reply::failure;
using command_reply::Reply;
using command_reply::success;

// A run that publishes progress and waits to be let go or cancelled; with
// `publish` it passes its cancel point first.
class SteeredPort final : public operations::ReevaluationPort {
 public:
  std::expected<domain::ReevaluationState, std::string> state(const app::SessionTicket&,
                                                              const domain::RuleSet&) override {
    return answer;
  }
  std::expected<void, domain::ReevaluationError> run(std::uint8_t, std::int64_t, const domain::RuleSet&,
                                                     const operations::ReevaluationClock&,
                                                     const std::shared_ptr<app::OperationRecord>& record) override {
    // The phase changes before `running` is set, so a test that has seen `running` also sees the
    // publishing phase. If the phase cannot be entered, the run ends with the same error as a
    // cancelled one.
    if (publish && !operations::enter_phase(*record, phase::kPublishing)) {
      return std::unexpected(domain::ReevaluationError{"REEVALUATION_CANCELLED", {}});
    }
    running = true;
    // Steps count from 1, so the first stored progress is already above zero and a test can wait
    // for `done > 0` as proof that the loop was entered. With `go` set beforehand the body is
    // skipped and no progress is stored.
    for (std::uint64_t step = 1; !go; ++step) {
      record->progress_done.store(step);
      // Cancellation is cooperative: the loop looks at the record's state about once a
      // millisecond, and the code returned here is the one the tests expect in the operation's
      // outcome.
      if (record->state.load() == phase::kCancelling) {
        return std::unexpected(domain::ReevaluationError{"REEVALUATION_CANCELLED", {}});
      }
      std::this_thread::sleep_for(1ms);
    }
    return {};
  }

  // What `state` returns, whatever ticket or rule set it is given. Tests replace it between calls,
  // so it needs no atomic.
  std::expected<domain::ReevaluationState, std::string> answer =
      domain::ReevaluationState{"v2-reviewed", "v1-reviewed", false, true, "12"};
  // Read once, at the start of a run, so it has to be set before the start command. The three
  // flags are atomic because the test thread uses them while a run is looping on another thread.
  std::atomic<bool> publish{false};
  std::atomic<bool> go{false};
  std::atomic<bool> running{false};
};

using testing::eventually;

struct ReevaluationCommands : ::testing::Test {
  std::shared_ptr<app::Application> application;
  app::SessionTicket ticket;
  std::shared_ptr<SteeredPort> port = std::make_shared<SteeredPort>();
  std::shared_ptr<operations::ReevaluationServices> services = std::make_shared<operations::ReevaluationServices>();

  void SetUp() override {
    auto context = app::generate_app_context();
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                      std::make_unique<app::Runtime>(options));
  }
  // The order matters: `go` releases a run that a test left looping, then the wait lets the host
  // drop its active operation, and after that the application shuts down. `host` is null in a test
  // that did not call `open_session`.
  void TearDown() override {
    port->go = true;
    if (services->host) {
      EXPECT_TRUE(eventually([&] { return !services->host->active_operation_handle(); }));
    }
    application->shutdown();
  }

  // Puts the controller into an open session by hand. The gate, the installed workspace and the
  // host share one epoch, and the registry comes last because it needs both the captured ticket
  // and the filled services. The function has to stay void, since `ASSERT_TRUE` returns without a
  // value.
  void open_session() {
    const std::uint64_t epoch = *app::next_session_epoch();
    auto gate = app::AdmissionGate::create(epoch);
    const auto& controller = application->session_controller();
    ASSERT_TRUE(controller->begin_open());
    ASSERT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(gate), "/w/workspace.db", epoch));
    ticket = *controller->capture();
    // The host and the services share this one gate, which is how a test that takes a hold on it
    // can make the commands answer `WORKSPACE_BUSY`.
    services->admission = std::make_shared<app::WorkspaceAccessGate>();
    services->host = std::make_shared<operations::OperationHost>(services->admission, epoch);
    services->port = port;
    services->rules = domain::shared_built_in_rule_set();
    install_registry(ticket);
  }
  // The ticket is a parameter so that a test can install services under a session other than the
  // controller's. Calling this again puts the new map in place of the earlier one. The host goes
  // in twice, once under its port type and once under its own type.
  void install_registry(const app::SessionTicket& as) {
    app::ServiceMap map;
    map.insert(std::make_shared<app::SessionTicket>(as));
    map.insert<app::OperationHostPort>(services->host);
    map.insert(services->host);
    map.insert(services);
    application->session_services()->install(std::move(map));
  }

  Reply call(void (*body)(app::CommandRequest), std::string name, J args = J::object()) {
    return command_reply::call_body(application, body, std::move(name), std::move(args));
  }
  Reply status(const std::string& handle) { return call(&operation_status, "operation_status", {{"handle", handle}}); }
  // Returns once the port's run is under way, not merely accepted. `running` is not cleared again,
  // so the wait is meaningful for the first start in a test. A refused start yields an empty
  // handle through the default, after the expectation above has reported it.
  std::string start(const char* kind = "rebuild") {
    const Reply started = call(&reevaluation_start, "reevaluation_start", {{"kind", kind}, {"revision", "12"}});
    EXPECT_EQ(started.kind, app::ReplyKind::Success) << started.value;
    EXPECT_TRUE(eventually([&] { return port->running.load(); }));
    return started.value.value("handle", "");
  }
  // An outcome of null means the operation is still going. A failure body has no `outcome` key,
  // and the lookup then yields null too, so an unknown handle counts as not ended and the polling
  // runs out.
  bool ended(const std::string& handle) {
    return eventually([&] { return !status(handle).value["outcome"].is_null(); });
  }
};

TEST_F(ReevaluationCommands, WithoutTheSessionsServicesEveryCommandAnswersTheGatewaysBody) {
  // Built by hand because this body carries a message next to its code.
  const Reply locked{app::ReplyKind::Failure,
                     J{{"code", "WORKSPACE_LOCKED"}, {"message", "The workspace is not available right now."}}};
  using Body = void (*)(app::CommandRequest);
  const std::pair<Body, const char*> bodies[] = {
      {&operation_status, "operation_status"}, {&operation_list, "operation_list"},
      {&operation_cancel, "operation_cancel"}, {&operation_take_outcome, "operation_take_outcome"},
      {&reevaluation_start, "reevaluation_start"}, {&reevaluation_state, "reevaluation_state"}};
  // The handle is a number on purpose. With a session open that would be refused as a bad
  // argument, so getting the gateway's body shows that the services are looked up before the
  // arguments are read.
  for (const auto& [body, name] : bodies) EXPECT_EQ(call(body, name, J{{"handle", 1}}), locked) << name;
}

TEST_F(ReevaluationCommands, ArgumentsThatAreMissingOrNotTextAreTheShellsRefusal) {
  open_session();
  // Covers an absent argument, a number, a null, a wrong type in the second argument after a good
  // first one, and a missing `kind` beside a good `revision`.
  const std::pair<void (*)(app::CommandRequest), J> cases[] = {
      {&operation_status, J::object()},
      {&operation_cancel, J{{"handle", 5}}},
      {&operation_take_outcome, J{{"handle", nullptr}}},
      {&reevaluation_start, J{{"kind", "rules"}, {"revision", 5}}},
      {&reevaluation_start, J{{"revision", "5"}}},
  };
  for (const auto& [body, args] : cases) {
    const Reply refused = call(body, "a_command", args);
    EXPECT_EQ(refused.kind, app::ReplyKind::Failure) << args;
    // An argument error is a bare JSON string, whereas the commands' own refusals are objects with
    // a `code`.
    EXPECT_TRUE(refused.value.is_string()) << refused.value;
  }
  EXPECT_FALSE(services->host->current_handle());
}

TEST_F(ReevaluationCommands, AnOperationIsFollowedCancelledAndCollected) {
  open_session();
  EXPECT_EQ(call(&operation_list, "operation_list"), success(J::array()));
  // One handle is empty and the other has the 48 characters of a real one, so the second is
  // refused because no operation has it, not because of its length.
  for (const char* unknown : {"", "0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    EXPECT_EQ(status(unknown), failure("JOB_NOT_FOUND"));
    EXPECT_EQ(call(&operation_cancel, "operation_cancel", {{"handle", unknown}}), failure("JOB_NOT_FOUND"));
    EXPECT_EQ(call(&operation_take_outcome, "operation_take_outcome", {{"handle", unknown}}), failure("JOB_NOT_FOUND"));
  }

  const std::string handle = start();
  ASSERT_EQ(handle.size(), 48U);
  // `running` is set just before the first progress store, so `done` may still be 0 when `start`
  // returns and has to be polled.
  ASSERT_TRUE(eventually([&] { return status(handle).value["done"].get<std::uint64_t>() > 0; }));
  Reply current = status(handle);
  ASSERT_EQ(current.kind, app::ReplyKind::Success);
  std::vector<std::string> keys;
  for (const auto& [key, value] : current.value.items()) keys.push_back(key);
  // `ordered_json` keeps insertion order, so comparing the collected names pins the order of the
  // keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"handle", "kind", "phase", "done", "total", "cancel_requested",
                                            "elapsed_ms", "outcome"}));
  EXPECT_EQ(current.value["handle"], handle);
  EXPECT_EQ(current.value["kind"], "rebuild");
  EXPECT_EQ(current.value["phase"], "running");
  // The port stores `progress_done` and no total.
  EXPECT_TRUE(current.value["total"].is_null());
  EXPECT_EQ(current.value["cancel_requested"], false);
  EXPECT_TRUE(current.value["elapsed_ms"].is_number_unsigned());
  EXPECT_TRUE(current.value["outcome"].is_null());
  const Reply listed = call(&operation_list, "operation_list");
  ASSERT_EQ(listed.value.size(), 1U);
  EXPECT_EQ(listed.value[0]["handle"], handle);

  EXPECT_EQ(call(&reevaluation_start, "reevaluation_start", {{"kind", "rules"}, {"revision", "12"}}),
            failure("JOB_IN_PROGRESS"));
  // Taking the outcome of a running operation succeeds with null and leaves the operation in
  // place: the cancel that follows still finds the handle.
  EXPECT_EQ(call(&operation_take_outcome, "operation_take_outcome", {{"handle", handle}}), success(nullptr));
  // From here the record goes to cancelling, the port's loop notices and returns its error, and
  // the operation ends as cancelled with that error's code.
  EXPECT_EQ(call(&operation_cancel, "operation_cancel", {{"handle", handle}}), success("requested"));
  ASSERT_TRUE(ended(handle));
  current = status(handle);
  EXPECT_EQ(current.value["phase"], "cancelled");
  EXPECT_EQ(current.value["cancel_requested"], true);
  EXPECT_EQ(current.value["outcome"], (J{{"phase", "cancelled"}, {"code", "REEVALUATION_CANCELLED"}}));
  // Ended but not collected: listed, blocking the next start, not cancellable.
  EXPECT_EQ(call(&operation_list, "operation_list").value[0]["phase"], "cancelled");
  EXPECT_EQ(call(&reevaluation_start, "reevaluation_start", {{"kind", "rules"}, {"revision", "12"}}),
            failure("JOB_OUTCOME_PENDING"));
  EXPECT_EQ(call(&operation_cancel, "operation_cancel", {{"handle", handle}}), failure("JOB_ALREADY_ENDED"));

  EXPECT_EQ(call(&operation_take_outcome, "operation_take_outcome", {{"handle", handle}}),
            success(J{{"phase", "cancelled"}, {"code", "REEVALUATION_CANCELLED"}}));
  // Taking the outcome removes the operation, so a second take, a status call and the list no
  // longer know it.
  EXPECT_EQ(call(&operation_take_outcome, "operation_take_outcome", {{"handle", handle}}), failure("JOB_NOT_FOUND"));
  EXPECT_EQ(status(handle), failure("JOB_NOT_FOUND"));
  EXPECT_EQ(call(&operation_list, "operation_list"), success(J::array()));
}

TEST_F(ReevaluationCommands, PastTheCancelPointTheReevaluationCompletes) {
  open_session();
  port->publish = true;
  const std::string handle = start("adoption");
  // No polling is needed, because the port enters this phase before it sets `running`, and `start`
  // waits for that.
  EXPECT_EQ(status(handle).value["phase"], "publishing");
  // Past the cancel point the request is answered with success but has no effect: the run goes on
  // until `go` and then ends as completed.
  EXPECT_EQ(call(&operation_cancel, "operation_cancel", {{"handle", handle}}), success("past_cancel_point"));
  port->go = true;
  ASSERT_TRUE(ended(handle));
  EXPECT_EQ(status(handle).value["outcome"], (J{{"phase", "completed"}, {"code", "REEVALUATION_COMPLETED"}}));
  EXPECT_EQ(status(handle).value["kind"], "adoption");
  EXPECT_EQ(call(&operation_cancel, "operation_cancel", {{"handle", handle}}), failure("JOB_ALREADY_ENDED"));
}

TEST_F(ReevaluationCommands, StartsAreRefusedByRequestAndByAdmission) {
  open_session();
  // Each request differs in one place from a form that is accepted: a capital letter, a trailing
  // space, a negative revision, an empty revision.
  for (const J& args : {J{{"kind", "Rules"}, {"revision", "1"}}, J{{"kind", "rebuild "}, {"revision", "1"}},
                        J{{"kind", "rules"}, {"revision", "-1"}}, J{{"kind", "rules"}, {"revision", ""}}}) {
    EXPECT_EQ(call(&reevaluation_start, "reevaluation_start", args), failure("INVALID_REEVALUATION_REQUEST")) << args;
  }
  // Another write holds the gate.
  app::AccessGateHold writer(services->admission, app::AccessGateHold::Mode::Write);
  // This request is well formed, so the refusal comes from the gate. The hold lasts until the end
  // of the test body.
  EXPECT_EQ(call(&reevaluation_start, "reevaluation_start", {{"kind", "rules"}, {"revision", "1"}}),
            failure("WORKSPACE_BUSY"));
  EXPECT_FALSE(services->host->current_handle());
}

TEST_F(ReevaluationCommands, TheRuleStateIsAnsweredInItsKeyOrder) {
  open_session();
  const Reply state = call(&reevaluation_state, "reevaluation_state");
  EXPECT_EQ(state.kind, app::ReplyKind::Success);
  // Comparing the dumped text pins the key order and keeps the revision a string.
  EXPECT_EQ(state.value.dump(), J({{"running_rule_version", "v2-reviewed"},
                                   {"active_rule_version", "v1-reviewed"},
                                   {"reevaluation_required", false},
                                   {"adoption_available", true},
                                   {"revision", "12"}})
                                    .dump());
  // The port's error text becomes the reply's code as it stands.
  port->answer = std::unexpected(std::string("REEVALUATION_FAILED"));
  EXPECT_EQ(call(&reevaluation_state, "reevaluation_state"), failure("REEVALUATION_FAILED"));
  // A running re-evaluation holds the gate exclusively.
  app::AccessGateHold running(services->admission, app::AccessGateHold::Mode::Exclusive);
  // The port would still answer `REEVALUATION_FAILED` here, so `WORKSPACE_BUSY` shows that the
  // gate decides first.
  EXPECT_EQ(call(&reevaluation_state, "reevaluation_state"), failure("WORKSPACE_BUSY"));
}

TEST_F(ReevaluationCommands, TheSessionCheckReplacesTheReplyEvenAfterTheActionTookEffect) {
  open_session();
  // Set before the start, so the run returns at once and completes without a cancel.
  port->go = true;
  const std::string handle = start();
  ASSERT_TRUE(ended(handle));
  // A registry whose session is not the controller's: the take happens, its
  // reply is WORKSPACE_LOCKED.
  app::SessionTicket other = ticket;
  other.epoch += 1000;
  install_registry(other);
  EXPECT_EQ(call(&operation_take_outcome, "operation_take_outcome", {{"handle", handle}}), failure("WORKSPACE_LOCKED"));
  install_registry(ticket);
  // With the right ticket back in place the handle is unknown, which proves that the take above
  // removed the operation although its reply was replaced.
  EXPECT_EQ(status(handle), failure("JOB_NOT_FOUND"));

  auto guard = application->session_controller()->begin_close();
  ASSERT_TRUE(guard);
  // The services are still installed and the ticket still matches; beginning to close is enough to
  // replace all three replies, even the one for a handle that no longer exists.
  EXPECT_EQ(call(&operation_list, "operation_list"), failure("APP_CLOSING"));
  EXPECT_EQ(status(handle), failure("APP_CLOSING"));
  EXPECT_EQ(call(&reevaluation_state, "reevaluation_state"), failure("APP_CLOSING"));
}

}  // namespace reevaluation_commands_test
}  // namespace tovren::commands
