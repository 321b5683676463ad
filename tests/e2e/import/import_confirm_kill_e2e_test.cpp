// tovren-headless killed (SIGKILL) at random moments of import_confirm of a
// statement of many rows, then started again over the same application-data
// folder: every time, the workspace unlocks with its password, reports itself
// healthy, has no folder of the killed attempt left in its staging root, and
// holds the import whole or not at all (the same file again
// stops at its duplicate source with every record a duplicate, or comes back
// new with every record new, and then commits).
//
// The moments are spread by time over the whole confirm, measured first on
// the same number of programs running side by side: its write, the "COMMIT;"
// inside it (where SQLite has synced its journal and writes the database's
// pages), and what the confirm does after the commit until its answer. A
// third of the kills are aimed at "COMMIT;": the run watches the journal's
// header for SQLite's magic and kills a random part of the measured commit
// window later.
//
// The test command runs a few kills of a small statement; a long run (make
// crash-soak) sets TOVREN_CONFIRM_KILLS (kills), TOVREN_CONFIRM_ROWS (rows of
// the statement) and TOVREN_CONFIRM_PARALLEL (programs side by side). The
// seed is printed, and TOVREN_CONFIRM_SEED repeats a run.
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
#include "confirm_workbooks.h"
#include "headless_driver.h"
#include "journal_watch.h"
#include "kill_moments.h"
#include "temp_dir.h"

namespace tovren::import_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";

using e2e::journal_synced;
int setting(const char* name, int fallback) { return e2e::env_setting(name, fallback); }
fs::path journal_of(const fs::path& data) { return e2e::workspace_journal(data); }

// One program over one application-data folder.
class ConfirmRun {
 public:
  ConfirmRun(const fs::path& data, const fs::path& source, int rows)
      : program_(data), data_(data), source_(source), rows_(rows) {}
  Headless& program() { return program_; }

  J status(const std::string& attempt) { return program_.call("import_status", {{"attemptHandle", attempt}}); }

  J poll(const std::string& attempt, std::initializer_list<std::string_view> states) {
    J last;
    const auto until = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < until) {
      last = status(attempt);
      if (!last.contains("ok")) return last;
      for (std::string_view s : states)
        if (last["ok"]["state"] == s) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
  }

  std::string start() {
    program_.queue_dialog(source_);
    const J started = program_.call("import_start", {{"kind", "transactions"}});
    EXPECT_TRUE(started.contains("ok")) << started;
    return started.contains("ok") ? e2e::text_member(started["ok"], "attempt_handle") : std::string();
  }

  J handles(const std::string& attempt, const J& state) {
    return J{{"attemptHandle", attempt}, {"previewHandle", e2e::text_member(state["ok"], "preview_handle")}};
  }

  void acknowledge_all(const J& args) {
    const J state = program_.call("import_ack_state", args);
    ASSERT_TRUE(state.contains("ok")) << state;
    for (const J& code : state["ok"]["required"]) {
      J with = args;
      with["code"] = code;
      ASSERT_TRUE(program_.call("import_acknowledge", with).contains("ok"));
    }
  }

  // Unlocked, the statement staged and acknowledged: the confirm's arguments.
  J ready_to_confirm() {
    EXPECT_EQ(program_.call("security_unlock", {{"password", kPassword}}), ok_null());
    const std::string attempt = start();
    const J sealed = poll(attempt, {"preview", "failed"});
    EXPECT_EQ(sealed["ok"]["state"], "preview") << sealed;
    const J args = handles(attempt, sealed);
    acknowledge_all(args);
    return args;
  }

  // The attempt and quarantine folders in the staging root.
  std::vector<std::string> attempt_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_ / "Tovren" / "staging", ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory() && (name.starts_with("attempt-") || name.starts_with("quarantine-"))) names.push_back(name);
    }
    return names;
  }

  // After the kill: unlocks, is healthy, and the import is whole or absent
  // (then it commits now). Answers whether it had been committed.
  bool check_after_kill() {
    const J unlocked = program_.call("security_unlock", {{"password", kPassword}});
    EXPECT_EQ(unlocked, ok_null()) << "locked out after the kill";
    if (unlocked != ok_null()) return false;
    const J health = program_.call("get_health_status");
    EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
    // The killed attempt's folder went with the unlock's clean-up, whether
    // its import had committed or not.
    EXPECT_EQ(attempt_folders(), std::vector<std::string>{});
    const J leftovers = program_.call("acknowledge_preserved_leftovers");
    EXPECT_TRUE(leftovers.contains("ok")) << leftovers;

    const std::string attempt = start();
    const J first = poll(attempt, {"duplicate_source", "preview", "failed"});
    EXPECT_TRUE(first.contains("ok")) << first;
    const std::string state = first.contains("ok") ? e2e::text_member(first["ok"], "state") : "";
    EXPECT_TRUE(state == "duplicate_source" || state == "preview") << first;
    const bool committed = state == "duplicate_source";
    J ready = first;
    if (committed) {
      EXPECT_EQ(program_.call("import_continue_duplicate", {{"attemptHandle", attempt}}), ok_null());
      ready = poll(attempt, {"preview", "failed"});
    }
    const J args = handles(attempt, ready);
    const J summary = program_.call("import_preview", args);
    EXPECT_TRUE(summary.contains("ok")) << summary;
    if (committed) {
      EXPECT_EQ(summary["ok"]["counts"]["new_transactions"], 0);
      EXPECT_EQ(summary["ok"]["counts"]["duplicate_records"], rows_);
    } else {
      EXPECT_EQ(summary["ok"]["counts"]["new_transactions"], rows_);
      acknowledge_all(args);
      const J outcome = program_.call("import_confirm", args);
      EXPECT_TRUE(outcome.contains("ok")) << outcome;
      EXPECT_EQ(outcome["ok"]["counts"]["new_transactions"], rows_);
    }
    EXPECT_EQ(program_.call("import_close_attempt", {{"attemptHandle", attempt}}), ok_null());
    return committed;
  }

 private:
  Headless program_;
  fs::path data_;
  fs::path source_;
  int rows_;
};

