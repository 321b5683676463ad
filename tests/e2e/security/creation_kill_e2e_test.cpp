// tovren-headless killed (SIGKILL) at random moments while it creates a
// workspace, as a power cut or a killed process would stop a first run. The
// next program started on the same folder must never be stuck: either the
// workspace was complete and unlocks with its password, or the status is
// "uninitialized" and a new creation succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

using e2e::Headless;
using e2e::ok_null;

constexpr std::string_view kPassword = "first run password";

J state(std::string_view workspace, bool confirmed) {
  return J{{"ok", {{"workspace", workspace}, {"recovery_kit_confirmed", confirmed}}}};
}

bool created(const J& answer) { return answer.contains("ok") && answer["ok"].is_object(); }

TEST(CreationKilledEndToEnd, EveryInterruptedCreationUnlocksOrCanBeCreatedAgain) {
  testing::TempDir dir;

  constexpr int kRuns = 8;
  constexpr int kAtOnce = 4;

  // How long a creation takes here with kAtOnce of them running side by
  // side, from the command to the last answer.
  Clock::duration creation{};
  {
    std::vector<std::optional<Headless>> programs(kAtOnce);
    for (int i = 0; i < kAtOnce; ++i) {
      programs[static_cast<std::size_t>(i)].emplace(dir / ("calibration-" + std::to_string(i)));
      ASSERT_TRUE(programs[static_cast<std::size_t>(i)]->started());
      ASSERT_EQ(programs[static_cast<std::size_t>(i)]->call("security_status"), state("uninitialized", false));
    }
    const auto start = Clock::now();
    std::vector<int> ids;
    for (auto& program : programs) ids.push_back(program->send("security_create_workspace", {{"password", kPassword}}));
    for (std::size_t i = 0; i < programs.size(); ++i) ASSERT_TRUE(created(programs[i]->wait(ids[i])));
    creation = Clock::now() - start;
  }
  std::printf("a creation takes %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(creation).count()));
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Moments spread over the whole creation, the initial rule-state write
  // after the workspace became final included, and a little after its
  // answer.
  std::uniform_int_distribution<std::int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(creation).count() * 6 / 5);

  int unlocked_runs = 0;
  int recreated_runs = 0;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    struct Run {
      fs::path data;
      std::chrono::microseconds delay{};
      std::optional<Headless> program;
      Clock::time_point sent;
    };
    std::vector<Run> runs(static_cast<std::size_t>(std::min(kAtOnce, kRuns - first)));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      runs[i].data = dir / ("run-" + std::to_string(first + static_cast<int>(i)));
      runs[i].delay = std::chrono::microseconds(moment(random));
      runs[i].program.emplace(runs[i].data);
      ASSERT_TRUE(runs[i].program->started());
      ASSERT_EQ(runs[i].program->call("security_status"), state("uninitialized", false));
    }
    for (Run& run : runs) {
      run.sent = Clock::now();
      run.program->send("security_create_workspace", {{"password", kPassword}});
    }
    std::vector<Run*> by_moment;
    for (Run& run : runs) by_moment.push_back(&run);
    std::sort(by_moment.begin(), by_moment.end(), [](const Run* a, const Run* b) {
      return a->sent + a->delay < b->sent + b->delay;
    });
    for (Run* run : by_moment) {
      std::this_thread::sleep_until(run->sent + run->delay);
      run->program->kill_now();
    }

    for (Run& run : runs) {
      SCOPED_TRACE("killed " + std::to_string(run.delay.count()) + " us after the command");
      run.program.reset();
      Headless next(run.data);
      ASSERT_TRUE(next.started());
      const J status = next.call("security_status");
      if (status == state("locked", false)) {
        EXPECT_EQ(next.call("security_unlock", {{"password", kPassword}}), ok_null());
        EXPECT_EQ(next.call("security_status"), state("unlocked", false));
        ++unlocked_runs;
      } else {
        ASSERT_EQ(status, state("uninitialized", false));
        EXPECT_TRUE(created(next.call("security_create_workspace", {{"password", kPassword}})));
        ++recreated_runs;
      }
    }
  }
  std::printf("interrupted creations: %d unlocked, %d created again\n", unlocked_runs, recreated_runs);
}

}  // namespace
}  // namespace tovren
