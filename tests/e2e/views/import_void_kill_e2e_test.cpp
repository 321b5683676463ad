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
using e2e::kill_at;
using e2e::kill_plans;
using e2e::KillPlan;
using e2e::KillTiming;
using e2e::run_kills_side_by_side;
using e2e::time_command;
using e2e::typical_timing;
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
    const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
    if (!busy || Clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KillTiming measure(const fs::path& data) {
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J preview = preview_when_free(program);
  EXPECT_TRUE(preview.contains("ok")) << preview;
  J answer;
  const KillTiming timing = time_command(journal_of(data), [&] {
    answer = program.call("import_void", {{"importId", kLatest}, {"previewToken", preview["ok"]["preview_token"]}});
  });
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return timing;
}

TEST(ImportVoidKill, AVoidKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int kills = e2e::env_setting("TOVREN_VOID_KILLS", 4);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u));
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  std::int64_t rows_before = 0;
  {
    // Created with the tests' small Argon2 cost, which every unlock of its
    // copies then derives at: the creation is not what this test drives.
    ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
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

  const KillTiming typical =
      typical_timing(parallel, [&](int i) { return measure(fresh_folder("calibration-" + std::to_string(i))); });
  ASSERT_FALSE(::testing::Test::HasFailure());
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_VOID_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("import_void takes %lld us, its COMMIT %lld us; %d kills, %d side by side; seed %u\n",
              static_cast<long long>(typical.command_us), static_cast<long long>(typical.commit_us), kills, parallel,
              seed);
  const std::vector<KillPlan> plans = kill_plans(typical, kills, seed);

  std::atomic<int> landed{0};
  run_kills_side_by_side(plans, parallel, [&](int i, const KillPlan& plan) {
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      const J preview = preview_when_free(program);
      EXPECT_TRUE(preview.contains("ok")) << preview;
      if (::testing::Test::HasFailure()) return;
      const auto sent = Clock::now();
      program.send("import_void", {{"importId", kLatest}, {"previewToken", preview["ok"]["preview_token"]}});
      kill_at(program, plan, typical, journal_of(data), sent);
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
    if (!::testing::Test::HasFailure()) fs::remove_all(data);
  });
  std::printf("%d of %d killed voids had committed\n", landed.load(), kills);
}

}  // namespace
}  // namespace tovren::views_e2e
