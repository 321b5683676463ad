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

// A workspace whose one key two contacts hold, so that it can be decided.
class WritesBehindReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.started());
    ASSERT_TRUE(program_.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    ASSERT_TRUE(import_contacts_file(
        program_, file("contacts.vcf", tovren::testing::contact_file_text({{"Basel", {kShared}}, {"Dana", {kShared}}}))));
  }
  // Every write refused is reported at the end.
  void TearDown() override {
    for (const std::string& line : refused_) ADD_FAILURE() << line;
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path statement(const std::string& name, std::vector<tovren::testing::StatementRaw> rows) {
    return file(name, tovren::testing::statement_workbook_bytes(rows));
  }

  testing::TempDir dir_;
  Headless program_{dir_ / "data"};
  std::vector<std::string> refused_;
};

TEST_F(WritesBehindReads, FiftySavesAreNotRefused) {
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("save " + std::to_string(i));
    const J handles = preview_file(
        program_, statement("statement-" + std::to_string(i) + ".xlsx",
                            {tovren::testing::merchant_row(std::to_string(4100000 + i), kShared)}),
        "transactions");
    if (HasFailure()) return;
    const std::vector<int> polls = send_polls(program_);
    const J saved = program_.call("import_confirm", handles);
    collect(program_, polls);
    if (outcome(saved) != "ok") refused_.push_back("save " + std::to_string(i) + ": " + saved.dump());
    ASSERT_EQ(program_.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  }
}

TEST_F(WritesBehindReads, FiftyDecisionsAndTwentyStartsAreNotRefused) {
  ASSERT_TRUE(import_statement_file(program_, statement("march.xlsx", {tovren::testing::merchant_row("4000001", kShared),
                                                                       tovren::testing::merchant_row("4000002", kShared)})));
  // The first decision activates a holder, each later one changes it to the
  // other.
  J selected;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("decision " + std::to_string(i));
    const J shown = program_.call("conflicts_key_review", {{"key", kShared}});
    ASSERT_TRUE(shown.contains("ok")) << shown;
    const bool decided = shown["ok"]["state"] == "Active";
    const J& holders = shown["ok"]["holders"];
    const J chosen = holders[0]["contact_id"] == selected ? holders[1]["contact_id"] : holders[0]["contact_id"];
    const J request{{"key", kShared},
                    {"action", decided ? "change" : "activate"},
                    {"contact_id", chosen},
                    {"generation", shown["ok"]["generation"]},
                    {"revision", shown["ok"]["revision"]}};
    const std::vector<int> polls = send_polls(program_);
    const J answer = program_.call("resolution_apply", {{"request", request}});
    collect(program_, polls);
    if (outcome(answer) != "ok") {
      refused_.push_back("decision " + std::to_string(i) + ": " + answer.dump());
    } else {
      selected = chosen;
    }
  }

  // Rebuilds, each followed to its outcome and collected.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    const J state = program_.call("reevaluation_state");
    ASSERT_TRUE(state.contains("ok")) << state;
    const std::vector<int> polls = send_polls(program_);
    const J started = program_.call("reevaluation_start", {{"kind", "rebuild"}, {"revision", state["ok"]["revision"]}});
    collect(program_, polls);
    if (outcome(started) != "ok") {
      refused_.push_back("start " + std::to_string(i) + ": " + started.dump());
      continue;
    }
    const std::string handle = started["ok"]["handle"];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    J status;
    do {
      status = program_.call("operation_status", {{"handle", handle}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    // The job's own write waits for the reads too.
    if (status["ok"]["outcome"]["phase"] != "completed") {
      refused_.push_back("rebuild " + std::to_string(i) + ": " + status.dump());
    }
    ASSERT_TRUE(program_.call("operation_take_outcome", {{"handle", handle}}).contains("ok"));
  }
}

}  // namespace
}  // namespace writes_behind_reads_e2e
}  // namespace tovren::views_e2e
