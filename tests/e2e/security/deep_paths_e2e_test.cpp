// tovren-headless with its application-data folder and its backups in
// folders whose paths run long, nested Arabic folder names (two bytes a
// letter) as a user's documents may be: at every depth whose paths fit, a
// workspace is created, takes a statement and a contact file, changes its
// password with a new encryption key, is backed up into a folder of 1,000
// bytes, verified, restored in place, locked and unlocked, and restored on a
// first run in as deep a folder. A folder too deep for the paths a workspace
// makes below it is refused by its own code and detail before anything is
// made there, at creation and at a first-run restore; so is a backup folder
// too deep for the package's making, one byte past the deepest that works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "confirm_workbooks.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::deep_paths_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using commands::test::contact_cards_file;
using commands::test::statement_workbook;
using commands::test::write_input_file;
using e2e::ok_null;

constexpr const char* kFirstPassword = "كلمة سر أولى";
constexpr const char* kSecondPassword = "كلمة سر ثانية";
constexpr std::uint32_t kStatementRecords = 40;
// The deepest application-data folder whose workspace paths fit: its
// product folder "/Tovren" and, below that, the deepest path the program
// makes (185 bytes: a recovered write's record being written in the anchor
// folder of a restored workspace) stay below the kernel's 4,096 bytes.
constexpr std::size_t kDeepestAppData = 4095 - 7 - 185;
// The deepest folder a backup is written into: the package's read-back
// folder inside its own private folder there, and a journal in it (117
// bytes), stay below 4,096 bytes.
constexpr std::size_t kDeepestBackupFolder = 4095 - 117;

// A new folder below `base` whose path is exactly `bytes` long, made of
// nested Arabic names of at most 250 bytes each (a Latin letter evens an odd
// length out).
fs::path deep_folder(const fs::path& base, std::size_t bytes) {
  static constexpr std::string_view kLetter = "ع";
  fs::path folder = base;
  EXPECT_LT(folder.native().size() + 1, bytes);
  while (folder.native().size() + 1 < bytes) {
    const std::size_t left = bytes - folder.native().size() - 1;
    const std::size_t length = left > 250 ? std::min<std::size_t>(250, left - 2) : left;
    std::string name;
    while (name.size() + kLetter.size() <= length) name += kLetter;
    if (name.size() < length) name += 'a';
    folder /= name;
  }
  fs::create_directories(folder);
  EXPECT_EQ(folder.native().size(), bytes);
  return folder;
}

J refused(std::string_view code) { return J{{"error", {{"code", code}, {"detail", "path_too_long"}}}}; }

