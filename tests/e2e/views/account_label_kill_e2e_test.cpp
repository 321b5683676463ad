// tovren-headless killed (SIGKILL) at random moments of account_label_set,
// then started again over the same application-data folder: every time the
// workspace unlocks with its password, reports itself healthy, shows the
// account with its old label or its new one (never a half-written change),
// and takes the next label change, whose history link the schema checks
// against the account's current label.
//
// The moments are spread by time over the whole command, measured first on
// as many programs side by side as the kills run; a third of the kills are
// aimed at "COMMIT;": the run waits for the journal's header to hold
// SQLite's magic and kills a random part of the measured commit window
// later. TOVREN_LABEL_KILLS sets the number of kills and TOVREN_LABEL_SEED
// repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "journal_watch.h"
#include "kill_moments.h"
#include "imported_workspace.h"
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
constexpr const char* kOldLabel = "before";
constexpr const char* kNewLabel = "after the kill";

using e2e::kill_at;
using e2e::kill_plans;
using e2e::KillPlan;
using e2e::KillTiming;
using e2e::run_kills_side_by_side;
using e2e::time_command;
using e2e::typical_timing;
int setting(const char* name, int fallback) { return e2e::env_setting(name, fallback); }
fs::path journal_of(const fs::path& data) { return e2e::workspace_journal(data); }

J set_label(Headless& program, const char* label) {
  return program.call("account_label_set", {{"accountId", 1}, {"label", label}});
}

// Right after an unlock the session's opening check of the rule state holds
// the workspace for a moment, and a write meanwhile answers WORKSPACE_BUSY;
// the label is sent again until the workspace is free (at most 30 s).
J set_label_when_free(Headless& program, const char* label) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = set_label(program, label);
    const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
    if (!busy || Clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KillTiming measure(const fs::path& data) {
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  // The same label again writes nothing; it only waits out the opening check.
  EXPECT_TRUE(set_label_when_free(program, kOldLabel).contains("ok"));
  J answer;
  const KillTiming timing = time_command(journal_of(data), [&] { answer = set_label(program, kNewLabel); });
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return timing;
}

TEST(AccountLabelKill, ALabelChangeKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int kills = setting("TOVREN_LABEL_KILLS", 6);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u));
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  {
    // Created with the tests' small Argon2 cost, which every unlock of its
    // copies then derives at: the creation is not what this test drives.
    ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const fs::path statement = dir / "statement.xlsx";
    std::ofstream(statement, std::ios::binary)
        << tovren::testing::statement_workbook_bytes({tovren::testing::plain_statement_raw("1001", "ACC-1")});
    ASSERT_TRUE(import_statement_file(program, statement));
    ASSERT_TRUE(set_label_when_free(program, kOldLabel).contains("ok"));
    ASSERT_EQ(program.call("security_lock"), ok_null());
  }
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };

  const KillTiming typical =
      typical_timing(parallel, [&](int i) { return measure(fresh_folder("calibration-" + std::to_string(i))); });
  ASSERT_FALSE(HasFailure());
  const unsigned seed = static_cast<unsigned>(setting("TOVREN_LABEL_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("account_label_set takes %lld us, its COMMIT %lld us; %d kills, %d side by side; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, parallel,
              seed);
  const std::vector<KillPlan> plans = kill_plans(typical, kills, seed);

  std::atomic<int> landed{0};
  run_kills_side_by_side(plans, parallel, [&](int i, const KillPlan& plan) {
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      EXPECT_TRUE(set_label_when_free(program, kOldLabel).contains("ok"));
      if (::testing::Test::HasFailure()) return;
      const auto sent = Clock::now();
      program.send("account_label_set", {{"accountId", 1}, {"label", kNewLabel}});
      kill_at(program, plan, typical, journal_of(data), sent);
    }
    {
      Headless program(data);
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out after the kill";
      const J health = program.call("get_health_status");
      EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
      const J label = program.call("current_account", J::object())["ok"]["head"]["label"];
      EXPECT_TRUE(label == kOldLabel || label == kNewLabel) << label;
      if (label == kNewLabel) ++landed;
      // The next change links to whatever label survived.
      EXPECT_EQ(set_label_when_free(program, "next"), (J{{"ok", {{"account_id", 1}, {"label", "next"}}}}));
      EXPECT_EQ(program.call("current_account", J::object())["ok"]["head"]["label"], "next");
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(data);
  });
  std::printf("%d of %d killed label changes had committed\n", landed.load(), kills);
}

}  // namespace
}  // namespace tovren::views_e2e
