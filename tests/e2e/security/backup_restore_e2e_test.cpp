// tovren-headless driven through backups, restores and deletion as a user
// would go: create a workspace, back it up (a name typed without the
// package's extension gains it), change the password, restore the backup
// over it with the old password, delete it by phrase, restore on first run
// in a fresh folder with the recovery key and a new password, and be refused
// damaged packages and wrong phrases by their codes; every backup, check and
// restore tells the page of each stage as it begins.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::backup_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

using e2e::Headless;
using e2e::error_code;
using e2e::file_lines;
using e2e::ok_null;

// The stages of `operation` the program told of since the last look, in
// order, each as "step/steps stage"; those are then forgotten.
std::vector<std::string> told_stages(Headless& program, std::string_view operation) {
  std::vector<std::string> stages;
  for (auto it = program.others.begin(); it != program.others.end();) {
    if (e2e::text_member(*it, "event") == "backup-progress" && e2e::text_member((*it)["payload"], "operation") == operation) {
      const J& told = (*it)["payload"];
      stages.push_back(std::to_string(told["step"].get<int>()) + "/" + std::to_string(told["steps"].get<int>()) + " " +
                       told["stage"].get<std::string>());
      it = program.others.erase(it);
    } else {
      ++it;
    }
  }
  return stages;
}

using Stages = std::vector<std::string>;

std::string chosen_handle(Headless& program, const fs::path& package) {
  program.queue_dialog(package);
  const J chosen = program.call("backup_choose");
  EXPECT_TRUE(chosen.contains("ok") && chosen["ok"].is_object()) << chosen;
  if (!chosen.contains("ok") || !chosen["ok"].is_object()) return {};
  EXPECT_EQ(chosen["ok"]["file_name"], package.filename().string());
  return chosen["ok"]["handle"].get<std::string>();
}

