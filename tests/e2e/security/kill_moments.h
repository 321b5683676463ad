// When the kill tests of tovren-headless end a command: how long the command
// and its COMMIT take here, a seeded list of moments (every third counted
// from the journal's sync, so that it lands inside "COMMIT;"), the kill at
// one of them, and the kills run side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "headless_driver.h"
#include "journal_watch.h"

namespace tovren::e2e {

struct KillTiming {
  std::int64_t command_us = 0;       // sent to answered
  std::int64_t commit_start_us = 0;  // sent to the journal's header synced
  std::int64_t commit_us = 0;        // the journal's header synced to the journal gone
};

// Times `run` (it sends the command and waits for its answer) while watching
// `journal`; a commit too quick to be seen counts as 500 us, from half the
// command's time on.
template <typename Run>
KillTiming time_command(const std::filesystem::path& journal, Run&& run) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::int64_t seen = -1, gone = -1;
  const auto sent = Clock::now();
  std::thread watcher([&] {
    while (!done.load()) {
      const bool hot = journal_synced(journal);
      const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
      if (hot && seen < 0) seen = at;
      if (!hot && seen >= 0 && gone < 0) gone = at;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  run();
  KillTiming timing;
  timing.command_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
  done = true;
  watcher.join();
  timing.commit_start_us = seen >= 0 ? seen : timing.command_us / 2;
  timing.commit_us = seen >= 0 && gone > seen ? gone - seen : 500;
  return timing;
}

// The mean of `parallel` timings of `measure(i)` taken side by side, as the
// kills will run.
template <typename Measure>
KillTiming typical_timing(int parallel, Measure&& measure) {
  std::vector<KillTiming> timings(static_cast<std::size_t>(parallel));
  std::vector<std::thread> workers;
  for (int i = 0; i < parallel; ++i) {
    workers.emplace_back([&, i] { timings[static_cast<std::size_t>(i)] = measure(i); });
  }
  for (std::thread& worker : workers) worker.join();
  KillTiming typical;
  for (const KillTiming& t : timings) {
    typical.command_us += t.command_us / parallel;
    typical.commit_start_us += t.commit_start_us / parallel;
    typical.commit_us += t.commit_us / parallel;
  }
  return typical;
}

struct KillPlan {
  bool aimed = false;  // counted from the journal's sync
  std::int64_t delay_us = 0;
  std::string what;  // said when the kill's checks fail
};

// `kills` moments drawn from `seed`: anywhere in the command's time and a
// quarter beyond it, or (every third) within its COMMIT.
inline std::vector<KillPlan> kill_plans(const KillTiming& typical, int kills, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> anywhere(0, typical.command_us + typical.command_us / 4);
  std::uniform_int_distribution<std::int64_t> in_commit(0, typical.commit_us);
  std::vector<KillPlan> plans;
  for (int i = 0; i < kills; ++i) {
    KillPlan plan;
    plan.aimed = i % 3 == 2;
    plan.delay_us = plan.aimed ? in_commit(random) : anywhere(random);
    plan.what = (plan.aimed ? "killed in COMMIT " : "killed ") + std::to_string(plan.delay_us) + " us after " +
                (plan.aimed ? "the journal's sync" : "the command was sent") + " (kill " + std::to_string(i) +
                ", seed " + std::to_string(seed) + ")";
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Kills `program` at `plan`'s moment after its command was sent at `sent`.
inline void kill_at(Headless& program, const KillPlan& plan, const KillTiming& typical,
                    const std::filesystem::path& journal, std::chrono::steady_clock::time_point sent) {
  if (plan.aimed) {
    const auto give_up = sent + std::chrono::microseconds(4 * typical.command_us + 2000000);
    while (!journal_synced(journal) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(plan.delay_us));
  program.kill_now();
}

// Runs `kill(i, plan)` for every plan on `parallel` workers side by side; a
// worker stops at the first kill after which the test has failed, and says
// which kill it was.
template <typename Kill>
void run_kills_side_by_side(const std::vector<KillPlan>& plans, int parallel, Kill&& kill) {
  std::atomic<int> next{0};
  std::mutex report;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < static_cast<int>(plans.size()); i = next++) {
        const KillPlan& plan = plans[static_cast<std::size_t>(i)];
        SCOPED_TRACE(plan.what);
        kill(i, plan);
        if (::testing::Test::HasFailure()) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("failed: %s\n", plan.what.c_str());
          return;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace tovren::e2e
