// tovren-headless run as a user who is not root ("nobody" when the test runs
// as root), on folders with the modes and owners Linux lets a user, a copy
// or an archive tool leave:
// - a product folder the user cannot write to (read-only by its owner, with
//   or without a workspace in it), one another user owns (an empty one, as a
//   first run with sudo leaves it) or one others may write to stops the
//   program at start-up with its message naming the folder and what to do,
//   and leaves the folder as it was;
// - folders a copy left readable by others (the anchors, the workspace's
//   anchor folder, staging, a whole tree at 0755 with its files at 0644) are
//   made owner-only and the workspace opens with its password;
// - a folder that others may write to, or another user's (or that holds
//   another user's file), is refused by a code whose detail names it, and
//   left as it was; once it is put right the workspace opens;
// - a lock that cannot be made (the product folder made read-only while the
//   program runs) is answered as the failure it is, never as BUSY.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_user.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::folder_modes_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;
using tovren::testing::ChildUser;

constexpr const char* kPassword = "كلمة سر المجلدات";

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::all);
}

void set_mode(const fs::path& path, unsigned mode) {
  ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
}

// Gives `path` to the test's own user (root), as another user's.
void give_to_another_user(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), ::geteuid(), ::getegid()), 0) << path;
}

J refused(std::string_view detail, const fs::path& folder) {
  return J{{"error", {{"code", "ANCHOR_ROOT_UNPROTECTED"}, {"detail", detail}, {"folder", folder.string()}}}};
}

J state(std::string_view workspace) {
  return J{{"ok", {{"workspace", workspace}, {"recovery_kit_confirmed", false}}}};
}

// The folders and files of one copied workspace.
struct Tree {
  fs::path data;     // the application-data folder
  fs::path product;  // data/Tovren
  fs::path workspace;
  fs::path anchors;
  fs::path anchor_folder;  // anchors/<workspace id>
  fs::path staging;
};

// Every folder below `product` is 0700 and every file 0600.
void expect_owner_only_below(const fs::path& product) {
  for (const auto& entry : fs::recursive_directory_iterator(product)) {
    if (entry.is_symlink()) continue;
    EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
}

struct StartUpCase;
struct RefusalCase;

class FolderModes : public ::testing::Test {
 protected:
  // One workspace, made by the child once, copied into every case.
  static void SetUpTestSuite() {
    scratch_ = new tovren::testing::TempDir();
    tovren::testing::let_child_pass(scratch_->path());
    made_ = new_folder_for_child(scratch_->path() / "made");
    Headless program(made_, {}, TOVREN_HEADLESS_PATH, {}, child());
    ASSERT_TRUE(program.started());
    const J created = program.call("security_create_workspace", {{"password", kPassword}});
    ASSERT_TRUE(created.contains("ok")) << created;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static ChildUser child() { return tovren::testing::unprivileged_child_user(); }

  // A new folder in the scratch folder, the child's, mode 0755 (a user's own
  // data folder).
  static fs::path new_folder_for_child(const fs::path& folder) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    tovren::testing::give_tree_to(folder, child());
    return folder;
  }

  // The application-data folder "data" of a new case folder, both the
  // child's (the case folder takes what the program writes beside it).
  static fs::path new_case_data() {
    const fs::path folder = new_folder_for_child(scratch_->path() / ("case-" + std::to_string(++cases_)));
    return new_folder_for_child(folder / "data");
  }

  // A copy of the made workspace's product folder, as the program left it,
  // in a new application-data folder; all of it the child's.
  Tree copied_workspace() {
    Tree tree;
    tree.data = new_case_data();
    tree.product = tree.data / "Tovren";
    fs::copy(made_ / "Tovren", tree.product, fs::copy_options::recursive);
    tovren::testing::give_tree_to(tree.product, child());
    tree.workspace = tree.product / "workspace";
    tree.anchors = tree.product / "anchors";
    tree.staging = tree.product / "staging";
    for (const auto& entry : fs::directory_iterator(tree.anchors)) tree.anchor_folder = entry.path();
    EXPECT_FALSE(tree.anchor_folder.empty());
    EXPECT_TRUE(fs::is_directory(tree.staging));
    return tree;
  }

  // A new application-data folder with nothing in it, the child's.
  fs::path empty_data() { return new_case_data(); }

  std::unique_ptr<Headless> start(const fs::path& data) {
    return std::make_unique<Headless>(data, std::vector<std::string>{}, TOVREN_HEADLESS_PATH,
                                      std::vector<std::string>{}, child());
  }

  // Starts the program with its standard error in a file beside `data`
  // (through a shell run as the child) and answers its exit status and the
  // lines it wrote there.
  std::pair<std::optional<int>, std::vector<std::string>> start_and_read_errors(const fs::path& data) {
    const fs::path errors = data.parent_path() / "errors.txt";
    Headless program(data, {}, "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", TOVREN_HEADLESS_PATH, errors.string()},
                     child());
    EXPECT_TRUE(program.started());
    const std::optional<int> status = program.end_input_and_wait();
    return {status, e2e::file_lines(errors)};
  }

  // Runs one case of the tables below.
  void expect_start_up_refused(const StartUpCase& c);
  void expect_unlock_refused(const RefusalCase& c);

  static tovren::testing::TempDir* scratch_;
  static fs::path made_;
  static int cases_;  // numbers the cases' folders across the suite
};

