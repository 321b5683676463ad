// Writes behind short reads, through tovren-headless: the open screens poll
// the rule state, the operations list and the current account all the time
// (and the banner reads the health status, which takes the workspace lease
// without the access gate), and a save (an import's confirm), a decision on
// a shared key (resolution_apply) or the start of a re-evaluation sent right
// behind such reads waits for them instead of being refused; so does the
// re-evaluation job's own write. 50 saves of a one-row statement, 50
// decisions and 20 starts, each sent right after the four reads, none
// refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace writes_behind_reads_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kShared = "0522222222";

// The screens' reads, sent without waiting for their answers.
std::vector<int> send_polls(Headless& program) {
  return {program.send("reevaluation_state"), program.send("operation_list"),
          program.send("current_account", J::object()), program.send("get_health_status")};
}

void collect(Headless& program, const std::vector<int>& polls) {
  for (const int id : polls) (void)program.wait(id);
}

// The write's answer code, "ok" when it was done.
std::string outcome(const J& answer) {
  if (answer.contains("ok")) return "ok";
  if (answer.contains("error") && answer["error"].is_object()) return answer["error"].value("code", "?");
  return answer.dump();
}

TEST(WritesBehindReads, SavesDecisionsAndStartsSentRightBehindTheScreensPollsAreNotRefused) {
  testing::TempDir dir;
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const auto file = [&](const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::vector<std::string> refused;
  // Two holders of one key, so that it can be decided.
  ASSERT_TRUE(import_contacts_file(
      program, file("contacts.vcf", tovren::testing::contact_file_text({{"Basel", {kShared}}, {"Dana", {kShared}}}))));

  // 50 saves.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("save " + std::to_string(i));
    const fs::path statement =
        file("statement-" + std::to_string(i) + ".xlsx",
             tovren::testing::statement_workbook_bytes({tovren::testing::merchant_row(std::to_string(4100000 + i), kShared)}));
    const J handles = preview_file(program, statement, "transactions");
    if (HasFailure()) return;
    const std::vector<int> polls = send_polls(program);
    const J saved = program.call("import_confirm", handles);
    collect(program, polls);
    if (outcome(saved) != "ok") refused.push_back("save " + std::to_string(i) + ": " + saved.dump());
    ASSERT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  }

  // 50 decisions: the first activates a holder, each later one changes it
  // to the other.
  J selected;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("decision " + std::to_string(i));
    const J shown = program.call("conflicts_key_review", {{"key", kShared}});
    ASSERT_TRUE(shown.contains("ok")) << shown;
    const bool decided = shown["ok"]["state"] == "Active";
    const J& holders = shown["ok"]["holders"];
    const J chosen = holders[0]["contact_id"] == selected ? holders[1]["contact_id"] : holders[0]["contact_id"];
    const J request{{"key", kShared},
                    {"action", decided ? "change" : "activate"},
                    {"contact_id", chosen},
                    {"generation", shown["ok"]["generation"]},
                    {"revision", shown["ok"]["revision"]}};
    const std::vector<int> polls = send_polls(program);
    const J answer = program.call("resolution_apply", {{"request", request}});
    collect(program, polls);
    if (outcome(answer) != "ok") {
      refused.push_back("decision " + std::to_string(i) + ": " + answer.dump());
    } else {
      selected = chosen;
    }
  }

  // 20 starts of a rebuild, each followed to its outcome and collected.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    const J state = program.call("reevaluation_state");
    ASSERT_TRUE(state.contains("ok")) << state;
    const std::vector<int> polls = send_polls(program);
    const J started = program.call("reevaluation_start", {{"kind", "rebuild"}, {"revision", state["ok"]["revision"]}});
    collect(program, polls);
    if (outcome(started) != "ok") {
      refused.push_back("start " + std::to_string(i) + ": " + started.dump());
      continue;
    }
    const std::string handle = started["ok"]["handle"];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    J status;
    do {
      status = program.call("operation_status", {{"handle", handle}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    // The job's own write waits for the reads too.
    if (status["ok"]["outcome"]["phase"] != "completed") refused.push_back("rebuild " + std::to_string(i) + ": " + status.dump());
    ASSERT_TRUE(program.call("operation_take_outcome", {{"handle", handle}}).contains("ok"));
  }
  for (const std::string& line : refused) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace writes_behind_reads_e2e
}  // namespace tovren::views_e2e
