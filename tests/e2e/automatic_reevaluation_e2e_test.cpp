// tovren-headless opening a workspace whose matching classification is
// missing: the unlock starts the automatic re-evaluation, which classifies
// the workspace; and a workspace that cannot be re-evaluated (its revision
// at its largest value) is left as it was by the automatic re-evaluation of
// its unlock and of a restore of its backup, each ending failed. Either way
// the user finds a "rules" operation to collect, and nothing else may start
// before it is collected.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "committed_workspace.h"
#include "headless_driver.h"

namespace tovren {
namespace automatic_reevaluation_e2e {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::error_code;
using e2e::Headless;

// Polls operation_list until it lists an operation that has ended; answers
// it (null after a minute without one).
J ended_operation(Headless& program) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const J listed = program.call("operation_list", J::object());
    if (listed.contains("ok") && listed["ok"].size() == 1 && !listed["ok"][0]["outcome"].is_null()) {
      return listed["ok"][0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// The operation the automatic re-evaluation of an opening leaves: a rules
// re-evaluation (the classification is missing) with `outcome`, collected
// here.
void expect_automatic_rules_operation(Headless& program, const J& outcome) {
  const J operation = ended_operation(program);
  ASSERT_TRUE(operation.is_object()) << "no operation was listed";
  EXPECT_EQ(operation["kind"], "rules");
  EXPECT_EQ(operation["phase"], outcome["phase"]);
  EXPECT_EQ(operation["outcome"], outcome);
  EXPECT_EQ(program.call("reevaluation_start", {{"kind", "rebuild"}, {"revision", "0"}}),
            error_code("JOB_OUTCOME_PENDING"));
  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", operation["handle"]}}),
            (J{{"ok", operation["outcome"]}}));
  EXPECT_EQ(program.call("operation_list", J::object()), (J{{"ok", J::array()}}));
}

class AutomaticReevaluationThroughTheProgram : public testing::CommittedWorkspaceFixture {};

const J kCompleted = {{"phase", "completed"}, {"code", "REEVALUATION_COMPLETED"}};
const J kFailed = {{"phase", "failed"}, {"code", "REEVALUATION_FAILED"}};

TEST_F(AutomaticReevaluationThroughTheProgram, AnUnlockClassifiesAWorkspaceThatNeedsIt) {
  write("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
  const std::int64_t revision = id_of("SELECT preview_revision FROM workspace_state");
  close_session();

  Headless program(workspace_root());
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", std::string(kPassword)}}), e2e::ok_null());
  expect_automatic_rules_operation(program, kCompleted);
  const J state = program.call("reevaluation_state", J::object());
  EXPECT_EQ(state["ok"]["reevaluation_required"], false) << state;
  EXPECT_EQ(state["ok"]["revision"], std::to_string(revision + 1)) << state;
}

TEST_F(AutomaticReevaluationThroughTheProgram, AnUnlockAndARestoreStartItForAWorkspaceThatNeedsIt) {
  write("UPDATE workspace_state SET classified_fingerprint=NULL, preview_revision=9223372036854775807 WHERE "
        "singleton=1;");
  close_session();

  Headless program(workspace_root());
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", std::string(kPassword)}}), e2e::ok_null());
  expect_automatic_rules_operation(program, kFailed);
  const J state = program.call("reevaluation_state", J::object());
  EXPECT_EQ(state["ok"]["reevaluation_required"], true) << state;
  EXPECT_EQ(state["ok"]["adoption_available"], false) << state;

  // A backup of the workspace as it is, restored over it.
  const fs::path package = workspace_root().parent_path() / "state.tovrenbak";
  program.queue_dialog(package);
  ASSERT_TRUE(program.call("backup_create").contains("ok"));
  program.queue_dialog(package);
  const J chosen = program.call("backup_choose");
  ASSERT_TRUE(chosen.contains("ok") && chosen["ok"].is_object()) << chosen;
  const J restored = program.call("backup_restore_current", {{"handle", chosen["ok"]["handle"]},
                                                              {"kind", "password"},
                                                              {"secret", std::string(kPassword)}});
  ASSERT_TRUE(restored.contains("ok")) << restored;
  expect_automatic_rules_operation(program, kFailed);
}

}  // namespace automatic_reevaluation_e2e
}  // namespace tovren
