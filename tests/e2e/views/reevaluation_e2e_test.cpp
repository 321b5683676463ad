// A re-evaluation through tovren-headless after a user's imports (a contact
// file and two statements): a rules re-evaluation of a workspace whose
// rules are current fails with REEVALUATION_RULES_UNCHANGED and writes
// nothing; a rebuild is followed with operation_status (its done count
// rising, no total) to its outcome, collected once, and moves the revision
// by one while every match stays what the imports made it and no key's
// generation changes (point-of-sale phones included); its history counts
// no transaction whose matching changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace reevaluation_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kPassword = "a long enough password";

// Starts a re-evaluation; a start refused because the session's opening
// check still holds a shared hold is sent again (at most 30 s).
J start(Headless& program, const std::string& kind, const std::string& revision) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = program.call("reevaluation_start", {{"kind", kind}, {"revision", revision}});
    if (answer != e2e::error_code("WORKSPACE_BUSY") || std::chrono::steady_clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Polls operation_status until the outcome is published; answers every
// status read.
std::vector<J> follow(Headless& program, const std::string& handle) {
  std::vector<J> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    J status = program.call("operation_status", {{"handle", handle}});
    seen.push_back(status);
    if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) return seen;
    if (std::chrono::steady_clock::now() > end) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ReevaluationThroughTheProgram, ARebuildAfterTheImportsIsFollowedAndCollectedOnce) {
  using tovren::testing::merchant_row;
  using tovren::testing::plain_statement_raw;
  testing::TempDir dir;
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));

  const fs::path contacts = dir / "contacts.vcf";
  std::ofstream(contacts, std::ios::binary) << tovren::testing::contact_file_text(
      {{"Amal", {"0521111111"}}, {"Basel", {"0522222222"}}, {"Dana", {"0522222222", "0533333333"}}});
  {
    const J handles = preview_file(program, contacts, "contacts");
    ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
    EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  }
  // Enough rows that the rebuild is seen running; every fifth payment
  // names its point of sale's phone (column Z), a key of its own.
  std::vector<tovren::testing::StatementRaw> first;
  for (int i = 0; i < 1500; ++i) {
    const char* phones[] = {"0521111111", "0522222222", "0544444444", "", "0533333333"};
    first.push_back(merchant_row(std::to_string(4000000 + i), phones[i % 5]));
    if (i % 5 == 0) first.back()[25] = std::to_string(599000000 + i).insert(0, "0");
  }
  first.push_back(plain_statement_raw("4999999"));
  const fs::path acc1 = dir / "statement-acc1.xlsx";
  std::ofstream(acc1, std::ios::binary) << tovren::testing::statement_workbook_bytes(first);
  ASSERT_TRUE(import_statement_file(program, acc1));
  const fs::path acc2 = dir / "statement-acc2.xlsx";
  std::ofstream(acc2, std::ios::binary) << tovren::testing::statement_workbook_bytes(
      {merchant_row("5000001", "0521111111", "ACC-2"), plain_statement_raw("5000002", "ACC-2")});
  ASSERT_TRUE(import_statement_file(program, acc2));

  const J counts_args = {{"filter", {{"accounts", {1}}}}, {"pin", J::object()}};
  J counts = program.call("committed_status_counts", counts_args);
  ASSERT_TRUE(counts.contains("ok")) << counts;
  const J state = program.call("reevaluation_state", J::object());
  ASSERT_TRUE(state.contains("ok")) << state;
  EXPECT_EQ(state["ok"]["reevaluation_required"], false);
  const std::string revision = state["ok"]["revision"];

  // The rules are current: a rules re-evaluation has nothing to do.
  const J rules = start(program, "rules", revision);
  ASSERT_TRUE(rules.contains("ok")) << rules;
  const std::string rules_handle = rules["ok"]["handle"];
  EXPECT_EQ(follow(program, rules_handle).back()["ok"]["outcome"],
            (J{{"phase", "failed"}, {"code", "REEVALUATION_RULES_UNCHANGED"}}));
  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", rules_handle}}),
            (J{{"ok", {{"phase", "failed"}, {"code", "REEVALUATION_RULES_UNCHANGED"}}}}));
  EXPECT_EQ(program.call("reevaluation_state", J::object())["ok"]["revision"], revision);

  const J rebuild = start(program, "rebuild", revision);
  ASSERT_TRUE(rebuild.contains("ok")) << rebuild;
  const std::string handle = rebuild["ok"]["handle"];
  const std::vector<J> statuses = follow(program, handle);
  ASSERT_TRUE(statuses.back().contains("ok")) << statuses.back();
  std::uint64_t previous = 0;
  for (const J& status : statuses) {
    ASSERT_TRUE(status.contains("ok")) << status;
    EXPECT_EQ(status["ok"]["kind"], "rebuild");
    EXPECT_TRUE(status["ok"]["total"].is_null()) << status;
    const std::uint64_t done = status["ok"]["done"].get<std::uint64_t>();
    EXPECT_GE(done, previous) << status;
    previous = done;
  }
  // One unit per transaction at least.
  EXPECT_GT(previous, 1500U);
  const J outcome = {{"phase", "completed"}, {"code", "REEVALUATION_COMPLETED"}};
  EXPECT_EQ(statuses.back()["ok"]["outcome"], outcome);
  EXPECT_EQ(statuses.back()["ok"]["phase"], "completed");
  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", handle}}), (J{{"ok", outcome}}));
  EXPECT_EQ(program.call("operation_take_outcome", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));

  const J after = program.call("reevaluation_state", J::object());
  EXPECT_EQ(after["ok"]["revision"], std::to_string(std::stoll(revision) + 1));
  EXPECT_EQ(after["ok"]["reevaluation_required"], false);
  // The rebuild recomputed what the imports had written.
  J recounted = program.call("committed_status_counts", counts_args);
  ASSERT_TRUE(recounted.contains("ok")) << recounted;
  counts["ok"].erase("revision");
  recounted["ok"].erase("revision");
  EXPECT_EQ(recounted, counts);
  // Nor did it change a key's generation: the point-of-sale phones match
  // nothing and carry none.
  const J runs = program.call("history_reevaluations_page", {{"filter", {{"trigger", "ExplicitRebuild"}}},
                                                            {"page", {{"offset", 0}, {"limit", 5}}}});
  ASSERT_TRUE(runs.contains("ok")) << runs;
  ASSERT_EQ(runs["ok"]["count"], 1) << runs;
  const J detail =
      program.call("history_reevaluation_detail", {{"evaluationRef", runs["ok"]["rows"][0]["evaluation_ref"]}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  EXPECT_EQ(detail["ok"]["key_changes"], J::array()) << detail["ok"]["key_changes"].size() << " key changes";
  // It evaluated every transaction and changed the matching of none.
  EXPECT_EQ(detail["ok"]["transactions_evaluated"], 1503);
  EXPECT_EQ(detail["ok"]["transaction_change_count"], 0);
}

}  // namespace
}  // namespace reevaluation_e2e
}  // namespace tovren::views_e2e
