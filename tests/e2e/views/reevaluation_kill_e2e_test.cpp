// tovren-headless killed (SIGKILL) at random moments of a rebuild, then
// started again over the same application-data folder: every time the
// workspace unlocks, reports itself healthy and is either at its old
// revision with no new re-evaluation record, or one revision further with
// the whole record (a change row for every transaction it evaluated and the
// fourteen count rows of every account); and the next rebuild runs through.
//
// The moments are spread over the time an uninterrupted rebuild takes,
// measured first; every third kill is aimed inside the write's "COMMIT;"
// instead: a few milliseconds after the journal's header is synced.
// TOVREN_REEVAL_KILL_ROWS sets the statement's size (3,000 rows by default;
// 100,000 makes a longer run),
// TOVREN_REEVAL_KILLS the number of kills and TOVREN_REEVAL_SEED repeats a
// run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/leased_read.h"
#include "app/security_backend.h"
#include "application/workspace/lifecycle/unlock.h"
#include "base/sqlite_query.h"
#include "committed_workspace.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace reevaluation_kill {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "correct horse";  // the fixture's, for the in-process reads

J call_when_free(Headless& program, const std::string& command, const J& args) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = program.call(command, args);
    if (answer != e2e::error_code("WORKSPACE_BUSY") || Clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string revision_of(Headless& program) {
  const J state = call_when_free(program, "reevaluation_state", J::object());
  EXPECT_TRUE(state.contains("ok")) << state;
  return state.contains("ok") ? state["ok"]["revision"].get<std::string>() : "";
}

// A rebuild started and followed to its outcome; answers the outcome.
J rebuild(Headless& program, const std::string& revision) {
  const J started = call_when_free(program, "reevaluation_start", {{"kind", "rebuild"}, {"revision", revision}});
  if (!started.contains("ok")) return started;
  const std::string handle = started["ok"]["handle"];
  const auto end = Clock::now() + std::chrono::seconds(300);
  for (;;) {
    const J status = program.call("operation_status", {{"handle", handle}});
    if (!status.contains("ok")) return status;
    if (!status["ok"]["outcome"].is_null() || Clock::now() > end) {
      return program.call("operation_take_outcome", {{"handle", handle}});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What one re-evaluation run recorded: transactions evaluated, its change
// rows, its count rows.
struct RunRows {
  std::int64_t evaluated = -1;
  std::int64_t changes = -1;
  std::int64_t counts = -1;
};

// What the locked workspace at `data` holds, read in this process.
struct Holdings {
  std::int64_t revision = -1;
  std::int64_t runs = 0;
  std::int64_t accounts = 0;
  // The latest run first, then the one before it (when there is one).
  std::vector<RunRows> latest;
};

Holdings holdings(const fs::path& data) {
  Holdings h;
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(data / "Tovren" / "workspace" / "workspace.db", controller, false);
  auto unlocked = keys::unlock_with_password(backend, testing::password_bytes(kPassword),
                                             testing::CommittedWorkspaceFixture::lifecycle_environment(data));
  EXPECT_TRUE(unlocked.has_value()) << "the workspace did not unlock in process";
  if (!unlocked) return h;
  const app::SessionTicket ticket = controller->capture().value();
  auto read = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    sqlite::Connection& c = snapshot.connection();
    const auto value = [&](const std::string& sql) {
      auto v = sqlite::query_int64(c, sql);
      EXPECT_TRUE(v.has_value()) << sql;
      return v && v->has_value() ? **v : 0;
    };
    h.revision = value("SELECT preview_revision FROM workspace_state");
    h.runs = value("SELECT count(*) FROM reevaluation");
    h.accounts = value("SELECT count(*) FROM account");
    for (std::int64_t back = 0; back < std::min<std::int64_t>(h.runs, 2); ++back) {
      const std::string run =
          "(SELECT reevaluation_id FROM reevaluation ORDER BY reevaluation_id DESC LIMIT 1 OFFSET " +
          std::to_string(back) + ")";
      h.latest.push_back(
          {value("SELECT transactions_evaluated FROM reevaluation WHERE reevaluation_id=" + run),
           value("SELECT count(*) FROM reevaluation_transaction_change WHERE reevaluation_id=" + run),
           value("SELECT count(*) FROM reevaluation_count WHERE reevaluation_id=" + run)});
    }
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(read.has_value());
  if (auto guard = controller->begin_close()) (void)guard->commit();
  return h;
}

// A run recorded whole: every transaction evaluated, a change row for each
// and the fourteen count rows of every account.
void expect_whole(const RunRows& run, int rows, std::int64_t accounts, const char* which) {
  EXPECT_EQ(run.evaluated, rows) << which;
  EXPECT_EQ(run.changes, run.evaluated) << which;
  EXPECT_EQ(run.counts, 14 * accounts) << which;
}

TEST(ReevaluationKill, ARebuildKilledAtAnyMomentIsWholeOrAbsentAfterTheNextStart) {
  const int rows = e2e::env_setting("TOVREN_REEVAL_KILL_ROWS", 3000);
  const int kills = e2e::env_setting("TOVREN_REEVAL_KILLS", 12);
  const int parallel = 2;
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  std::string base_revision;
  {
    // Created with the tests' small Argon2 cost, which every unlock of its
    // copies then derives at: the creation is not what this test drives.
    ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
    Headless program(pristine);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const fs::path contacts = dir / "contacts.vcf";
    std::vector<tovren::testing::ContactCard> cards;
    for (int i = 0; i < 50; ++i) cards.push_back({"C" + std::to_string(i), {"0521" + std::to_string(100000 + i)}});
    cards.push_back({"Shared", {"0521100000"}});
    std::ofstream(contacts, std::ios::binary) << tovren::testing::contact_file_text(cards);
    const J handles = preview_file(program, contacts, "contacts");
    ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
    EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), ok_null());
    std::vector<tovren::testing::StatementRaw> statement;
    for (int i = 0; i < rows; ++i) {
      statement.push_back(tovren::testing::merchant_row(std::to_string(7000000 + i),
                                                        i % 4 == 3 ? "" : "0521" + std::to_string(100000 + i % 80)));
    }
    const fs::path file = dir / "statement.xlsx";
    std::ofstream(file, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
    ASSERT_TRUE(import_statement_file(program, file));
    base_revision = revision_of(program);
    ASSERT_EQ(program.call("security_lock"), ok_null());
  }
  const std::int64_t base = std::stoll(base_revision);
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };
  // The contact import recorded a re-evaluation of its own.
  const std::int64_t base_runs = holdings(fresh_folder("baseline")).runs;

  // How long a rebuild takes from its start to its outcome.
  std::int64_t took_us = 0;
  {
    const fs::path data = fresh_folder("calibration");
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    ASSERT_EQ(revision_of(program), base_revision);
    const auto start = Clock::now();
    ASSERT_EQ(rebuild(program, base_revision), (J{{"ok", {{"phase", "completed"}, {"code", "REEVALUATION_COMPLETED"}}}}));
    took_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_REEVAL_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("a rebuild over %d transactions takes %lld us; %d kills; seed %u\n", rows,
              static_cast<long long>(took_us), kills, seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, took_us + took_us / 4);
  std::vector<std::int64_t> delays;
  for (int i = 0; i < kills; ++i) delays.push_back(moment(random));

  std::atomic<int> next{0}, landed{0};
  std::mutex report;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < kills; i = next++) {
        const std::string what = "killed " + std::to_string(delays[static_cast<std::size_t>(i)]) +
                                 (i % 3 == 2 ? " us (modulo 20 ms) after the journal's sync" : " us after the start") +
                                 " (kill " + std::to_string(i) + ", seed " + std::to_string(seed) +
                                 ")";
        SCOPED_TRACE(what);
        const fs::path data = fresh_folder("run-" + std::to_string(i));
        {
          Headless program(data);
          EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
          EXPECT_EQ(revision_of(program), base_revision);
          if (::testing::Test::HasFailure()) return;
          program.send("reevaluation_start", {{"kind", "rebuild"}, {"revision", base_revision}});
          if (i % 3 == 2) {
            // Inside "COMMIT;": the journal's header is synced just before
            // the database pages are written.
            const fs::path journal = e2e::workspace_journal(data);
            const auto give_up = Clock::now() + std::chrono::microseconds(4 * took_us + 5'000'000);
            while (!e2e::journal_synced(journal) && Clock::now() < give_up) {
              std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delays[static_cast<std::size_t>(i)] % 20'000));
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delays[static_cast<std::size_t>(i)]));
          }
          program.kill_now();
        }
        std::string after;
        {
          // The start after the kill: the workspace unlocks healthy at its
          // old revision or one further, and the next rebuild runs through
          // from whatever survived.
          Headless program(data);
          EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out";
          const J health = program.call("get_health_status");
          EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
          after = revision_of(program);
          EXPECT_TRUE(after == base_revision || after == std::to_string(base + 1)) << after;
          EXPECT_EQ(rebuild(program, after), (J{{"ok", {{"phase", "completed"}, {"code", "REEVALUATION_COMPLETED"}}}}));
          EXPECT_EQ(revision_of(program), std::to_string(std::stoll(after) + 1));
          EXPECT_EQ(program.call("security_lock"), ok_null());
        }
        // In this process: the killed rebuild left its whole record or none
        // (no write removes a run's rows, so the next rebuild's record lies
        // beside it), and the next rebuild's record is whole.
        const Holdings h = holdings(data);
        const std::int64_t killed_runs = std::stoll(after) - base;
        EXPECT_EQ(h.revision, std::stoll(after) + 1);
        EXPECT_EQ(h.runs - base_runs, killed_runs + 1);
        if (!h.latest.empty()) expect_whole(h.latest[0], rows, h.accounts, "the next rebuild");
        if (killed_runs == 1 && h.latest.size() == 2) {
          ++landed;
          expect_whole(h.latest[1], rows, h.accounts, "the killed rebuild");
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
  std::printf("%d of %d killed rebuilds had committed\n", landed.load(), kills);
}

}  // namespace
}  // namespace reevaluation_kill
}  // namespace tovren::views_e2e
