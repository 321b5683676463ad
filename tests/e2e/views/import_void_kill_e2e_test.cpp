// tovren-headless killed (SIGKILL) at random moments of import_void, then
// started again over the same application-data folder: every time the
// workspace unlocks with its password, reports itself healthy, and shows the
// latest statement import either voided (its void row, its hidden row gone
// from the results, a second void ALREADY_VOIDED) or untouched (every row
// still counted, and a new preview and void go through): never half.
//
// The moments are spread by time over the whole command, measured first on
// as many programs side by side as the kills run; a third of the kills are
// aimed at "COMMIT;": the run waits for the journal's header to hold
// SQLite's magic and kills a random part of the measured commit window
// later. TOVREN_VOID_KILLS sets the number of kills and TOVREN_VOID_SEED
// repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::journal_synced;
using e2e::ok_null;
using tovren::testing::merchant_row;

constexpr const char* kPassword = "a long enough password";
constexpr std::int64_t kLatest = 2;  // the second statement import (the first is 1)

fs::path journal_of(const fs::path& data) { return e2e::workspace_journal(data); }

J results(Headless& program) {
  return program.call("committed_results_page",
                      {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 200}}}});
}

// Right after an unlock the session's opening check of the rule state holds
// the workspace for a moment, and the preview meanwhile answers
// WORKSPACE_BUSY; it is asked again until the workspace is free (at most
// 30 s).
J preview_when_free(Headless& program) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = program.call("import_void_preview", {{"importId", kLatest}});
    const bool busy = answer.contains("error") && answer["error"].value("code", "") == "WORKSPACE_BUSY";
    if (!busy || Clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Timing {
  std::int64_t command_us = 0;  // sent to answered
  std::int64_t commit_us = 0;   // the journal's header synced to the journal gone
};

Timing measure(const fs::path& data) {
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J preview = preview_when_free(program);
  EXPECT_TRUE(preview.contains("ok")) << preview;
  std::atomic<bool> done{false};
  std::int64_t seen = -1, gone = -1;
  const auto sent = Clock::now();
  std::thread watcher([&] {
    while (!done.load()) {
      const bool hot = journal_synced(journal_of(data));
      const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
      if (hot && seen < 0) seen = at;
      if (!hot && seen >= 0 && gone < 0) gone = at;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const J answer =
      program.call("import_void", {{"importId", kLatest}, {"previewToken", preview["ok"]["preview_token"]}});
  Timing timing;
  timing.command_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
  done = true;
  watcher.join();
  EXPECT_TRUE(answer.contains("ok")) << answer;
  timing.commit_us = seen >= 0 && gone > seen ? gone - seen : 500;
  return timing;
}

TEST(ImportVoidKill, AVoidKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int kills = e2e::env_setting("TOVREN_VOID_KILLS", 4);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u));
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  std::int64_t rows_before = 0;
  {
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    const fs::path first = dir / "first.xlsx", second = dir / "second.xlsx";
    std::ofstream(first, std::ios::binary) << tovren::testing::statement_workbook_bytes(
        {merchant_row("8000001", "0521111111"), merchant_row("8000002", "")});
    std::ofstream(second, std::ios::binary) << tovren::testing::statement_workbook_bytes(
        {merchant_row("8000002", ""), merchant_row("8000003", "0544444444")});
    ASSERT_TRUE(import_statement_file(program, first));
    ASSERT_TRUE(import_statement_file(program, second));
    rows_before = results(program)["ok"].value("count", -1);
    ASSERT_EQ(rows_before, 3);
    ASSERT_EQ(program.call("security_lock"), ok_null());
  }
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };

  std::vector<Timing> timings(static_cast<std::size_t>(parallel));
  {
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel; ++i) {
      workers.emplace_back(
          [&, i] { timings[static_cast<std::size_t>(i)] = measure(fresh_folder("calibration-" + std::to_string(i))); });
    }
    for (std::thread& worker : workers) worker.join();
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  Timing typical;
  for (const Timing& t : timings) {
    typical.command_us += t.command_us / parallel;
    typical.commit_us += t.commit_us / parallel;
  }
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_VOID_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("import_void takes %lld us, its COMMIT %lld us; %d kills, %d side by side; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, parallel,
              seed);
  std::mt19937 random(seed);
  struct Plan {
    bool aimed = false;
    std::int64_t delay_us = 0;
  };
  std::vector<Plan> plans;
  std::uniform_int_distribution<std::int64_t> anywhere(0, typical.command_us + typical.command_us / 4);
  std::uniform_int_distribution<std::int64_t> in_commit(0, typical.commit_us);
  for (int i = 0; i < kills; ++i) {
    const bool aimed = i % 3 == 2;
    plans.push_back({aimed, aimed ? in_commit(random) : anywhere(random)});
  }

  std::atomic<int> next{0}, landed{0};
  std::mutex report;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < kills; i = next++) {
        const Plan& plan = plans[static_cast<std::size_t>(i)];
        const std::string what = (plan.aimed ? "killed in COMMIT " : "killed ") + std::to_string(plan.delay_us) +
                                 " us after " + (plan.aimed ? "the journal's sync" : "the command was sent") +
                                 " (kill " + std::to_string(i) + ", seed " + std::to_string(seed) + ")";
        SCOPED_TRACE(what);
        const fs::path data = fresh_folder("run-" + std::to_string(i));
        {
          Headless program(data);
          EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
          const J preview = preview_when_free(program);
          EXPECT_TRUE(preview.contains("ok")) << preview;
          if (::testing::Test::HasFailure()) return;
          const auto sent = Clock::now();
          program.send("import_void", {{"importId", kLatest}, {"previewToken", preview["ok"]["preview_token"]}});
          if (plan.aimed) {
            const auto give_up = sent + std::chrono::microseconds(4 * typical.command_us + 2000000);
            while (!journal_synced(journal_of(data)) && Clock::now() < give_up) {
              std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(plan.delay_us));
          program.kill_now();
        }
        {
          Headless program(data);
          EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out after the kill";
          const J health = program.call("get_health_status");
          EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
          const J after = preview_when_free(program);
          const J detail = program.call("history_import_detail", {{"importId", kLatest}});
          const std::int64_t rows = results(program)["ok"].value("count", -1);
          if (after == J{{"error", {{"code", "ALREADY_VOIDED"}, {"message", "The workspace query could not be completed."}}}}) {
            ++landed;
            EXPECT_FALSE(detail["ok"]["voided_at"].is_null()) << detail;
            EXPECT_EQ(rows, rows_before - 1);
          } else {
            ASSERT_TRUE(after.contains("ok")) << after;
            EXPECT_TRUE(detail["ok"]["voided_at"].is_null()) << detail;
            EXPECT_EQ(rows, rows_before);
            // The void goes through on the workspace as the kill left it.
            const J voided =
                program.call("import_void", {{"importId", kLatest}, {"previewToken", after["ok"]["preview_token"]}});
            EXPECT_TRUE(voided.contains("ok")) << voided;
            EXPECT_EQ(results(program)["ok"].value("count", -1), rows_before - 1);
          }
        }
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
  std::printf("%d of %d killed voids had committed\n", landed.load(), kills);
}

}  // namespace
}  // namespace tovren::views_e2e
