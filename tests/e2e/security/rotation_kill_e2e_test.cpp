// tovren-headless killed at each state its files pass through while a
// password change rotates the data key: the program is stopped right after
// one file step (a file synced, renamed or removed; the preloaded shim of
// file_step_stop_preload.c) and killed there, as a power cut would leave
// it. The next program must settle the interrupted change before it answers:
// before the re-keyed database is in place the old password and the old kit
// open the workspace and the new password is wrong; from then on the old
// password and the old kit are wrong and the new password opens it at once.
// No answer is ever BUSY or INTERNAL, whatever order the user tries them in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::error_code;
using e2e::Headless;
using e2e::ok_null;

constexpr std::string_view kOldPassword = "old password";
constexpr std::string_view kNewPassword = "new password";
constexpr std::string_view kKitPassword = "password from the kit";

J status_of(std::string_view workspace, bool confirmed) {
  return J{{"ok", {{"workspace", workspace}, {"recovery_kit_confirmed", confirmed}}}};
}

// The environment of a program that stops at the file step `control` asks
// for. The shim comes before the sanitizer's runtime in its libraries.
std::vector<std::string> stopping_disk(const fs::path& control) {
  std::string asan = "ASAN_OPTIONS=";
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan += std::string(options) + ":";
  asan += "verify_asan_link_order=0";
  return {std::string("LD_PRELOAD=") + TOVREN_FILE_STEPS_PRELOAD, "TOVREN_TEST_FILE_STEPS=" + control.string(),
          std::move(asan)};
}

// One counted step of the log, "COUNT KIND PATH [PATH]", with `root` and the
// random part of temporary names taken out, so that two runs compare.
std::string plain_step(const std::string& line, const fs::path& root) {
  std::string text = line.substr(line.find(' ') + 1);
  for (std::size_t at = text.find(root.string()); at != std::string::npos; at = text.find(root.string())) {
    text.replace(at, root.string().size(), "~");
  }
  return std::regex_replace(text, std::regex("tmp-[0-9a-f]+"), "tmp-*");
}

std::vector<std::string> read_steps(const fs::path& log, const fs::path& root) {
  std::vector<std::string> steps;
  for (const std::string& line : e2e::file_lines(log)) steps.push_back(plain_step(line, root));
  return steps;
}

void write_control(const fs::path& control, long stop_at, const fs::path& watched) {
  std::ofstream out(control, std::ios::trunc);
  out << stop_at << ' ' << watched.string() << '\n';
}

// A call answered THROTTLED (the back-off of a wrong secret before it) is
// made again once its delay has passed: the user waits as the screen says.
J call_after_back_off(Headless& program, const std::string& command, const J& args) {
  J answer = program.call(command, args);
  for (int i = 0; i < 3 && answer.contains("error") && answer["error"]["code"] == "THROTTLED"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer["error"]["retry_after_ms"].get<int>() + 5));
    answer = program.call(command, args);
  }
  return answer;
}

// Waits up to a minute for `program` to stop at its step, then kills it
// (also when it did not stop). Answers whether it stopped.
bool stop_then_kill(Headless& program) {
  bool stopped = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stopped && std::chrono::steady_clock::now() < until) {
    int status = 0;
    stopped = waitpid(program.pid(), &status, WUNTRACED | WNOHANG) == program.pid() && WIFSTOPPED(status);
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  program.kill_now();
  return stopped;
}

class RotationKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_ / "base";
    Headless program(base_);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", kOldPassword}}).contains("ok"));
    program.queue_dialog(dir_ / "kit.txt");
    ASSERT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit.txt"}}}}));
    ASSERT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
    ASSERT_EQ(program.call("security_lock"), ok_null());
    ASSERT_EQ(program.end_input_and_wait(), 0);
    const auto kit = e2e::file_lines(dir_ / "kit.txt");
    ASSERT_GE(kit.size(), 7U);
    old_kit_ = kit[6];

    // The steps of one whole rotation, and the one that moves the re-keyed
    // database into place.
    auto rotation = start_change("calibration", 0);
    ASSERT_TRUE(rotation->wait(2).contains("ok"));
    fs::remove(dir_ / "calibration.steps");
    steps_ = read_steps(dir_ / "calibration.steps.log", dir_ / "calibration");
    const auto published =
        std::find(steps_.begin(), steps_.end(),
                  "renamed ~/Tovren/workspace/workspace.db.rotate-new ~/Tovren/workspace/workspace.db");
    ASSERT_NE(published, steps_.end()) << "the rotation never moved its database into place";
    publish_step_ = (published - steps_.begin()) + 1;
  }

  // A copy of the base workspace in `name`, a program on it with the shim,
  // unlocked; the change is sent once the control file asks to stop at
  // `stop_at` (0: only count). Answers the program.
  std::unique_ptr<Headless> start_change(const std::string& name, long stop_at) {
    const fs::path data = dir_ / name;
    e2e::copy_folder_owner_only(base_, data);
    const fs::path control = dir_ / (name + ".steps");
    auto program = std::make_unique<Headless>(data, stopping_disk(control));
    EXPECT_EQ(program->call("security_unlock", {{"password", kOldPassword}}), ok_null());
    write_control(control, stop_at, data / "Tovren");
    program->send("security_change_password",
                  {{"currentPassword", kOldPassword}, {"newPassword", kNewPassword}, {"rotateKey", true}});
    return program;
  }

  testing::TempDir dir_;
  fs::path base_;
  std::string old_kit_;
  std::vector<std::string> steps_;
  long publish_step_ = 0;
};

