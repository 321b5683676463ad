// tovren-headless killed at each state its files pass through while a
// password change rotates the data key of a workspace that holds a user's
// data (the sample statement's 300 transactions and the sample contacts):
// the program is stopped right after one file step (a file synced, renamed
// or removed; the preloaded shim of file_step_stop_preload.c) and killed
// there, as a power cut would leave it. The next program must settle the
// interrupted change before it answers: before the re-keyed database is in
// place the old password and the old kit open the workspace and the new
// password is wrong; from then on the old password and the old kit are wrong
// and the new password opens it at once. No answer is ever BUSY or INTERNAL,
// whatever order the user tries them in, and whichever secret opens it, every
// transaction and contact reads back as it was before the change.
//
// What such a change leaves behind settles only the database it belongs to:
// beside a database copied in from another workspace it proves nothing, and
// every secret of the workspace is answered as without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "file_contents.h"
#include "headless_driver.h"
#include "temp_dir.h"
#include "user_imports.h"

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

// Every row of a paged read, page after page at the first page's revision,
// with the count it reported; the failure when a page fails.
J all_rows(Headless& program, const std::string& command, const J& filter) {
  J rows = J::array();
  J count;
  J page_args = {{"offset", 0}, {"limit", 200}};
  while (true) {
    const J page = program.call(command, {{"filter", filter}, {"page", page_args}});
    if (!page.contains("ok")) return page;
    if (count.is_null()) count = page["ok"]["count"];
    for (const J& row : page["ok"]["rows"]) rows.push_back(row);
    if (page["ok"]["next_offset"].is_null()) break;
    page_args["offset"] = page["ok"]["next_offset"];
    page_args["revision"] = page["ok"]["revision"];
  }
  return J{{"count", count}, {"rows", rows}};
}

// What the user's data reads as: every transaction of the account and every
// contact, whole (the pages' revisions aside, which count writes).
J data_of(Headless& program) {
  return J{{"transactions", all_rows(program, "committed_results_page", {{"accounts", {1}}})},
           {"contacts", all_rows(program, "committed_contacts_page", {{"removed", false}})}};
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
  // The workspace every test starts from, made once: created, its kit saved
  // and confirmed, the sample statement and contacts imported, locked; and
  // the file steps of one whole rotation of it.
  static void SetUpTestSuite() {
    shared_.emplace();
    Shared& shared = *shared_;
    const fs::path& dir = shared.dir.path();
    shared.base = dir / "base";
    Headless program(shared.base);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", kOldPassword}}).contains("ok"));
    program.queue_dialog(dir / "kit.txt");
    ASSERT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit.txt"}}}}));
    ASSERT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
    for (const char* name : {"sample-statement.xlsx", "sample-contacts.vcf"}) {
      fs::copy_file(fs::path(TOVREN_SAMPLES_DIR) / name, dir / name);
    }
    ASSERT_TRUE(views_e2e::import_statement_file(program, dir / "sample-statement.xlsx"));
    ASSERT_TRUE(views_e2e::import_contacts_file(program, dir / "sample-contacts.vcf"));
    shared.data = data_of(program);
    ASSERT_EQ(shared.data["transactions"]["count"], 300) << shared.data["transactions"];
    ASSERT_EQ(shared.data["transactions"]["rows"].size(), 300U);
    ASSERT_EQ(shared.data["contacts"]["count"], 37) << shared.data["contacts"];
    ASSERT_EQ(program.call("security_lock"), ok_null());
    ASSERT_EQ(program.end_input_and_wait(), 0);
    const auto kit = e2e::file_lines(dir / "kit.txt");
    ASSERT_GE(kit.size(), 7U);
    shared.old_kit = kit[6];

    // The steps of one whole rotation, and the one that moves the re-keyed
    // database into place.
    auto rotation = start_change("calibration", 0);
    ASSERT_TRUE(rotation->wait(2).contains("ok"));
    fs::remove(dir / "calibration.steps");
    shared.steps = read_steps(dir / "calibration.steps.log", dir / "calibration");
    const auto published =
        std::find(shared.steps.begin(), shared.steps.end(),
                  "renamed ~/Tovren/workspace/workspace.db.rotate-new ~/Tovren/workspace/workspace.db");
    ASSERT_NE(published, shared.steps.end()) << "the rotation never moved its database into place";
    shared.publish_step = (published - shared.steps.begin()) + 1;
    shared.ready = true;
  }
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override { ASSERT_TRUE(shared_ && shared_->ready) << "the workspace to start from was not made"; }

  // A copy of the base workspace in `name`, a program on it with the shim,
  // unlocked; the change is sent once the control file asks to stop at
  // `stop_at` (0: only count). Answers the program.
  static std::unique_ptr<Headless> start_change(const std::string& name, long stop_at) {
    const fs::path data = dir() / name;
    e2e::copy_folder_owner_only(shared_->base, data);
    const fs::path control = dir() / (name + ".steps");
    auto program = std::make_unique<Headless>(data, stopping_disk(control));
    EXPECT_EQ(program->call("security_unlock", {{"password", kOldPassword}}), ok_null());
    write_control(control, stop_at, data / "Tovren");
    program->send("security_change_password",
                  {{"currentPassword", kOldPassword}, {"newPassword", kNewPassword}, {"rotateKey", true}});
    return program;
  }

  static const fs::path& dir() { return shared_->dir.path(); }
  static const J& data() { return shared_->data; }
  static const std::string& old_kit() { return shared_->old_kit; }
  static const std::vector<std::string>& steps() { return shared_->steps; }
  static long publish_step() { return shared_->publish_step; }

 private:
  struct Shared {
    testing::TempDir dir;
    fs::path base;
    J data;
    std::string old_kit;
    std::vector<std::string> steps;
    long publish_step = 0;
    bool ready = false;
  };
  static inline std::optional<Shared> shared_;
};

