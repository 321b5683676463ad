// tovren-headless killed (SIGKILL) at random moments of instant_sale_approve,
// then started again over the same application-data folder: every time the
// workspace unlocks, reports itself healthy, and shows the approval whole
// (one event, the revision one further, the transaction Approved, the same
// request answered again from the stored event) or absent (no event, the
// revision as it was, and the same request then approving for the first
// time).
//
// The moments are spread over the whole command as the other kill tests
// spread them (a third aimed at "COMMIT;"). TOVREN_INSTANT_SALE_KILLS sets
// the number of kills and TOVREN_INSTANT_SALE_SEED repeats a run (the seed
// is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "committed_workspace.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "kill_moments.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
const std::string kRequestId(32, 'e');
const std::string kProbeId(32, 'f');

// The workspace as the pristine copy left it: the two transactions and the
// revision before any review.
struct Start {
  J matched;
  J unmatched;
  std::string revision;
};

J approve(Headless& program, const Start& start, const J& transaction, const std::string& request_id) {
  return program.call("instant_sale_approve", {{"accountId", 1},
                                               {"transactionId", transaction},
                                               {"revision", start.revision},
                                               {"requestId", request_id}});
}

// Waits out the session's opening check (a write meanwhile answers
// WORKSPACE_BUSY) with an approval that is refused and writes nothing: the
// matched transaction is no candidate, and once the approval has landed
// the pristine revision is stale.
void wait_until_free(Headless& program, const Start& start) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    const J answer = approve(program, start, start.matched, kProbeId);
    const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
    if (!busy) {
      const std::string code = e2e::text_member(answer["error"], "code");
      EXPECT_TRUE(code == "INSTANT_SALE_NOT_ELIGIBLE" || code == "VIEW_STALE") << answer;
      return;
    }
    if (Clock::now() > end) {
      ADD_FAILURE() << "the workspace stayed busy";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

e2e::KillTiming measure(const fs::path& data, const Start& start) {
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  wait_until_free(program, start);
  J answer;
  const e2e::KillTiming timing = e2e::time_command(e2e::workspace_journal(data), [&] {
    answer = approve(program, start, start.unmatched, kRequestId);
  });
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return timing;
}

TEST(InstantSaleKill, AnApprovalKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int kills = e2e::env_setting("TOVREN_INSTANT_SALE_KILLS", 4);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u));
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  Start start;
  {
    // Created with the tests' small Argon2 cost, which every unlock of its
    // copies then derives at: the creation is not what this test drives.
    ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const fs::path contacts = dir / "contacts.vcf";
    std::ofstream(contacts, std::ios::binary) << tovren::testing::contact_file_text({{"Amal", {"0521111111"}}});
    ASSERT_TRUE(import_contacts_file(program, contacts));
    const fs::path statement = dir / "statement.xlsx";
    std::ofstream(statement, std::ios::binary) << tovren::testing::statement_workbook_bytes(
        {tovren::testing::merchant_row("4000001", "0521111111"),
         tovren::testing::merchant_row("4000002", "0544444444")});
    ASSERT_TRUE(import_statement_file(program, statement));
    const J rows = program.call("committed_results_page",
                                {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 10}}}});
    ASSERT_TRUE(rows.contains("ok")) << rows;
    for (const J& row : rows["ok"]["rows"]) {
      (row["transaction_number"] == "4000001" ? start.matched : start.unmatched) = row["transaction_id"];
    }
    start.revision = rows["ok"]["revision"];
    ASSERT_EQ(program.call("security_lock"), ok_null());
  }
  const std::string applied = std::to_string(std::stoll(start.revision) + 1);
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };

  const e2e::KillTiming typical = e2e::typical_timing(
      parallel, [&](int i) { return measure(fresh_folder("calibration-" + std::to_string(i)), start); });
  ASSERT_FALSE(HasFailure());
  const unsigned seed = static_cast<unsigned>(
      e2e::env_setting("TOVREN_INSTANT_SALE_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("instant_sale_approve takes %lld us, its COMMIT %lld us; %d kills, %d side by side; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, parallel,
              seed);
  const std::vector<e2e::KillPlan> plans = e2e::kill_plans(typical, kills, seed);

  const J approved = {{"ok",
                       {{"transaction_id", start.unmatched},
                        {"review_state", "Approved"},
                        {"operational_classification", "CompletedInstantSale"},
                        {"revision", applied}}}};
  std::atomic<int> landed{0};
  e2e::run_kills_side_by_side(plans, parallel, [&](int i, const e2e::KillPlan& plan) {
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      wait_until_free(program, start);
      if (::testing::Test::HasFailure()) return;
      const auto sent = Clock::now();
      program.send("instant_sale_approve", {{"accountId", 1},
                                            {"transactionId", start.unmatched},
                                            {"revision", start.revision},
                                            {"requestId", kRequestId}});
      e2e::kill_at(program, plan, typical, e2e::workspace_journal(data), sent);
    }
    {
      Headless program(data);
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out after the kill";
      const J health = program.call("get_health_status");
      EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
      const J shown = program.call("instant_sale_history", {{"accountId", 1},
                                                           {"transactionId", start.unmatched},
                                                           {"page", {{"offset", 0}, {"limit", 10}}}});
      ASSERT_TRUE(shown.contains("ok")) << shown;
      const std::size_t events = shown["ok"]["events"].size();
      EXPECT_LE(events, 1U);
      if (events == 1) {
        ++landed;
        EXPECT_EQ(shown["ok"]["review_state"], "Approved");
        EXPECT_EQ(shown["ok"]["revision"], applied);
      } else {
        EXPECT_EQ(shown["ok"]["review_state"], "NoReview");
        EXPECT_EQ(shown["ok"]["revision"], start.revision);
      }
      // Whole or absent, the same request now answers the approval.
      wait_until_free(program, start);
      EXPECT_EQ(approve(program, start, start.unmatched, kRequestId), approved);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(data);
  });
  std::printf("%d of %d killed approvals had committed\n", landed.load(), kills);
}

}  // namespace
}  // namespace tovren::views_e2e