TEST_F(RotationKilled, EveryFileStateSettlesBeforeTheFirstAnswer) {
  const std::vector<std::string>& steps = steps_;
  const long publish_step = publish_step_;

  // Every step but the re-encrypted copy's own pages and journals, of which
  // the first, some in the middle and the last are kept: between them the
  // files on disk are the same.
  std::vector<long> chosen;
  std::vector<long> copy_steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool copy = steps[i].find("workspace.db.rotate-new") != std::string::npos &&
                      steps[i].find("renamed") == std::string::npos;
    (copy ? copy_steps : chosen).push_back(static_cast<long>(i) + 1);
  }
  for (std::size_t k = 0; k < copy_steps.size(); k += std::max<std::size_t>(1, copy_steps.size() / 6)) {
    chosen.push_back(copy_steps[k]);
  }
  if (!copy_steps.empty()) chosen.push_back(copy_steps.back());
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::printf("a rotation takes %zu file steps; killed at %zu of them, the database in place from step %ld\n",
              steps.size(), chosen.size(), publish_step);

  struct Run {
    long step = 0;
    std::string name;
    std::unique_ptr<Headless> program;
    bool stopped = false;
  };
  constexpr std::size_t kAtOnce = 4;
  for (std::size_t first = 0; first < chosen.size(); first += kAtOnce) {
    std::vector<Run> runs;
    for (std::size_t i = first; i < std::min(chosen.size(), first + kAtOnce); ++i) {
      Run run;
      run.step = chosen[i];
      run.name = "run-" + std::to_string(run.step);
      run.program = start_change(run.name, run.step);
      runs.push_back(std::move(run));
    }
    // Each program is killed where it stopped, or after a minute.
    for (Run& run : runs) {
      run.stopped = stop_then_kill(*run.program);
      run.program.reset();
      fs::remove(dir_ / (run.name + ".steps"));
    }
    for (Run& run : runs) {
      SCOPED_TRACE("stopped after step " + std::to_string(run.step) + ": " +
                   steps[static_cast<std::size_t>(run.step - 1)]);
      ASSERT_TRUE(run.stopped) << "the program did not reach the step";
      const auto reached = read_steps(dir_ / (run.name + ".steps.log"), dir_ / run.name);
      ASSERT_EQ(reached.size(), static_cast<std::size_t>(run.step));
      ASSERT_EQ(reached.back(), steps[static_cast<std::size_t>(run.step - 1)]) << "this run took another way";

      // The user comes back and tries the old password, the new one and
      // the recovery kit saved before the change, in that order.
      Headless next(dir_ / run.name);
      ASSERT_TRUE(next.started());
      ASSERT_EQ(next.call("security_status"), status_of("locked", false));
      const J kit_args = {{"recoveryKey", old_kit_}, {"newPassword", kKitPassword}};
      if (run.step < publish_step) {
        EXPECT_EQ(call_after_back_off(next, "security_unlock", {{"password", kOldPassword}}), ok_null());
        EXPECT_EQ(next.call("security_status"), status_of("unlocked", true));
        ASSERT_EQ(next.call("security_lock"), ok_null());
        EXPECT_EQ(call_after_back_off(next, "security_unlock", {{"password", kNewPassword}}),
                  error_code("WRONG_SECRET"));
        EXPECT_EQ(call_after_back_off(next, "security_unlock_with_recovery_key", kit_args), ok_null());
        EXPECT_EQ(next.call("security_status")["ok"]["workspace"], "unlocked");
      } else {
        EXPECT_EQ(call_after_back_off(next, "security_unlock", {{"password", kOldPassword}}),
                  error_code("WRONG_SECRET"));
        EXPECT_EQ(call_after_back_off(next, "security_unlock", {{"password", kNewPassword}}), ok_null());
        // The kit of the new key was never delivered: it is not confirmed.
        EXPECT_EQ(next.call("security_status"), status_of("unlocked", false));
        ASSERT_EQ(next.call("security_lock"), ok_null());
        EXPECT_EQ(call_after_back_off(next, "security_unlock_with_recovery_key", kit_args),
                  error_code("WRONG_SECRET"));
        // Settled for good: a new program opens it with the new password.
        ASSERT_EQ(next.end_input_and_wait(), 0);
        Headless again(dir_ / run.name);
        EXPECT_EQ(again.call("security_unlock", {{"password", kNewPassword}}), ok_null());
        EXPECT_FALSE(fs::exists(dir_ / run.name / "Tovren" / "workspace" / "workspace.keymeta.pending"));
      }
    }
  }
}

// As a user meets it after a power cut between the database's move and the
// key metadata's: the old password first, then at once the new one, again
// and again in the same program.
TEST_F(RotationKilled, TheNewPasswordOpensAtOnceAfterTheOldOneWasRefused) {
  auto program = start_change("between", publish_step_);
  ASSERT_TRUE(stop_then_kill(*program));
  program.reset();
  fs::remove(dir_ / "between.steps");

  Headless next(dir_ / "between");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The old password is refused without the secret back-off only the first
    // time, while the change still waited to be settled.
    J old = next.call("security_unlock", {{"password", kOldPassword}});
    EXPECT_EQ(old, error_code("WRONG_SECRET"));
    if (round > 0) {
      // Now a plainly wrong password: its back-off has to pass.
      const J early = next.call("security_unlock", {{"password", kNewPassword}});
      ASSERT_EQ(early["error"]["code"], "THROTTLED") << early;
      std::this_thread::sleep_for(std::chrono::milliseconds(early["error"]["retry_after_ms"].get<int>() + 5));
    }
    EXPECT_EQ(next.call("security_unlock", {{"password", kNewPassword}}), ok_null());
    ASSERT_EQ(next.call("security_lock"), ok_null());
  }
}

}  // namespace
}  // namespace tovren