TEST_F(RotationKilled, EveryFileStateSettlesBeforeTheFirstAnswer) {
  const std::vector<std::string>& steps = RotationKilled::steps();
  const long publish_step = RotationKilled::publish_step();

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
      fs::remove(dir() / (run.name + ".steps"));
    }
    for (Run& run : runs) {
      SCOPED_TRACE("stopped after step " + std::to_string(run.step) + ": " +
                   steps[static_cast<std::size_t>(run.step - 1)]);
      ASSERT_TRUE(run.stopped) << "the program did not reach the step";
      const auto reached = read_steps(dir() / (run.name + ".steps.log"), dir() / run.name);
      ASSERT_EQ(reached.size(), static_cast<std::size_t>(run.step));
      ASSERT_EQ(reached.back(), steps[static_cast<std::size_t>(run.step - 1)]) << "this run took another way";

      // The user comes back and tries the old password, the new one and
      // the recovery kit saved before the change, in that order.
      Headless next(dir() / run.name);
      ASSERT_TRUE(next.started());
      ASSERT_EQ(next.call("security_status"), status_of("locked", false));
      const J kit_args = {{"recoveryKey", old_kit()}, {"newPassword", kKitPassword}};
      if (run.step < publish_step) {
        EXPECT_EQ(call_after_back_off(next, "security_unlock", {{"password", kOldPassword}}), ok_null());
        EXPECT_EQ(next.call("security_status"), status_of("unlocked", true));
        EXPECT_EQ(data_of(next), data()) << "the data read back under the old key differs";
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
        EXPECT_EQ(data_of(next), data()) << "the data read back under the new key differs";
        ASSERT_EQ(next.call("security_lock"), ok_null());
        EXPECT_EQ(call_after_back_off(next, "security_unlock_with_recovery_key", kit_args),
                  error_code("WRONG_SECRET"));
        // Settled for good: a new program opens it with the new password.
        ASSERT_EQ(next.end_input_and_wait(), 0);
        Headless again(dir() / run.name);
        EXPECT_EQ(again.call("security_unlock", {{"password", kNewPassword}}), ok_null());
        EXPECT_FALSE(fs::exists(dir() / run.name / "Tovren" / "workspace" / "workspace.keymeta.pending"));
      }
    }
  }
}

