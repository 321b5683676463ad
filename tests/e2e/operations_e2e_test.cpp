// tovren-headless driven one command at a time through the background
// operations of a new workspace: the rule state, the empty operation list,
// unknown handles, the refusals of a re-evaluation start, and one
// re-evaluation against a revision the workspace is not at, followed from its
// start to its collected outcome (failed with VIEW_STALE, nothing written).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren {
namespace operations_e2e {

using J = nlohmann::ordered_json;
using e2e::error_code;
using e2e::Headless;

const J kLocked = J{{"error", {{"code", "WORKSPACE_LOCKED"}, {"message", "The workspace is not available right now."}}}};

// Polls operation_status until the operation has an outcome; answers the
// last status.
J wait_for_outcome(Headless& program, const std::string& handle) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    J status = program.call("operation_status", {{"handle", handle}});
    if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) return status;
    if (std::chrono::steady_clock::now() > end) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(OperationsThroughTheProgram, ANewWorkspacesOperationsFromRuleStateToCollectedOutcome) {
  testing::TempDir dir;
  Headless program(dir / "appdata");
  ASSERT_TRUE(program.started());

  // No session yet: the gateway answers for the session.
  EXPECT_EQ(program.call("operation_list", J::object()), kLocked);
  EXPECT_EQ(program.call("reevaluation_state", J::object()), kLocked);

  const J created = program.call("security_create_workspace", {{"password", "correct horse"}});
  ASSERT_TRUE(created.contains("ok")) << created;

  // A new workspace is classified under the running rules: nothing to do,
  // and the automatic re-evaluation of the opening started nothing.
  EXPECT_EQ(program.call("reevaluation_state", J::object()),
            (J{{"ok",
                {{"running_rule_version", "v2-reviewed"},
                 {"active_rule_version", "v2-reviewed"},
                 {"reevaluation_required", false},
                 {"adoption_available", false},
                 {"revision", "0"}}}}));
  EXPECT_EQ(program.call("operation_list", J::object()), (J{{"ok", J::array()}}));

  const std::string unknown(48, 'a');
  for (const std::string& handle : {unknown, std::string(), std::string(48, 'A')}) {
    EXPECT_EQ(program.call("operation_status", {{"handle", handle}}), error_code("JOB_NOT_FOUND"));
    EXPECT_EQ(program.call("operation_cancel", {{"handle", handle}}), error_code("JOB_NOT_FOUND"));
    EXPECT_EQ(program.call("operation_take_outcome", {{"handle", handle}}), error_code("JOB_NOT_FOUND"));
  }

  // Requests refused before anything starts.
  for (const J& args : {J{{"kind", "Rules"}, {"revision", "0"}}, J{{"kind", "rebuild "}, {"revision", "0"}},
                        J{{"kind", "rules"}, {"revision", "-1"}}, J{{"kind", "rules"}, {"revision", "1.0"}},
                        J{{"kind", "rules"}, {"revision", ""}}}) {
    EXPECT_EQ(program.call("reevaluation_start", args), error_code("INVALID_REEVALUATION_REQUEST")) << args;
  }
  const J number = program.call("reevaluation_start", {{"kind", "rules"}, {"revision", 5}});
  ASSERT_TRUE(number.contains("error")) << number;
  EXPECT_TRUE(number["error"].is_string()) << number;  // the shell's argument text, no code
  EXPECT_EQ(program.call("operation_list", J::object()), (J{{"ok", J::array()}}));

  // A rebuild against a revision the workspace is not at, and a second
  // start sent right behind it: the slot is taken by the first whether or
  // not it has ended yet. The automatic re-evaluation of the creation may
  // still be reading the rule state (a shared hold), which refuses a start
  // with WORKSPACE_BUSY until it is done: the pair is sent again until the
  // first is admitted. The program may also take up the second before the
  // first (both are in flight at once); then the second holds the slot.
  J started;
  J refused;
  const auto admitted_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const int first = program.send("reevaluation_start", {{"kind", "rebuild"}, {"revision", "7"}});
    const int second = program.send("reevaluation_start", {{"kind", "rules"}, {"revision", "0"}});
    started = program.wait(first);
    refused = program.wait(second);
    if (started.contains("ok")) break;
    if (refused.contains("ok")) {
      // The second one runs (the state read ended between the two, or the
      // second was taken up first): it is collected and the pair sent again.
      const std::string other = refused["ok"]["handle"].get<std::string>();
      ASSERT_TRUE(wait_for_outcome(program, other).contains("ok"));
      ASSERT_TRUE(program.call("operation_take_outcome", {{"handle", other}}).contains("ok"));
    } else if (started != error_code("WORKSPACE_BUSY")) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), admitted_by) << "the start was never admitted";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string handle = started["ok"]["handle"].get<std::string>();
  EXPECT_EQ(handle.size(), 48U);
  ASSERT_TRUE(refused.contains("error")) << refused;
  // The second may have been taken up while the creation's re-evaluation
  // still held the rule state, before the first was admitted: sent again, it
  // meets the slot the first holds until its outcome is collected.
  while (refused == error_code("WORKSPACE_BUSY")) {
    ASSERT_LT(std::chrono::steady_clock::now(), admitted_by) << "the second start stayed refused as busy";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    refused = program.call("reevaluation_start", {{"kind", "rules"}, {"revision", "0"}});
  }
  ASSERT_TRUE(refused.contains("error")) << refused;
  EXPECT_TRUE(std::set<std::string>({"JOB_IN_PROGRESS", "JOB_OUTCOME_PENDING"})
                  .contains(refused["error"]["code"].get<std::string>()))
      << refused;

  const J ended = wait_for_outcome(program, handle);
  ASSERT_TRUE(ended.contains("ok")) << ended;
  EXPECT_EQ(ended["ok"]["handle"], handle);
  EXPECT_EQ(ended["ok"]["kind"], "rebuild");
  EXPECT_EQ(ended["ok"]["phase"], "failed");
  EXPECT_EQ(ended["ok"]["cancel_requested"], false);
  EXPECT_TRUE(ended["ok"]["total"].is_null());
  const J outcome = {{"phase", "failed"}, {"code", "VIEW_STALE"}};
  EXPECT_EQ(ended["ok"]["outcome"], outcome);

  // Ended, not collected: listed, blocking every start, not cancellable.
  const J listed = program.call("operation_list", J::object());
  ASSERT_EQ(listed["ok"].size(), 1U) << listed;
  EXPECT_EQ(listed["ok"][0]["handle"], handle);
  EXPECT_EQ(listed["ok"][0]["outcome"], outcome);
  EXPECT_EQ(program.call("reevaluation_start", {{"kind", "adoption"}, {"revision", "0"}}),
            error_code("JOB_OUTCOME_PENDING"));
  EXPECT_EQ(program.call("operation_cancel", {{"handle", handle}}), error_code("JOB_ALREADY_ENDED"));

  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", handle}}), (J{{"ok", outcome}}));
  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", handle}}), error_code("JOB_NOT_FOUND"));
  EXPECT_EQ(program.call("operation_status", {{"handle", handle}}), error_code("JOB_NOT_FOUND"));
  EXPECT_EQ(program.call("operation_list", J::object()), (J{{"ok", J::array()}}));
  // Nothing of the failed run stayed in the workspace.
  EXPECT_EQ(program.call("reevaluation_state", J::object())["ok"]["revision"], "0");

  // A locked workspace has no operations; a new session starts empty.
  EXPECT_EQ(program.call("security_lock"), e2e::ok_null());
  EXPECT_EQ(program.call("operation_list", J::object()), kLocked);
  EXPECT_EQ(program.call("operation_status", {{"handle", handle}}), kLocked);
  ASSERT_TRUE(program.call("security_unlock", {{"password", "correct horse"}}).contains("ok"));
  EXPECT_EQ(program.call("operation_list", J::object()), (J{{"ok", J::array()}}));
}

}  // namespace operations_e2e
}  // namespace tovren
