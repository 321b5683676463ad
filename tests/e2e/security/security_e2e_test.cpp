// tovren-headless driven one command at a time over its standard input and
// output, as a new user would go: create a workspace under a password, save
// and confirm its recovery kit through the scripted save dialog, lock, unlock
// with the password and with the recovery key and a new password, change the
// password, and be refused a wrong secret with the back-off delay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <optional>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

using e2e::Headless;
using e2e::error_code;
using e2e::file_lines;
using e2e::ok_null;

J state(std::string_view workspace, bool confirmed) {
  return J{{"ok", {{"workspace", workspace}, {"recovery_kit_confirmed", confirmed}}}};
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  return fs::file_size(path, error);
}

// Waits out a THROTTLED delay, then a little more.
void wait_back_off(const J& answer) {
  if (answer.contains("error") && answer["error"].contains("retry_after_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer["error"]["retry_after_ms"].get<std::uint64_t>() + 30));
  }
}

// After a wrong secret the next attempt is refused until the delay passed
// (checked with the unlock while locked, with the kit reissue while unlocked).
void expect_back_off(Headless& program, bool unlocked = false) {
  const J throttled = unlocked ? program.call("security_reissue_recovery_kit", {{"password", "still wrong"}})
                               : program.call("security_unlock", {{"password", "still wrong"}});
  ASSERT_TRUE(throttled.contains("error")) << throttled;
  ASSERT_EQ(throttled["error"]["code"], "THROTTLED") << throttled;
  const auto delay = throttled["error"]["retry_after_ms"].get<std::uint64_t>();
  EXPECT_GE(delay, 1U);
  EXPECT_LE(delay, 60000U);
  EXPECT_EQ(throttled["error"].size(), 2U);
  wait_back_off(throttled);
}

TEST(SecurityEndToEnd, NewUserCreatesSavesLocksUnlocksRecoversAndChangesPassword) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path documents = dir / "documents";
  fs::create_directories(documents);
  std::optional<Headless> first;
  first.emplace(data);
  Headless& program = *first;
  ASSERT_TRUE(program.started());
  std::optional<Headless> restarted;

  // First run.
  EXPECT_EQ(program.call("security_status"), state("uninitialized", false));
  EXPECT_EQ(program.call("security_create_workspace", {{"password", "abc12"}}), error_code("PASSWORD_POLICY"));
  const J created = program.call("security_create_workspace", {{"password", "correct horse"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  EXPECT_TRUE(created["ok"]["recovery_key"].is_null());
  EXPECT_EQ(created["ok"]["workspace_label"], "Tovren workspace");
  EXPECT_EQ(created["ok"]["created_at"].get<std::string>().size(), 19U);
  EXPECT_EQ(program.call("security_status"), state("unlocked", false));
  EXPECT_EQ(program.call("security_create_workspace", {{"password", "correct horse"}}), error_code("BUSY"));
  EXPECT_EQ(program.call("security_unlock", {{"password", "correct horse"}}), error_code("BUSY"));
  EXPECT_TRUE(fs::exists(data / "Tovren" / "workspace" / "workspace.db"));

  // Save the kit twice (identical files), a cancel, a refused existing file.
  program.queue_dialog(documents / "kit.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit.txt"}}}}));
  program.queue_dialog(documents / "copy.TXT");
  EXPECT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "copy.TXT"}}}}));
  program.queue_dialog(std::nullopt);
  EXPECT_EQ(program.call("security_save_recovery_kit"), ok_null());
  program.queue_dialog(documents / "kit.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), error_code("INTERNAL"));
  program.queue_dialog(data / "Tovren" / "workspace" / "inside.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), error_code("INTERNAL"));
  EXPECT_FALSE(fs::exists(data / "Tovren" / "workspace" / "inside.txt"));
  const auto kit = file_lines(documents / "kit.txt");
  ASSERT_EQ(kit.size(), 16U);
  EXPECT_EQ(size_of(documents / "kit.txt"), 1487U);
  EXPECT_EQ(file_lines(documents / "copy.TXT"), kit);
  EXPECT_EQ(kit[0], "Tovren Recovery Kit / حقيبة استرداد تورن");
  // The workspace is named in both languages, the Arabic as the kit screen says it.
  EXPECT_EQ(kit[2], "Workspace / مساحة العمل: Tovren workspace / مساحة عمل تورن");
  // The creation time stands before the Arabic label, so that no viewer draws
  // the date inside the Arabic run.
  EXPECT_EQ(kit[3], "Created: " + created["ok"]["created_at"].get<std::string>() + " / تاريخ الإنشاء");
  const std::string printed_key = kit[6];
  ASSERT_EQ(printed_key.size(), 35U);
  EXPECT_EQ(kit[15].substr(0, 7), "TVKIT1:");
  EXPECT_EQ(kit[15].size(), 587U);

  EXPECT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
  EXPECT_EQ(program.call("security_status"), state("unlocked", true));
  EXPECT_EQ(program.call("security_save_recovery_kit"), error_code("BUSY"));
  EXPECT_EQ(program.call("security_confirm_recovery_kit"), error_code("BUSY"));

  // Lock, refusals, unlock with the password.
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_status"), state("locked", true));
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_save_recovery_kit"), error_code("BUSY"));
  EXPECT_EQ(program.call("security_change_password",
                         {{"currentPassword", "correct horse"}, {"newPassword", "battery staple"}, {"rotateKey", false}}),
            error_code("BUSY"));
  EXPECT_EQ(program.call("security_unlock", {{"password", "wrong horse"}}), error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock_with_recovery_key",
                         {{"recoveryKey", std::string(30, 'O')}, {"newPassword", "new secret"}}),
            error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock", {{"password", "correct horse"}}), ok_null());
  EXPECT_EQ(program.call("security_status"), state("unlocked", true));

  // Unlock with the recovery key (typed in lower case with breaks) and a new
  // password; a short new password is refused after the key was accepted.
  EXPECT_EQ(program.call("security_lock"), ok_null());
  std::string typed;
  for (char c : printed_key) typed += (c == '-') ? std::string(" - ") : std::string(1, static_cast<char>(std::tolower(c)));
  typed.insert(17, "\n");
  EXPECT_EQ(program.call("security_unlock_with_recovery_key", {{"recoveryKey", typed}, {"newPassword", "12345"}}),
            error_code("PASSWORD_POLICY"));
  EXPECT_EQ(program.call("security_status"), state("locked", true));
  EXPECT_EQ(program.call("security_unlock_with_recovery_key", {{"recoveryKey", typed}, {"newPassword", "recovered pw"}}),
            ok_null());
  EXPECT_EQ(program.call("security_status")["ok"]["workspace"], "unlocked");
  program.queue_dialog(documents / "kit-after-recovery.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit-after-recovery.txt"}}}}));
  EXPECT_EQ(file_lines(documents / "kit-after-recovery.txt")[6], printed_key);  // the same key
  EXPECT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_unlock", {{"password", "correct horse"}}), error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock", {{"password", "recovered pw"}}), ok_null());

  // Change the password: a wrong current one, a short new one, then both
  // forms; each answers a new kit and leaves it unconfirmed.
  EXPECT_EQ(program.call("security_change_password",
                         {{"currentPassword", "not it"}, {"newPassword", "battery staple"}, {"rotateKey", false}}),
            error_code("WRONG_SECRET"));
  expect_back_off(program, true);
  EXPECT_EQ(program.call("security_change_password",
                         {{"currentPassword", "recovered pw"}, {"newPassword", "short"}, {"rotateKey", false}}),
            error_code("PASSWORD_POLICY"));
  const J changed = program.call("security_change_password",
                                 {{"currentPassword", "recovered pw"}, {"newPassword", "battery staple"}, {"rotateKey", false}});
  ASSERT_TRUE(changed.contains("ok")) << changed;
  EXPECT_TRUE(changed["ok"]["recovery_key"].is_null());
  EXPECT_EQ(changed["ok"]["workspace_label"], "Tovren workspace");
  EXPECT_EQ(changed["ok"]["created_at"].get<std::string>().size(), 19U);
  EXPECT_EQ(program.call("security_status"), state("unlocked", false));
  program.queue_dialog(documents / "kit-changed.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit-changed.txt"}}}}));
  const std::string changed_key = file_lines(documents / "kit-changed.txt")[6];
  EXPECT_NE(changed_key, printed_key);
  EXPECT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_unlock", {{"password", "recovered pw"}}), error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock_with_recovery_key", {{"recoveryKey", printed_key}, {"newPassword", "xxxxxxxx"}}),
            error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock", {{"password", "battery staple"}}), ok_null());
  EXPECT_EQ(program.call("security_status"), state("unlocked", true));

  const J rotated = program.call("security_change_password",
                                 {{"currentPassword", "battery staple"}, {"newPassword", "rotated secret"}, {"rotateKey", true}});
  ASSERT_TRUE(rotated.contains("ok")) << rotated;
  EXPECT_EQ(program.call("security_status"), state("unlocked", false));
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_unlock", {{"password", "rotated secret"}}), ok_null());

  // Reissue: a new key for the kept password.
  const J reissued = program.call("security_reissue_recovery_kit", {{"password", "rotated secret"}});
  ASSERT_TRUE(reissued.contains("ok")) << reissued;
  EXPECT_EQ(program.call("security_status"), state("unlocked", false));
  program.queue_dialog(documents / "kit-reissued.txt");
  EXPECT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit-reissued.txt"}}}}));
  EXPECT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(program.call("security_status"), state("locked", true));

  first.reset();  // closes its input: the program locks and ends
  // A new process: locked, with the confirmation unknown until an unlock
  // reads it from the workspace.
  restarted.emplace(data);
  ASSERT_TRUE(restarted->started());
  EXPECT_EQ(restarted->call("security_status"), state("locked", false));
  EXPECT_EQ(restarted->call("security_unlock", {{"password", "rotated secret"}}), ok_null());
  EXPECT_EQ(restarted->call("security_status"), state("unlocked", true));
}

