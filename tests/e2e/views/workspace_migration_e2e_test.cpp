// The unlock of a workspace made by an earlier program (golden_views, one
// schema version behind) through a real tovren-headless: it reports each
// stage of its migration as "unlock-progress" events, the rows of the
// derived state it builds counted up to their total, and an unlock of the
// migrated workspace reports none (only its check of the workspace).
//
// Then the same unlock killed (SIGKILL) at random moments, spread by time
// over the whole unlock, a third of them aimed at "COMMIT;" (the journal's
// header synced): a migration is one transaction, so the next start finds
// the workspace whole at its older version (its unlock migrates it again,
// reporting the progress again) or whole at the new one (no migration), and
// either way it unlocks healthy and shows what the unkilled migration shows.
// TOVREN_MIGRATION_KILLS sets the number of kills and TOVREN_MIGRATION_SEED
// repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "journal_watch.h"
#include "kill_moments.h"
#include "temp_dir.h"

namespace tovren::views_e2e {
namespace migration_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
// The schema version this program writes.
constexpr int kCurrentVersion = 19;
// The version whose migration builds the transactions' derived state, the
// step that counts its rows.
constexpr int kDerivedStateVersion = 13;

// The progress events of the migrations the program wrote while answering
// (the unlock's own start and check of the workspace tell theirs too).
std::vector<J> progress_events(const Headless& program) {
  std::vector<J> events;
  for (const J& line : program.others) {
    if (e2e::text_member(line, "event") != "unlock-progress") continue;
    const std::string stage = e2e::text_member(line["payload"], "stage");
    if (stage == "checkpoint" || stage == "migration" || stage == "verification") events.push_back(line["payload"]);
  }
  return events;
}

// What the migrated workspace shows: its health, and both accounts' status
// counts and first results page.
J views_of(Headless& program) {
  J views = J::object();
  views["healthy"] = program.call("get_health_status")["ok"]["is_healthy"];
  for (const int account : {1, 2}) {
    const J only = {{"accounts", {account}}};
    const std::string a = std::to_string(account);
    views["counts " + a] = program.call("committed_status_counts", {{"filter", only}, {"pin", J::object()}});
    views["page " + a] =
        program.call("committed_results_page", {{"filter", only}, {"page", {{"offset", 0}, {"limit", 200}}}});
  }
  return views;
}

TEST(WorkspaceMigration, TheUnlockReportsEachStageAndTheRowsItBuilds) {
  testing::TempDir dir;
  e2e::copy_folder_owner_only(fs::path(TOVREN_GOLDEN_DIR) / "workspace", dir / "data");
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const std::vector<J> events = progress_events(program);
  ASSERT_FALSE(events.empty());
  // Each migration up to the current version in turn: its checkpoint, its
  // statements (the derived state's rows counted up to their total), its
  // verification.
  const int steps = events.front()["steps"];
  ASSERT_GE(steps, 1);
  std::vector<std::string> expected, stages;
  for (int step = 1; step <= steps; ++step) {
    const std::string head = std::to_string(kCurrentVersion - steps + step) + " " + std::to_string(step) + "/" +
                             std::to_string(steps) + " ";
    for (const char* stage : {"checkpoint", "migration", "verification"}) expected.push_back(head + stage);
  }
  std::int64_t done = -1, total = -1;
  for (const J& e : events) {
    EXPECT_EQ(e["steps"], steps) << e;
    const std::string line = std::to_string(e["version"].get<int>()) + " " + std::to_string(e["step"].get<int>()) +
                             "/" + std::to_string(steps) + " " + e["stage"].get<std::string>();
    if (stages.empty() || stages.back() != line) stages.push_back(line);
    if (e["stage"] == "migration" && e["total"].get<std::int64_t>() > 0) {
      EXPECT_EQ(e["version"], kDerivedStateVersion) << e;
      if (total < 0) total = e["total"];
      EXPECT_EQ(e["total"], total) << e;
      EXPECT_GE(e["done"].get<std::int64_t>(), done) << e;
      done = e["done"];
    }
  }
  EXPECT_EQ(stages, expected);
  // Every business transaction the workspace stores, active or not (23).
  EXPECT_EQ(total, 23);
  EXPECT_EQ(done, total);
  const J migrated = views_of(program);
  EXPECT_EQ(migrated["healthy"], true) << migrated;
  // The next unlock has nothing to migrate; its check proves the derived
  // state the migration built.
  ASSERT_EQ(program.call("security_lock"), ok_null());
  program.others.clear();
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  EXPECT_TRUE(progress_events(program).empty());
  EXPECT_EQ(views_of(program), migrated);
}

TEST(WorkspaceMigration, AMigrationKilledAtAnyMomentIsWholeOrAbsentAndTheNextUnlockFinishesIt) {
  const int kills = e2e::env_setting("TOVREN_MIGRATION_KILLS", 6);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u));
  testing::TempDir dir;
  const fs::path golden = fs::path(TOVREN_GOLDEN_DIR) / "workspace";
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    e2e::copy_folder_owner_only(golden, data);
    return data;
  };
  // What the unkilled migration shows, and how long its unlock takes.
  J reference;
  const e2e::KillTiming typical = e2e::typical_timing(parallel, [&](int i) {
    const fs::path data = fresh_folder("calibration-" + std::to_string(i));
    Headless program(data);
    J answer;
    const e2e::KillTiming timing = e2e::time_command(e2e::workspace_journal(data), [&] {
      answer = program.call("security_unlock", {{"password", kPassword}});
    });
    EXPECT_EQ(answer, ok_null());
    if (i == 0) reference = views_of(program);
    return timing;
  });
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(reference["healthy"], true) << reference;
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_MIGRATION_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("the migrating unlock takes %lld us, its COMMIT %lld us; %d kills, %d side by side; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, parallel,
              seed);
  const std::vector<e2e::KillPlan> plans = e2e::kill_plans(typical, kills, seed);

  std::atomic<int> migrated_again{0};
  e2e::run_kills_side_by_side(plans, parallel, [&](int i, const e2e::KillPlan& plan) {
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      const auto sent = Clock::now();
      program.send("security_unlock", {{"password", kPassword}});
      e2e::kill_at(program, plan, typical, e2e::workspace_journal(data), sent);
    }
    Headless program(data);
    EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out after the kill";
    // Progress again: the migration had not committed, and runs again.
    if (!progress_events(program).empty()) ++migrated_again;
    EXPECT_EQ(views_of(program), reference);
    if (!::testing::Test::HasFailure()) fs::remove_all(data);
  });
  std::printf("%d of %d killed unlocks left the older version, migrated again by the next unlock\n",
              migrated_again.load(), kills);
}

}  // namespace
}  // namespace migration_e2e
}  // namespace tovren::views_e2e