tovren::testing::TempDir* FolderModes::scratch_ = nullptr;
fs::path FolderModes::made_;
int FolderModes::cases_ = 0;

// What start-up says of a product folder that cannot serve.
std::vector<std::string> cannot_write(const fs::path& p) {
  return {
      "Tovren could not start.",
      "Tovren cannot write to the folder where it keeps its data, \"" + p.string() + "\".",
      "Give your user write access to that folder (for example: chmod 700 '" + p.string() +
          "'), then start Tovren again.",
  };
}
std::vector<std::string> another_users(const fs::path& p) {
  return {
      "Tovren could not start.",
      "The folder where Tovren keeps its data, \"" + p.string() + "\", belongs to another user.",
      "Give that folder and everything in it to your user (for example: sudo chown -R \"$USER\" '" + p.string() +
          "'), then start Tovren again.",
  };
}
std::vector<std::string> writable_by_others(const fs::path& p) {
  return {
      "Tovren could not start.",
      "Other users can write to the folder where Tovren keeps its data, \"" + p.string() + "\".",
      "Take their write access away (for example: chmod -R go-w '" + p.string() + "'), then start Tovren again.",
  };
}

struct StartUpCase {
  const char* what;
  bool with_workspace;
  unsigned mode;
  bool another_users;
  std::vector<std::string> (*lines)(const fs::path&);
};

void FolderModes::expect_start_up_refused(const StartUpCase& c) {
  SCOPED_TRACE(c.what);
  fs::path data;
  fs::path product;
  if (c.with_workspace) {
    const Tree tree = copied_workspace();
    data = tree.data;
    product = tree.product;
  } else {
    data = empty_data();
    product = data / "Tovren";
    fs::create_directory(product);
    tovren::testing::give_tree_to(product, child());
  }
  set_mode(product, c.mode);
  if (c.another_users) give_to_another_user(product);
  std::vector<fs::path> before;
  for (const auto& entry : fs::directory_iterator(product)) before.push_back(entry.path());

  const auto [status, lines] = start_and_read_errors(data);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, c.lines(product));
  // The folder is as it was: nothing made in it, its mode kept.
  EXPECT_EQ(mode_of(product), c.mode);
  std::vector<fs::path> after;
  for (const auto& entry : fs::directory_iterator(product)) after.push_back(entry.path());
  EXPECT_EQ(after, before);

  // Put right as the message says, the program starts.
  tovren::testing::give_tree_to(product, child());
  set_mode(product, 0700);
  const std::unique_ptr<Headless> program = start(data);
  EXPECT_EQ(program->call("security_status"), state(c.with_workspace ? "locked" : "uninitialized"));
  if (c.with_workspace) {
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
  }
}

TEST_F(FolderModes, AProductFolderTheUserCannotWriteToOrOthersMayStopsTheProgramAtStartUpNamingIt) {
  const StartUpCase cases[] = {
      {"read-only by its owner, with its workspace", true, 0555, false, cannot_write},
      {"read-only by its owner, empty", false, 0555, false, cannot_write},
      {"its group may write to it", true, 0775, false, writable_by_others},
      {"everyone may write to it", false, 0777, false, writable_by_others},
  };
  for (const StartUpCase& c : cases) expect_start_up_refused(c);
}

TEST_F(FolderModes, AnotherUsersProductFolderStopsTheProgramAtStartUpNamingIt) {
  if (!tovren::testing::another_user_possible()) GTEST_SKIP() << "only a test run as root can make another user's folder";
  const StartUpCase cases[] = {
      {"another user's, empty (a first run with sudo)", false, 0755, true, another_users},
      {"another user's, with a workspace", true, 0700, true, another_users},
  };
  for (const StartUpCase& c : cases) expect_start_up_refused(c);
}