TEST(BackupEndToEnd, BackUpChangePasswordRestoreDeleteAndRestoreOnFirstRun) {
  testing::TempDir dir;
  const fs::path documents = dir / "documents";
  fs::create_directories(documents);
  const fs::path package = documents / "week.tovrenbak";
  std::string recovery_key;
  {
    Headless program(dir / "data");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.call("security_create_workspace", {{"password", "old password"}}).contains("ok"));
    program.queue_dialog(documents / "kit.txt");
    ASSERT_TRUE(program.call("security_save_recovery_kit").contains("ok"));
    recovery_key = file_lines(documents / "kit.txt").at(6);

    // Back up: a cancelled dialog changes nothing, then a verified package.
    program.queue_dialog(std::nullopt);
    EXPECT_EQ(program.call("backup_create"), ok_null());
    program.queue_dialog(package);
    const J created = program.call("backup_create");
    ASSERT_TRUE(created.contains("ok")) << created;
    EXPECT_EQ(created["ok"]["file_name"], "week.tovrenbak");
    EXPECT_EQ(created["ok"]["size_bytes"].get<std::uintmax_t>(), fs::file_size(package));
    EXPECT_TRUE(created["ok"]["verified"].get<bool>());
    EXPECT_EQ(told_stages(program, "create"), (Stages{"1/5 checking-workspace", "2/5 copying", "3/5 checking-copy",
                                                      "4/5 packaging", "5/5 reading-back"}));
    // An existing file is refused by its own code and kept.
    const auto package_bytes = fs::file_size(package);
    program.queue_dialog(package);
    EXPECT_EQ(program.call("backup_create"), error_code("BACKUP_DESTINATION_EXISTS"));
    EXPECT_EQ(told_stages(program, "create"), Stages{});
    EXPECT_EQ(fs::file_size(package), package_bytes);
    // A name typed without the extension: the package is written under the
    // name with it, and the reply names that file; typed again, the file
    // with the extension is there, and it is kept.
    program.queue_dialog(documents / "monday");
    const J bare = program.call("backup_create");
    ASSERT_TRUE(bare.contains("ok")) << bare;
    EXPECT_EQ(bare["ok"]["file_name"], "monday.tovrenbak");
    EXPECT_EQ(bare["ok"]["size_bytes"].get<std::uintmax_t>(), fs::file_size(documents / "monday.tovrenbak"));
    EXPECT_FALSE(fs::exists(documents / "monday"));
    EXPECT_EQ(told_stages(program, "create").size(), 5u);
    const auto monday_bytes = fs::file_size(documents / "monday.tovrenbak");
    program.queue_dialog(documents / "monday");
    EXPECT_EQ(program.call("backup_create"), error_code("BACKUP_DESTINATION_EXISTS"));
    EXPECT_EQ(told_stages(program, "create"), Stages{});
    EXPECT_EQ(fs::file_size(documents / "monday.tovrenbak"), monday_bytes);

    // Damaged packages and files that are no backup are refused by their
    // code, naming the refused file, and get no handle.
    const std::string bytes = tovren::testing::whole_file_text(package);
    std::ofstream(documents / "cut.tovrenbak", std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size() / 2));
    std::ofstream(documents / "كشف آذار.xlsx", std::ios::binary) << "not a backup at all";
    for (const char* name : {"cut.tovrenbak", "كشف آذار.xlsx"}) {
      program.queue_dialog(documents / name);
      EXPECT_EQ(program.call("backup_choose"), (J{{"error", {{"code", "BACKUP_INVALID"}, {"file_name", name}}}})) << name;
    }

    ASSERT_TRUE(program
                    .call("security_change_password",
                          {{"currentPassword", "old password"}, {"newPassword", "new password"}, {"rotateKey", false}})
                    .contains("ok"));

    // The package opens with the password of its time, not the current one.
    const std::string handle = chosen_handle(program, package);
    EXPECT_EQ(program.call("backup_verify", {{"handle", handle}, {"kind", "password"}, {"secret", "new password"}}),
              error_code("WRONG_SECRET"));
    EXPECT_EQ(told_stages(program, "verify"), (Stages{"1/4 reading-package", "2/4 opening"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const J verified =
        program.call("backup_verify", {{"handle", handle}, {"kind", "password"}, {"secret", "old password"}});
    ASSERT_TRUE(verified.contains("ok")) << verified;
    EXPECT_EQ(told_stages(program, "verify"),
              (Stages{"1/4 reading-package", "2/4 opening", "3/4 checking-package", "4/4 checking-again"}));

    // Restore over the open workspace with the old password.
    const J restored = program.call("backup_restore_current",
                                    {{"handle", handle}, {"kind", "password"}, {"secret", "old password"}});
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_EQ(restored["ok"]["transactions"], verified["ok"]["transactions"]);
    EXPECT_EQ(restored["ok"]["password_from"], "backup");
    EXPECT_EQ(told_stages(program, "restore"),
              (Stages{"1/7 reading-package", "2/7 opening", "3/7 checking-package", "4/7 safety-backup", "5/7 staging",
                      "6/7 replacing", "7/7 opening-restored"}));
    // The safety backup's own stages are not told as a backup's.
    EXPECT_EQ(told_stages(program, "create"), Stages{});
    const std::string safety = restored["ok"]["safety_backup_file_name"].get<std::string>();
    EXPECT_TRUE(fs::exists(dir / "data" / "Tovren" / "Tovren Safety Backups" / safety));
    EXPECT_EQ(program.call("security_status")["ok"]["workspace"], "unlocked");
    EXPECT_EQ(program.call("security_lock"), ok_null());
    EXPECT_EQ(program.call("security_unlock", {{"password", "new password"}}), error_code("WRONG_SECRET"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(program.call("security_unlock", {{"password", "old password"}}), ok_null());

    // Delete by password and phrase: the phrase is checked first. The
    // unlock's automatic re-evaluation reads the rule state under a shared
    // hold, which keeps the deletion busy until the read is done.
    J preview = program.call("workspace_delete_preview");
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         preview == error_code("BUSY") && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      preview = program.call("workspace_delete_preview");
    }
    ASSERT_TRUE(preview.contains("ok")) << preview;
    EXPECT_EQ(program.call("workspace_delete", {{"password", "wrong"}, {"phrase", "delete workspace"}}),
              error_code("PHRASE_MISMATCH"));
    EXPECT_EQ(program.call("workspace_delete", {{"password", "old password"}, {"phrase", "  DELETE WORKSPACE "}}),
              ok_null());
    EXPECT_EQ(program.call("security_status")["ok"]["workspace"], "uninitialized");
    EXPECT_EQ(program.call("backup_verify", {{"handle", handle}, {"kind", "password"}, {"secret", "old password"}}),
              error_code("BACKUP_INVALID"));
    EXPECT_FALSE(fs::exists(dir / "data" / "Tovren" / "workspace" / "workspace.db"));
  }
  {
    // First run in a fresh folder: restore with the recovery key and a new
    // password.
    Headless program(dir / "fresh");
    ASSERT_TRUE(program.started());
    const std::string handle = chosen_handle(program, package);
    // The gateway refuses the recovery-key kind without a new password, and
    // the command a new password shorter than six characters or longer than
    // 4,096 bytes.
    EXPECT_EQ(program.call("backup_restore_current",
                           {{"handle", handle}, {"kind", "recovery_key"}, {"secret", recovery_key}}),
              error_code("INTERNAL"));
    for (const std::string& refused : {std::string("five5"), std::string(4097, 'p')}) {
      EXPECT_EQ(program.call("backup_restore_current", {{"handle", handle},
                                                        {"kind", "recovery_key"},
                                                        {"secret", recovery_key},
                                                        {"newPassword", refused}}),
                error_code("PASSWORD_POLICY"))
          << refused.size();
    }
    (void)told_stages(program, "restore");
    const J restored = program.call(
        "backup_restore_current",
        {{"handle", handle}, {"kind", "recovery_key"}, {"secret", recovery_key}, {"newPassword", "fresh secret"}});
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_TRUE(restored["ok"]["safety_backup_file_name"].is_null());
    EXPECT_EQ(restored["ok"]["password_from"], "new");
    EXPECT_EQ(told_stages(program, "restore"), (Stages{"1/6 reading-package", "2/6 opening", "3/6 checking-package",
                                                       "4/6 staging", "5/6 replacing", "6/6 opening-restored"}));
    EXPECT_EQ(program.call("security_lock"), ok_null());
    EXPECT_EQ(program.call("security_unlock", {{"password", "fresh secret"}}), ok_null());
  }
  {
    // A workspace nobody can open: deleted by phrase alone while locked.
    Headless program(dir / "fresh");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.call("workspace_delete_forgotten", {{"phrase", "DELETE  WORKSPACE"}}),
              error_code("PHRASE_MISMATCH"));
    EXPECT_EQ(program.call("workspace_delete_forgotten", {{"phrase", "DELETE WORKSPACE"}}), ok_null());
    EXPECT_EQ(program.call("workspace_delete_forgotten", {{"phrase", "DELETE WORKSPACE"}}), error_code("WRONG_STATE"));
  }
}

// A destination the file system cannot take is refused before any work,
// saying why, as the export refuses the same names: a name too long (250
// bytes typed, 260 with the extension), a path too long, a name with a NUL
// (only a scripted dialog answers one). Nothing is written; a name of 255
// bytes is backed up. A package whose chosen path holds a NUL is no file
// path: it cannot be chosen, even where the path before the NUL names one.
TEST(BackupEndToEnd, DestinationsTheFileSystemCannotTakeAreRefusedSayingWhy) {
  testing::TempDir dir;
  const fs::path documents = dir / "documents";
  fs::create_directories(documents);
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", "old password"}}).contains("ok"));
  const auto unsupported = [](std::string_view detail) {
    return J{{"error", {{"code", "BACKUP_DESTINATION_UNSUPPORTED"}, {"detail", detail}}}};
  };
  fs::path deep = documents;
  while (deep.native().size() < 4096) deep /= std::string(200, 'd');
  const struct {
    const char* what;
    fs::path answer;
    const char* detail;
  } refused[] = {
      {"a name of 250 bytes", documents / std::string(250, 'n'), "name_too_long"},
      {"a name of 256 bytes with the extension", documents / (std::string(246, 'n') + ".tovrenbak"), "name_too_long"},
      {"a path of 4096 bytes", deep / "x.tovrenbak", "path_too_long"},
      {"a name with a NUL", documents / std::string("a\0b.tovrenbak", 13), "name_not_text"},
      {"a folder with a NUL", documents / std::string("in\0side", 7) / "x.tovrenbak", "name_not_text"},
  };
  for (const auto& c : refused) {
    program.queue_dialog(c.answer);
    EXPECT_EQ(program.call("backup_create"), unsupported(c.detail)) << c.what;
    EXPECT_EQ(told_stages(program, "create"), Stages{}) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(documents));

  const std::string longest = std::string(245, 'n') + ".tovrenbak";
  program.queue_dialog(documents / longest);
  const J created = program.call("backup_create");
  ASSERT_TRUE(created.contains("ok")) << created;
  EXPECT_EQ(created["ok"]["file_name"], longest);
  EXPECT_TRUE(fs::is_regular_file(documents / longest));

  program.queue_dialog(documents / (longest + std::string("\0.old", 5)));
  EXPECT_EQ(program.call("backup_choose"), error_code("BACKUP_INVALID"));
  EXPECT_EQ(chosen_handle(program, documents / longest).size(), 32U);
}

}  // namespace
}  // namespace tovren::backup_e2e