// The unlock-progress events the program wrote since `from` (an index into
// its kept lines).
std::vector<J> unlock_events(const Headless& program, std::size_t from = 0) {
  std::vector<J> events;
  for (std::size_t i = from; i < program.others.size(); ++i) {
    if (e2e::text_member(program.others[i], "event") == "unlock-progress") events.push_back(program.others[i]["payload"]);
  }
  return events;
}

// Each check event counts the pages and rows of its four parts and the
// check's work, never fewer than before nor more than their totals, and the
// last one has them all.
void expect_check_progress(const std::vector<J>& events) {
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front(), (J{{"stage", "key"}}));
  std::vector<std::int64_t> done(5, -1);
  std::vector<std::int64_t> total(5, -1);
  for (std::size_t i = 1; i < events.size(); ++i) {
    const J& e = events[i];
    ASSERT_EQ(e["stage"], "check") << e;
    ASSERT_EQ(e["parts"].size(), 4U) << e;
    const char* names[] = {"pages", "indexes", "rows", "derived"};
    for (std::size_t p = 0; p < 5; ++p) {
      const J& counts = p < 4 ? e["parts"][p] : e;
      if (p < 4) {
        EXPECT_EQ(counts["part"], names[p]) << e;
      }
      const auto now = counts["done"].get<std::int64_t>();
      const auto all = counts["total"].get<std::int64_t>();
      EXPECT_LE(now, all) << e;
      EXPECT_GT(all, 0) << e;
      if (total[p] < 0) total[p] = all;
      EXPECT_EQ(all, total[p]) << e;
      EXPECT_GE(now, done[p]) << e;
      done[p] = now;
    }
  }
  EXPECT_EQ(events[1]["done"], 0);
  EXPECT_EQ(done, total);
}