// Chooses `file`, waits for its preview, acknowledges what it asks for,
// confirms it with `confirm` and closes the attempt.
void import_file(Headless& program, const fs::path& file, const std::string& kind, const std::string& confirm) {
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", kind}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const J attempt{{"attemptHandle", started["ok"]["attempt_handle"]}};
  J status;
  for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
    status = program.call("import_status", attempt);
    if (!status.contains("ok") || status["ok"]["state"] != "processing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status["ok"]["state"], "preview") << status;
  J handles = attempt;
  handles["previewHandle"] = status["ok"]["preview_handle"];
  const J acks = program.call("import_ack_state", handles);
  ASSERT_TRUE(acks.contains("ok")) << acks;
  for (const J& code : acks["ok"]["required"]) {
    J ack = handles;
    ack["code"] = code;
    ASSERT_TRUE(program.call("import_acknowledge", ack).contains("ok"));
  }
  const J committed = program.call(confirm, handles);
  ASSERT_TRUE(committed.contains("ok")) << committed;
  ASSERT_EQ(program.call("import_status", attempt)["ok"]["state"], "committed");
  EXPECT_EQ(program.call("import_close_attempt", attempt), ok_null());
}

std::string chosen_handle(Headless& program, const fs::path& package) {
  program.queue_dialog(package);
  const J chosen = program.call("backup_choose");
  EXPECT_TRUE(chosen.contains("ok")) << chosen;
  return chosen.contains("ok") ? chosen["ok"]["handle"].get<std::string>() : std::string();
}

// Calls `command` until it answers other than BUSY (the unlock's automatic
// re-evaluation holds the workspace for a moment), for up to 30 s.
J call_when_free(Headless& program, const std::string& command, const J& args) {
  J answer = program.call(command, args);
  for (const auto until = Clock::now() + std::chrono::seconds(30);
       answer == e2e::error_code("BUSY") && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = program.call(command, args);
  }
  return answer;
}

TEST(DeepPathsEndToEnd, AWorkspaceAndItsBackupsWorkAtEveryDepthWhosePathsFit) {
  const struct {
    std::size_t app_data;
    std::size_t backups;
  } depths[] = {{600, 1000}, {2000, 1000}, {kDeepestAppData, kDeepestBackupFolder}};
  for (const auto& depth : depths) {
    SCOPED_TRACE("application data at " + std::to_string(depth.app_data) + " bytes, backups at " +
                 std::to_string(depth.backups));
    testing::TempDir dir;
    const fs::path data = deep_folder(dir / "data", depth.app_data);
    const fs::path backups = deep_folder(dir / "backups", depth.backups);
    const fs::path package = backups / "نسخة.tovrenbak";
    {
      Headless program(data);
      ASSERT_TRUE(program.started());
      const J created = program.call("security_create_workspace", {{"password", kFirstPassword}});
      ASSERT_TRUE(created.contains("ok")) << created;
      import_file(program, write_input_file(dir / "statement.xlsx", statement_workbook(kStatementRecords, false)),
                  "transactions", "import_confirm");
      import_file(program, write_input_file(dir / "contacts.vcf", contact_cards_file(25)), "contacts",
                  "import_contacts_confirm");

      // A new password with a new encryption key: the database is copied
      // under the new key beside the workspace and takes its place.
      const J changed = call_when_free(
          program, "security_change_password",
          {{"currentPassword", kFirstPassword}, {"newPassword", kSecondPassword}, {"rotateKey", true}});
      ASSERT_TRUE(changed.contains("ok")) << changed;

      program.queue_dialog(backups / "نسخة");
      const J backed_up = program.call("backup_create");
      ASSERT_TRUE(backed_up.contains("ok")) << backed_up;
      EXPECT_TRUE(backed_up["ok"]["verified"].get<bool>());
      EXPECT_EQ(backed_up["ok"]["size_bytes"].get<std::uintmax_t>(), fs::file_size(package));

      const std::string handle = chosen_handle(program, package);
      const J verified =
          program.call("backup_verify", {{"handle", handle}, {"kind", "password"}, {"secret", kSecondPassword}});
      ASSERT_TRUE(verified.contains("ok")) << verified;
      EXPECT_EQ(verified["ok"]["transactions"], kStatementRecords);
      EXPECT_EQ(verified["ok"]["contacts"], 25);
      EXPECT_EQ(verified["ok"]["imports"], 2);

      const J restored = call_when_free(program, "backup_restore_current",
                                        {{"handle", handle}, {"kind", "password"}, {"secret", kSecondPassword}});
      ASSERT_TRUE(restored.contains("ok")) << restored;
      EXPECT_EQ(restored["ok"]["transactions"], kStatementRecords);
      EXPECT_TRUE(fs::is_regular_file(data / "Tovren" / "Tovren Safety Backups" /
                                      restored["ok"]["safety_backup_file_name"].get<std::string>()));
      EXPECT_EQ(program.call("security_lock"), ok_null());
      EXPECT_EQ(program.call("security_unlock", {{"password", kSecondPassword}}), ok_null());
      EXPECT_EQ(program.call("security_status")["ok"]["workspace"], "unlocked");
    }
    {
      // Restored on a first run, as on a new machine whose folder is as deep.
      const fs::path fresh = deep_folder(dir / "fresh", depth.app_data);
      Headless program(fresh);
      ASSERT_TRUE(program.started());
      const std::string handle = chosen_handle(program, package);
      const J restored = program.call("backup_restore_current",
                                      {{"handle", handle}, {"kind", "password"}, {"secret", kSecondPassword}});
      ASSERT_TRUE(restored.contains("ok")) << restored;
      EXPECT_EQ(restored["ok"]["contacts"], 25);
      EXPECT_EQ(program.call("security_lock"), ok_null());
      EXPECT_EQ(program.call("security_unlock", {{"password", kSecondPassword}}), ok_null());
    }
  }
}

// One byte past the deepest folder that fits, and near the kernel's bound:
// creation and a first-run restore are refused by their own code and detail,
// and leave no workspace folder; the first-run screen's status stays. A
// backup one byte past its deepest folder is refused too, and writes nothing.
TEST(DeepPathsEndToEnd, FoldersTooDeepAreRefusedByTheirOwnCodeBeforeAnyWork) {
  testing::TempDir dir;
  const fs::path backups = deep_folder(dir / "backups", 1000);
  const fs::path package = backups / "نسخة.tovrenbak";
  {
    Headless program(dir / "data");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", kFirstPassword}}).contains("ok"));
    const fs::path too_deep = deep_folder(dir / "documents", kDeepestBackupFolder + 1);
    program.queue_dialog(too_deep / "نسخة");
    EXPECT_EQ(program.call("backup_create"), refused("BACKUP_DESTINATION_UNSUPPORTED"));
    EXPECT_TRUE(fs::is_empty(too_deep));
    program.queue_dialog(backups / "نسخة");
    ASSERT_TRUE(program.call("backup_create").contains("ok"));
  }
  for (const std::size_t depth : {kDeepestAppData + 1, std::size_t{3950}, std::size_t{4000}}) {
    SCOPED_TRACE("application data at " + std::to_string(depth) + " bytes");
    const fs::path data = deep_folder(dir / ("deep-" + std::to_string(depth)), depth);
    Headless program(data);
    ASSERT_TRUE(program.started());
    const J uninitialized = {{"ok", {{"workspace", "uninitialized"}, {"recovery_kit_confirmed", false}}}};
    EXPECT_EQ(program.call("security_status"), uninitialized);
    EXPECT_EQ(program.call("security_create_workspace", {{"password", kFirstPassword}}),
              refused("WORKSPACE_PATH_UNSUPPORTED"));
    const std::string handle = chosen_handle(program, package);
    EXPECT_EQ(program.call("backup_restore_current", {{"handle", handle}, {"kind", "password"}, {"secret", kFirstPassword}}),
              refused("WORKSPACE_PATH_UNSUPPORTED"));
    EXPECT_FALSE(fs::exists(data / "Tovren" / "workspace"));
    EXPECT_FALSE(fs::exists(data / "Tovren" / "anchors"));
    EXPECT_EQ(program.call("security_status"), uninitialized);
  }
}

// Deeper still, the program's own lock in the product folder (95 bytes below
// the application-data folder) would not fit from 4,001 bytes on: the
// program stops at start-up with its start-up message and makes nothing,
// instead of starting and answering BUSY to every command.
TEST(DeepPathsEndToEnd, AFolderTooDeepForTheProgramsLockStopsItAtStartUp) {
  testing::TempDir dir;
  for (const std::size_t depth : {std::size_t{4001}, std::size_t{4030}, std::size_t{4058}, std::size_t{4059}}) {
    SCOPED_TRACE("application data at " + std::to_string(depth) + " bytes");
    const fs::path data = deep_folder(dir / ("deep-" + std::to_string(depth)), depth);
    const fs::path errors = dir / ("errors-" + std::to_string(depth) + ".txt");
    // The program's standard error goes to a file, through a shell.
    Headless program(data, {}, "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", TOVREN_HEADLESS_PATH, errors.string()});
    ASSERT_TRUE(program.started());
    EXPECT_FALSE(program.call("security_status").contains("ok"));
    EXPECT_EQ(program.end_input_and_wait(), 1);
    EXPECT_EQ(e2e::file_lines(errors), (std::vector<std::string>{
                                           "Tovren could not start.",
                                           "The workspace folder in the local application-data folder could not be "
                                           "prepared.",
                                       }));
    EXPECT_FALSE(fs::exists(data / "Tovren"));
  }
}

}  // namespace
}  // namespace tovren::deep_paths_e2e