TEST_F(FolderModes, FoldersACopyLeftReadableByOthersAreMadeOwnerOnlyAndTheWorkspaceOpens) {
  const struct Case {
    const char* what;
    std::function<void(const Tree&)> loosen;
  } cases[] = {
      {"anchors at 0755", [](const Tree& t) { set_mode(t.anchors, 0755); }},
      {"anchors at 0750", [](const Tree& t) { set_mode(t.anchors, 0750); }},
      {"the workspace's anchor folder at 0755", [](const Tree& t) { set_mode(t.anchor_folder, 0755); }},
      {"staging at 0755", [](const Tree& t) { set_mode(t.staging, 0755); }},
      {"the workspace folder at 0755", [](const Tree& t) { set_mode(t.workspace, 0755); }},
      {"a whole tree at 0755, its files at 0644 (cp -r, an archive tool)",
       [](const Tree& t) {
         set_mode(t.product, 0755);
         for (const auto& entry : fs::recursive_directory_iterator(t.product)) {
           set_mode(entry.path(), entry.is_directory() ? 0755 : 0644);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    c.loosen(tree);
    const std::unique_ptr<Headless> program = start(tree.data);
    EXPECT_EQ(program->call("security_status"), state("locked"));
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    EXPECT_EQ(program->call("security_status"), state("unlocked"));
    EXPECT_EQ(mode_of(tree.product), 0700u);
    expect_owner_only_below(tree.product);
  }
}

struct RefusalCase {
  const char* what;
  fs::path Tree::*folder;  // the folder changed and named
  unsigned mode;
  const char* detail;
  bool another_users = false;
  bool a_file_in_it = false;  // another user's key metadata in the folder, not the folder
};

void FolderModes::expect_unlock_refused(const RefusalCase& c) {
  SCOPED_TRACE(c.what);
  const Tree tree = copied_workspace();
  const fs::path folder = tree.*c.folder;
  set_mode(folder, c.mode);
  const fs::path owned = c.a_file_in_it ? folder / "workspace.keymeta" : folder;
  if (c.another_users) give_to_another_user(owned);
  {
    const std::unique_ptr<Headless> program = start(tree.data);
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), refused(c.detail, folder));
    // (Another user's key metadata cannot even be read to tell the state.)
    if (!c.a_file_in_it) {
      EXPECT_EQ(program->call("security_status"), state("locked"));
    }
  }
  EXPECT_EQ(mode_of(folder), c.mode);
  // Put right, the same workspace opens.
  tovren::testing::give_tree_to(owned, child());
  set_mode(folder, 0700);
  const std::unique_ptr<Headless> program = start(tree.data);
  EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
}

TEST_F(FolderModes, AFolderOthersMayWriteToIsRefusedByNameAndLeftAsItWas) {
  const RefusalCase cases[] = {
      {"anchors its group may write to", &Tree::anchors, 0775, "writable_by_others"},
      {"anchors everyone may write to", &Tree::anchors, 0777, "writable_by_others"},
      {"the workspace's anchor folder everyone may write to", &Tree::anchor_folder, 0777, "writable_by_others"},
      {"staging everyone may write to", &Tree::staging, 0777, "writable_by_others"},
      {"the workspace folder its group may write to", &Tree::workspace, 0770, "writable_by_others"},
  };
  for (const RefusalCase& c : cases) expect_unlock_refused(c);
}

TEST_F(FolderModes, AnotherUsersFolderOrFileIsRefusedByNameAndLeftAsItWas) {
  if (!tovren::testing::another_user_possible()) GTEST_SKIP() << "only a test run as root can make another user's folder";
  const RefusalCase cases[] = {
      {"another user's anchor folder", &Tree::anchor_folder, 0700, "owned_by_another_user", true},
      {"another user's staging folder", &Tree::staging, 0755, "owned_by_another_user", true},
      {"another user's key metadata in the workspace folder", &Tree::workspace, 0700, "owned_by_another_user", true,
       true},
  };
  for (const RefusalCase& c : cases) expect_unlock_refused(c);
}

TEST_F(FolderModes, AFirstRunOverAStagingFolderOthersMayWriteToIsRefusedByNameAndMakesNoWorkspace) {
  const fs::path data = empty_data();
  const fs::path product = data / "Tovren";
  fs::create_directories(product / "staging");
  tovren::testing::give_tree_to(product, child());
  set_mode(product, 0700);
  set_mode(product / "staging", 0777);
  {
    const std::unique_ptr<Headless> program = start(data);
    EXPECT_EQ(program->call("security_status"), state("uninitialized"));
    EXPECT_EQ(program->call("security_create_workspace", {{"password", kPassword}}),
              refused("writable_by_others", product / "staging"));
    EXPECT_EQ(program->call("security_status"), state("uninitialized"));
  }
  EXPECT_FALSE(fs::exists(product / "workspace"));
  EXPECT_FALSE(fs::exists(product / "anchors"));
  set_mode(product / "staging", 0755);
  const std::unique_ptr<Headless> program = start(data);
  EXPECT_TRUE(program->call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  expect_owner_only_below(product);
}

// The lifecycle lock is made in the product folder: made read-only while the
// program runs, the lock cannot be made there, which no wait changes.
TEST_F(FolderModes, ALockThatCannotBeMadeIsAnsweredAsItsFailureNeverAsBusy) {
  const Tree tree = copied_workspace();
  const std::unique_ptr<Headless> program = start(tree.data);
  EXPECT_EQ(program->call("security_status"), state("locked"));
  set_mode(tree.product, 0555);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(program->call("security_status"), e2e::error_code("INTERNAL"));
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), e2e::error_code("INTERNAL"));
  }
  set_mode(tree.product, 0700);
  EXPECT_EQ(program->call("security_status"), state("locked"));
  EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
}

}  // namespace
}  // namespace tovren::folder_modes_e2e