// An unlock tells the page from its start what it is doing: the key first,
// then how far its check of the workspace got, part by part. With the test
// host's delay the check takes that much longer and tells its progress as
// it goes, and a wrong password's answer waits as long.
TEST(SecurityEndToEnd, TheUnlockTellsHowFarItsCheckOfTheWorkspaceGot) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  {
    Headless program(data);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", "correct horse"}}).contains("ok"));
    EXPECT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
    EXPECT_EQ(program.call("security_lock"), ok_null());
    const std::size_t before = program.others.size();
    EXPECT_EQ(program.call("security_unlock", {{"password", "correct horse"}}), ok_null());
    expect_check_progress(unlock_events(program, before));
    // A wrong password is told as an unlock that begins, and nothing more.
    EXPECT_EQ(program.call("security_lock"), ok_null());
    const std::size_t wrong = program.others.size();
    EXPECT_EQ(program.call("security_unlock", {{"password", "wrong horse"}}), error_code("WRONG_SECRET"));
    EXPECT_EQ(unlock_events(program, wrong), (std::vector<J>{J{{"stage", "key"}}}));
  }
  constexpr auto kDelay = std::chrono::milliseconds(1200);
  Headless program(data, {}, TOVREN_HEADLESS_PATH, {"--test-unlock-delay-ms", std::to_string(kDelay.count())});
  ASSERT_TRUE(program.started());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(program.call("security_unlock", {{"password", "wrong horse"}}), error_code("WRONG_SECRET"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kDelay);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = program.others.size();
  started = std::chrono::steady_clock::now();
  J answer = program.call("security_unlock", {{"password", "correct horse"}});
  if (answer.contains("error") && e2e::text_member(answer["error"], "code") == "THROTTLED") {
    wait_back_off(answer);
    program.others.resize(before);
    started = std::chrono::steady_clock::now();
    answer = program.call("security_unlock", {{"password", "correct horse"}});
  }
  EXPECT_EQ(answer, ok_null());
  EXPECT_GE(std::chrono::steady_clock::now() - started, kDelay);
  const std::vector<J> events = unlock_events(program, before);
  expect_check_progress(events);
  // Told as it went: counts between none and all.
  EXPECT_TRUE(std::any_of(events.begin() + 1, events.end(), [](const J& e) {
    return e["done"].get<std::int64_t>() > 0 && e["done"] != e["total"];
  }));
}

