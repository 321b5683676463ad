// tovren-headless killed (SIGKILL) at random moments of resolution_apply,
// then started again over the same application-data folder: every time the
// workspace unlocks, reports itself healthy and shows the shared key either
// undecided with both payments unresolved, or decided with its one decision
// in the history and both payments resolved to the selected holder, current
// under the running rules (never a decision without its re-evaluated
// matches, nor matches without their decision); and the next action on the
// key is accepted.
//
// The moments are spread by time over the whole command, measured first; a
// third of the kills are aimed at "COMMIT;" (the run waits for the journal's
// header to hold SQLite's magic, then kills a random part of the measured
// commit window later). TOVREN_RESOLUTION_KILLS sets the number of kills and
// TOVREN_RESOLUTION_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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
constexpr const char* kShared = "0522222222";

using e2e::kill_at;
using e2e::kill_plans;
using e2e::KillPlan;
using e2e::KillTiming;
using e2e::run_kills_side_by_side;
using e2e::time_command;
int setting(const char* name, int fallback) { return e2e::env_setting(name, fallback); }

// Right after an unlock the session's opening check holds the workspace for
// a moment; a call answered WORKSPACE_BUSY is sent again (at most 30 s).
J call_when_free(Headless& program, const std::string& command, const J& args) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = program.call(command, args);
    const bool busy = answer.contains("error") && answer["error"].is_object() &&
                      e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
    if (!busy || Clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

J review(Headless& program) { return call_when_free(program, "conflicts_key_review", {{"key", kShared}}); }

// The request that activates the first holder the review lists.
J activation(const J& shown) {
  return J{{"request",
            {{"key", kShared},
             {"action", "activate"},
             {"contact_id", shown["ok"]["holders"][0]["contact_id"]},
             {"generation", shown["ok"]["generation"]},
             {"revision", shown["ok"]["revision"]}}}};
}

KillTiming measure(const fs::path& data) {
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J shown = review(program);
  EXPECT_TRUE(shown.contains("ok")) << shown;
  J answer;
  const KillTiming timing =
      time_command(e2e::workspace_journal(data), [&] { answer = program.call("resolution_apply", activation(shown)); });
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return timing;
}

// The key after a restart: whole or absent. Answers whether the decision
// committed.
bool check_key(Headless& program) {
  const J shown = review(program);
  EXPECT_TRUE(shown.contains("ok")) << shown;
  if (!shown.contains("ok")) return false;
  const bool decided = shown["ok"]["state"] == "Active";
  EXPECT_TRUE(decided || shown["ok"]["state"] == "NoResolution") << shown;
  EXPECT_EQ(shown["ok"]["history"].size(), decided ? 1U : 0U) << shown;
  const J txns = call_when_free(program, "conflicts_key_transactions_page",
                                {{"key", kShared}, {"page", {{"offset", 0}, {"limit", 10}, {"revision", nullptr}}}});
  EXPECT_EQ(txns["ok"]["count"], 2) << txns;
  for (const J& row : txns["ok"]["rows"]) {
    EXPECT_EQ(row["current"], true) << row;
    EXPECT_EQ(row["conflict_state"], decided ? "Resolved" : "Unresolved") << row;
    EXPECT_EQ(row["attributed_contact"], decided ? J(shown["ok"]["holders"][0]["display_name"]) : J(nullptr)) << row;
  }
  return decided;
}

TEST(ResolutionApplyKill, ADecisionKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int kills = setting("TOVREN_RESOLUTION_KILLS", 4);
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  {
    // Created with the tests' small Argon2 cost, which every unlock of its
    // copies then derives at: the creation is not what this test drives.
    ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const auto file = [&](const char* name, const std::string& bytes) {
      const fs::path path = dir / name;
      std::ofstream(path, std::ios::binary) << bytes;
      return path;
    };
    ASSERT_TRUE(import_contacts_file(program, file("first.vcf", tovren::testing::contact_file_text({{"Basel", {kShared}}}))));
    ASSERT_TRUE(import_contacts_file(program, file("second.vcf", tovren::testing::contact_file_text({{"Dana", {kShared}}}))));
    ASSERT_TRUE(import_statement_file(
        program, file("march.xlsx", tovren::testing::statement_workbook_bytes(
                                        {tovren::testing::merchant_row("4000001", kShared),
                                         tovren::testing::merchant_row("4000003", kShared)}))));
    ASSERT_EQ(program.call("security_lock"), ok_null());
  }
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };
  const KillTiming typical = measure(fresh_folder("calibration"));
  ASSERT_FALSE(HasFailure());
  const unsigned seed =
      static_cast<unsigned>(setting("TOVREN_RESOLUTION_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("resolution_apply takes %lld us, its COMMIT %lld us; %d kills; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, seed);
  int landed = 0;
  run_kills_side_by_side(kill_plans(typical, kills, seed), 1, [&](int i, const KillPlan& plan) {
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      const J shown = review(program);
      ASSERT_TRUE(shown.contains("ok")) << shown;
      const auto sent = Clock::now();
      program.send("resolution_apply", activation(shown));
      kill_at(program, plan, typical, e2e::workspace_journal(data), sent);
    }
    {
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out after the kill";
      const J health = program.call("get_health_status");
      EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
      const bool decided = check_key(program);
      if (decided) ++landed;
      // The next action from what survived is accepted.
      const J shown = review(program);
      const J next = decided ? J{{"request", J::array({kShared, "revoke", nullptr, shown["ok"]["generation"],
                                                       shown["ok"]["revision"]})}}
                             : activation(shown);
      const J answer = call_when_free(program, "resolution_apply", next);
      EXPECT_TRUE(answer.contains("ok")) << answer;
    }
    if (!HasFailure()) fs::remove_all(data);
  });
  std::printf("%d of %d killed decisions had committed\n", landed, kills);
}

}  // namespace
}  // namespace tovren::views_e2e