// One confirm run to its answer while its journal is watched.
e2e::KillTiming measure(const fs::path& data, const fs::path& source, int rows) {
  ConfirmRun run(data, source, rows);
  const J args = run.ready_to_confirm();
  J committed;
  const e2e::KillTiming timing =
      e2e::time_command(journal_of(data), [&] { committed = run.program().call("import_confirm", args); });
  EXPECT_TRUE(committed.contains("ok")) << committed;
  return timing;
}

TEST(ImportConfirmKill, AConfirmKilledAtAnyMomentLeavesAWorkspaceThatUnlocksWithTheImportWholeOrAbsent) {
  const int kills = setting("TOVREN_CONFIRM_KILLS", 6);
  const int rows = setting("TOVREN_CONFIRM_ROWS", 300);
  const int parallel =
      setting("TOVREN_CONFIRM_PARALLEL", static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u)));
  testing::TempDir dir;
  const fs::path source = dir / "statement.xlsx";
  {
    const std::string bytes = commands::test::statement_workbook(static_cast<std::uint32_t>(rows), false);
    std::ofstream(source, std::ios::binary) << bytes;
  }
  const fs::path pristine = dir / "pristine";
  // Created with the tests' small Argon2 cost, which every unlock of its
  // copies then derives at: the creation is not what this test drives.
  ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };

  // The confirm timed on as many programs side by side as the kills run.
  const e2e::KillTiming typical = e2e::typical_timing(
      parallel, [&](int i) { return measure(fresh_folder("calibration-" + std::to_string(i)), source, rows); });
  ASSERT_FALSE(HasFailure());

  const unsigned seed = static_cast<unsigned>(setting("TOVREN_CONFIRM_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("confirm of %d rows takes %lld us, its COMMIT %lld us from %lld us on; %d kills, %d side by side; seed %u\n",
              rows, static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us),
              static_cast<long long>(typical.commit_start_us), kills, parallel, seed);
  std::mt19937 random(seed);
  struct Plan {
    bool aimed = false;
    std::int64_t delay_us = 0;  // from the confirm sent, or from the journal's sync when aimed
  };
  std::vector<Plan> plans;
  std::uniform_int_distribution<std::int64_t> anywhere(0, typical.command_us + typical.command_us / 4);
  std::uniform_int_distribution<std::int64_t> in_commit(0, typical.commit_us);
  for (int i = 0; i < kills; ++i) {
    const bool aimed = i % 3 == 2;
    plans.push_back({aimed, aimed ? in_commit(random) : anywhere(random)});
  }

  std::atomic<int> next{0}, committed{0}, hot_journals{0};
  std::mutex report;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < kills; i = next++) {
        const Plan& plan = plans[static_cast<std::size_t>(i)];
        const std::string what = (plan.aimed ? "killed in COMMIT " : "killed ") + std::to_string(plan.delay_us) +
                                 " us after " + (plan.aimed ? "the journal's sync" : "the confirm was sent") +
                                 " (kill " + std::to_string(i) + ", seed " + std::to_string(seed) + ")";
        SCOPED_TRACE(what);
        const fs::path data = fresh_folder("run-" + std::to_string(i));
        {
          ConfirmRun run(data, source, rows);
          const J args = run.ready_to_confirm();
          if (::testing::Test::HasFailure()) return;
          const auto sent = Clock::now();
          run.program().send("import_confirm", args);
          if (plan.aimed) {
            // Until the journal's header is synced (or the confirm has long
            // been answered), then the chosen part of the commit window.
            const auto give_up = sent + std::chrono::microseconds(4 * typical.command_us + 2000000);
            while (!journal_synced(journal_of(data)) && Clock::now() < give_up) {
              std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(plan.delay_us));
          run.program().kill_now();
        }
        if (fs::exists(journal_of(data))) ++hot_journals;
        ConfirmRun next_start(data, source, rows);
        const bool landed = next_start.check_after_kill();
        if (landed) ++committed;
        if (::testing::Test::HasFailure()) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("failed: %s\n", what.c_str());
          return;
        }
        fs::remove_all(data);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("%d of %d killed confirms had committed; %d left a journal beside the database\n", committed.load(),
              kills, hot_journals.load());
}

}  // namespace
}  // namespace tovren::import_e2e