// `piece` `times` over.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The longest secret taken is 4,096 bytes of UTF-8: 4,096 Latin letters or
// 2,048 Arabic ones. A longer one is never an argument that does not decode:
// as a new password it breaks the password rule (at creation, at a change,
// as the new password of a recovery unlock), and as a secret to check it is
// a wrong one, told as any wrong password is (the unlock that begins and
// nothing more) and followed by the same back-off, whether it is the
// password with one byte more or far longer; a recovery key typed that long
// is malformed, a wrong secret too.
TEST(SecurityEndToEnd, SecretsPastTheLimitBreakThePasswordRuleOrAreWrong) {
  const std::string arabic_letter = "\xD8\xA8";  // ب
  const std::string at_limit = repeated(arabic_letter, 2048);
  ASSERT_EQ(at_limit.size(), 4096U);
  const std::string one_past = at_limit + "x";
  const std::string latin_past = std::string(4097, 'p');
  const std::string arabic_past = repeated(arabic_letter, 2049);
  const std::string far_past = repeated(arabic_letter, 40000);

  testing::TempDir dir;
  const fs::path data = dir / "data";
  Headless program(data);
  ASSERT_TRUE(program.started());
  for (const std::string* refused : {&latin_past, &arabic_past, &one_past, &far_past}) {
    SCOPED_TRACE(refused->size());
    EXPECT_EQ(program.call("security_create_workspace", {{"password", *refused}}), error_code("PASSWORD_POLICY"));
  }
  EXPECT_EQ(program.call("security_status"), state("uninitialized", false));
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", at_limit}}).contains("ok"));
  program.queue_dialog(dir / "kit.txt");
  ASSERT_EQ(program.call("security_save_recovery_kit"), (J{{"ok", {{"file_name", "kit.txt"}}}}));
  ASSERT_EQ(program.call("security_confirm_recovery_kit"), ok_null());
  const std::string printed_key = file_lines(dir / "kit.txt").at(6);

  // A change: a current password past the limit is wrong, and so is a kit
  // reissue's; a new password past it breaks the rule (the right current
  // one given, which also ends the back-off).
  EXPECT_EQ(program.call("security_change_password",
                         {{"currentPassword", one_past}, {"newPassword", "battery staple"}, {"rotateKey", false}}),
            error_code("WRONG_SECRET"));
  expect_back_off(program, true);
  EXPECT_EQ(program.call("security_reissue_recovery_kit", {{"password", far_past}}), error_code("WRONG_SECRET"));
  expect_back_off(program, true);
  for (const std::string* refused : {&latin_past, &arabic_past}) {
    EXPECT_EQ(program.call("security_change_password",
                           {{"currentPassword", at_limit}, {"newPassword", *refused}, {"rotateKey", false}}),
              error_code("PASSWORD_POLICY"));
  }

  // An unlock: each is refused as a wrong password is, then waits its delay
  // (the right password in between ends the back-off, as it does).
  EXPECT_EQ(program.call("security_lock"), ok_null());
  const std::size_t wrong = program.others.size();
  EXPECT_EQ(program.call("security_unlock", {{"password", "wrong horse"}}), error_code("WRONG_SECRET"));
  const std::vector<J> told_wrong = unlock_events(program, wrong);
  EXPECT_EQ(told_wrong, (std::vector<J>{J{{"stage", "key"}}}));
  expect_back_off(program);
  for (const std::string* refused : {&one_past, &latin_past, &far_past}) {
    SCOPED_TRACE(refused->size());
    const std::size_t before = program.others.size();
    EXPECT_EQ(program.call("security_unlock", {{"password", *refused}}), error_code("WRONG_SECRET"));
    EXPECT_EQ(unlock_events(program, before), told_wrong);
    expect_back_off(program);
    EXPECT_EQ(program.call("security_unlock", {{"password", at_limit}}), ok_null());
    EXPECT_EQ(program.call("security_lock"), ok_null());
  }

  // The recovery key: the right one typed past the limit (its groups and
  // then blanks) is malformed; typed as printed, a new password past the
  // limit breaks the rule, and nothing is changed.
  EXPECT_EQ(program.call("security_unlock_with_recovery_key",
                         {{"recoveryKey", printed_key + std::string(4096, ' ')}, {"newPassword", "new secret"}}),
            error_code("WRONG_SECRET"));
  expect_back_off(program);
  EXPECT_EQ(program.call("security_unlock_with_recovery_key",
                         {{"recoveryKey", printed_key}, {"newPassword", arabic_past}}),
            error_code("PASSWORD_POLICY"));
  EXPECT_EQ(program.call("security_status"), state("locked", true));

  // The password at the limit still opens the workspace.
  EXPECT_EQ(program.call("security_unlock", {{"password", at_limit}}), ok_null());
  EXPECT_EQ(program.call("security_status"), state("unlocked", true));
}

}  // namespace
}  // namespace tovren