// As a user meets it after a power cut between the database's move and the
// key metadata's: the old password first, then at once the new one, again
// and again in the same program.
TEST_F(RotationKilled, TheNewPasswordOpensAtOnceAfterTheOldOneWasRefused) {
  auto program = start_change("between", publish_step());
  ASSERT_TRUE(stop_then_kill(*program));
  program.reset();
  fs::remove(dir() / "between.steps");

  Headless next(dir() / "between");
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

// A rotation killed with every new file staged (the re-encrypted copy, the
// pending key metadata, the staged anchor) but the database not yet moved,
// and then a database copied in from another workspace in place of the
// workspace's own. The leftover belongs to neither that database nor its
// key metadata's salt: it settles nothing, and every secret of the
// workspace (the old password, the old kit, the new password the leftover
// holds) is told the workspace cannot be read, as the old ones are without
// the leftover; none is told it is wrong, none changes a file. With its own
// database back the leftover settles as before: the old password opens the
// workspace with its data whole.
TEST_F(RotationKilled, ALeftoverBesideADatabaseFromElsewhereSettlesNothing) {
  const fs::path elsewhere = dir() / "elsewhere";
  {
    Headless other(elsewhere);
    ASSERT_TRUE(other.call("security_create_workspace", {{"password", "another workspace"}}).contains("ok"));
    ASSERT_EQ(other.call("security_lock"), ok_null());
    ASSERT_EQ(other.end_input_and_wait(), 0);
  }
  auto program = start_change("leftover", publish_step() - 1);
  ASSERT_TRUE(stop_then_kill(*program));
  program.reset();
  fs::remove(dir() / "leftover.steps");

  const fs::path folder = dir() / "leftover" / "Tovren" / "workspace";
  const fs::path pending = folder / "workspace.keymeta.pending";
  ASSERT_TRUE(fs::exists(pending)) << "the rotation staged no key metadata before its database moved";
  const fs::path own_database = dir() / "own-workspace.db";
  fs::copy_file(folder / "workspace.db", own_database);
  fs::copy_file(elsewhere / "Tovren" / "workspace" / "workspace.db", folder / "workspace.db",
                fs::copy_options::overwrite_existing);
  fs::permissions(folder / "workspace.db", fs::perms::owner_read | fs::perms::owner_write);
  // The same folder without the leftover, for the answers it gives then.
  e2e::copy_folder_owner_only(dir() / "leftover", dir() / "without");
  fs::remove(dir() / "without" / "Tovren" / "workspace" / "workspace.keymeta.pending");

  // Each file of the folder by name, with the digest of its bytes.
  const auto files_of = [](const fs::path& at) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(at)) {
      files[entry.path().filename().string()] = hex_lower(sha256(tovren::testing::whole_file_text(entry.path())));
    }
    return files;
  };
  const J old_password = {{"password", kOldPassword}};
  const J new_password = {{"password", kNewPassword}};
  const J old_kit_args = {{"recoveryKey", old_kit()}, {"newPassword", kKitPassword}};
  {
    SCOPED_TRACE("the leftover beside the database from elsewhere");
    const auto before = files_of(folder);
    Headless next(dir() / "leftover");
    EXPECT_EQ(call_after_back_off(next, "security_unlock", old_password), error_code("WORKSPACE_UNREADABLE"));
    EXPECT_EQ(call_after_back_off(next, "security_unlock", new_password), error_code("WORKSPACE_UNREADABLE"));
    EXPECT_EQ(call_after_back_off(next, "security_unlock_with_recovery_key", old_kit_args),
              error_code("WORKSPACE_UNREADABLE"));
    EXPECT_EQ(next.call("security_status"), status_of("locked", false));
    ASSERT_EQ(next.end_input_and_wait(), 0);
    EXPECT_EQ(files_of(folder), before) << "a refused unlock changed the workspace's files";
  }
  {
    SCOPED_TRACE("the same folder without the leftover");
    Headless next(dir() / "without");
    EXPECT_EQ(call_after_back_off(next, "security_unlock", old_password), error_code("WORKSPACE_UNREADABLE"));
    EXPECT_EQ(call_after_back_off(next, "security_unlock_with_recovery_key", old_kit_args),
              error_code("WORKSPACE_UNREADABLE"));
    // Without the leftover the new password is no secret of this workspace.
    EXPECT_EQ(call_after_back_off(next, "security_unlock", new_password), error_code("WRONG_SECRET"));
  }
  {
    SCOPED_TRACE("the leftover beside the workspace's own database");
    fs::copy_file(own_database, folder / "workspace.db", fs::copy_options::overwrite_existing);
    Headless next(dir() / "leftover");
    EXPECT_EQ(call_after_back_off(next, "security_unlock", new_password), error_code("WRONG_SECRET"));
    EXPECT_EQ(call_after_back_off(next, "security_unlock", old_password), ok_null());
    EXPECT_EQ(data_of(next), data());
  }
}

}  // namespace
}  // namespace tovren
