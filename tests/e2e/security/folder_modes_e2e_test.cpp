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
// - a folder that cannot be made (in a data folder the user may not write to,
//   or another user's), or a file or a link where the product folder or its
//   workspace folder belongs, stops the program at start-up naming it, and
//   the command the message gives puts it right;
// - another user's workspace folder, database or key metadata is named when
//   the state is read and when a workspace is made, not told as unreadable;
// - a link or a name of the wrong kind (a folder or a named pipe where a
//   file belongs) where a folder or file of the program's own belongs, the
//   database, its key metadata, its instance lock and its anchor among them,
//   is refused by a code that names it, when the state is read too where the
//   state is read from it, without waiting on a pipe, and the command that
//   replaces it puts it right; so is a «Tovren Safety Backups» that is a link
//   or no folder, at a restore over the open workspace;
// - the workspace folder, database or key metadata made unreadable by their
//   owner is made the user's own again when the state is read, and a
//   workspace folder swapped for a link while the program runs is named;
// - a data folder reached through a link, or named with "." and "..", is
//   used as the folder it leads to, and a relative LOCALAPPDATA is named at
//   start-up with nothing made;
// - a product folder changed while the program runs (made read-only, or
//   writable by others) is named when the state is read and at the unlock,
//   as at start-up, and left as it was (never BUSY, never INTERNAL);
// - a workspace folder or its anchor folder made read-only or unreadable
//   during a session, or its database made unreadable, refuses an import as
//   rolled back, not as of unknown outcome, and once put right the same
//   import commits in the same session;
// - a workspace folder or its anchor folder made read-only while the
//   workspace is open is made owner-only again by a password change, a new
//   recovery kit and its confirmation, which go on; one others may write to,
//   or another user's, is refused by a code that names it;
// - a staging folder changed while the workspace is open is made owner-only
//   again by the next import (read-only or unreadable by its owner), or
//   named by the import's failure (writable by others, another user's, a
//   link or a file in its place, its clean-up lock a link), never blamed on
//   the statement;
// - a staging folder made read-only before a save leaves the import's
//   clean-up pending, which holds neither the lock nor the close: the next
//   unlock removes what it left.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_user.h"
#include "headless_driver.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::folder_modes_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;
using tovren::testing::ChildUser;

constexpr const char* kPassword = "كلمة سر المجلدات";
constexpr const char* kNewPassword = "كلمة سر جديدة للمجلدات";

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

// Makes `link` a link to `target`, the link itself the child's.
void make_link(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  tovren::testing::give_tree_to(link, tovren::testing::unprivileged_child_user());
}

// A link in the place of the user's own folder or file, to what stood there
// (moved aside beside it); answers the name.
fs::path linked(const fs::path& name) {
  fs::path real = name;
  real += "-real";
  fs::rename(name, real);
  make_link(real, name);
  return name;
}

// Puts what stands at `path` aside (a link's target in its place, when
// `link`), as the commands the messages give do it.
std::string link_command(const fs::path& path) {
  const std::string word = "'" + path.string() + "'";
  return "target=\"$(readlink -f -- " + word + ")\" && rm -- " + word + " && mv -- \"$target\" " + word;
}
std::string moved_command(const fs::path& path) {
  return "mv -- '" + path.string() + "' '" + path.string() + ".moved'";
}
// The window's: out of the folder that holds it, into the folder above.
std::string moved_out_command(const fs::path& path) {
  return "mv -- '" + path.string() + "' '" + (path.parent_path().parent_path() / path.filename()).string() + ".moved'";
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
    // A program that ended before it read its commands (one that could not
    // start) fails the write of the next one, instead of ending this test.
    std::signal(SIGPIPE, SIG_IGN);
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

  // The README's sample statement, copied beside the tree's data folder for
  // the child to import.
  static fs::path sample_statement_beside(const Tree& tree) {
    const fs::path statement = tree.data.parent_path() / "sample-statement.xlsx";
    fs::copy_file(fs::path(TOVREN_SAMPLES_DIR) / "sample-statement.xlsx", statement);
    tovren::testing::give_tree_to(statement, child());
    return statement;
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

  // Runs `command` through the shell, as the child (as root with `as_root`,
  // for a command the message gives with sudo), in the case folder of
  // `data`; answers its exit status.
  std::optional<int> run_shell(const fs::path& data, const std::string& command, bool as_root = false) {
    std::optional<ChildUser> user;
    if (!as_root) user = child();
    const ChildUser who = child();
    Headless shell(data, {"USER=" + std::to_string(who.uid)}, "/bin/sh", {"-c", command}, user);
    EXPECT_TRUE(shell.started());
    return shell.end_input_and_wait();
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

std::vector<std::string> parent_not_writable(const fs::path& data) {
  const fs::path p = data / "Tovren";
  return {
      "Tovren could not start.",
      "Tovren cannot make the folder where it keeps its data, \"" + p.string() +
          "\", because it cannot write to the folder \"" + data.string() + "\".",
      "Give your user write access to that folder (for example: chmod u+wx '" + data.string() +
          "'), then start Tovren again.",
  };
}
std::vector<std::string> parent_another_users(const fs::path& data) {
  const fs::path p = data / "Tovren";
  return {
      "Tovren could not start.",
      "Tovren cannot make the folder where it keeps its data, \"" + p.string() + "\", because the folder \"" +
          data.string() + "\" belongs to another user.",
      "Make the folder for your user (for example: sudo install -d -o \"$USER\" -m 700 '" + p.string() +
          "'), then start Tovren again.",
  };
}
std::vector<std::string> not_a_folder(const fs::path& p) {
  return {
      "Tovren could not start.",
      "A folder where Tovren keeps its data, \"" + p.string() + "\", is not a folder.",
      "Move what is there out of the way (for example: " + moved_command(p) + "), then start Tovren again.",
  };
}
std::vector<std::string> a_link(const fs::path& p) {
  return {
      "Tovren could not start.",
      "A folder where Tovren keeps its data, \"" + p.string() +
          "\", is a link to another place, and Tovren does not follow links it did not make.",
      "Put the folder it points to in the link's place (for example: " + link_command(p) +
          "), then start Tovren again.",
  };
}

// The command of the last line of a start-up message: what stands between
// "(for example: " and "), then start Tovren again.".
std::string example_command(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  const std::string& line = lines.back();
  const std::string from = "(for example: ";
  const auto start = line.find(from);
  const auto end = line.rfind("), then start Tovren again.");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return line.substr(start + from.size(), end - start - from.size());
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

// The folder that keeps the product folder from being made or used is named,
// and the command the message gives (run as it stands, sudo aside) puts it
// right: the program then starts, and a workspace that was there opens.
TEST_F(FolderModes, AFolderThatCannotBeMadeOrIsNoFolderStopsTheProgramNamingItAndItsCommandPutsItRight) {
  const struct Case {
    const char* what;
    bool another_user;  // the case needs another user's folder (a test run as root)
    bool with_workspace;
    // Prepares the case in the application-data folder; answers the lines.
    std::function<std::vector<std::string>(const fs::path& data)> prepare;
  } cases[] = {
      {"a data folder read-only by its owner, Tovren not made yet", false, false,
       [](const fs::path& data) {
         set_mode(data, 0555);
         return parent_not_writable(data);
       }},
      {"another user's data folder, Tovren not made yet", true, false,
       [](const fs::path& data) {
         give_to_another_user(data);
         return parent_another_users(data);
       }},
      {"a file where the product folder belongs", false, false,
       [](const fs::path& data) {
         std::ofstream(data / "Tovren") << "x";
         tovren::testing::give_tree_to(data / "Tovren", tovren::testing::unprivileged_child_user());
         return not_a_folder(data / "Tovren");
       }},
      {"the product folder a link to the user's own folder", false, true,
       [](const fs::path& data) {
         fs::rename(data / "Tovren", data / "Tovren-real");
         make_link(data / "Tovren-real", data / "Tovren");
         return a_link(data / "Tovren");
       }},
      {"a file where the workspace folder belongs", false, false,
       [](const fs::path& data) {
         fs::create_directory(data / "Tovren");
         std::ofstream(data / "Tovren" / "workspace") << "x";
         tovren::testing::give_tree_to(data / "Tovren", tovren::testing::unprivileged_child_user());
         set_mode(data / "Tovren", 0700);
         return not_a_folder(data / "Tovren" / "workspace");
       }},
      {"the workspace folder a link to the user's own folder", false, true,
       [](const fs::path& data) {
         fs::rename(data / "Tovren" / "workspace", data / "Tovren" / "workspace-real");
         make_link(data / "Tovren" / "workspace-real", data / "Tovren" / "workspace");
         return a_link(data / "Tovren" / "workspace");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_user && !tovren::testing::another_user_possible()) continue;
    const fs::path data = c.with_workspace ? copied_workspace().data : empty_data();
    const std::vector<std::string> expected = c.prepare(data);
    const auto [status, lines] = start_and_read_errors(data);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines, expected);
    std::string command = example_command(lines);
    ASSERT_FALSE(command.empty());
    const bool sudo = command.starts_with("sudo ");
    if (sudo) command = command.substr(5);
    EXPECT_EQ(run_shell(data, command, sudo), 0) << command;

    const std::unique_ptr<Headless> program = start(data);
    EXPECT_EQ(program->call("security_status"), state(c.with_workspace ? "locked" : "uninitialized"));
    if (c.with_workspace) {
      EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    } else {
      EXPECT_TRUE(program->call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    }
  }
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
  const char* file = nullptr;  // another user's file in the folder, not the folder
  // What the state is read from is another user's: the state and a creation
  // are refused by the same name, not told as unreadable.
  bool state_refused = false;
};

void FolderModes::expect_unlock_refused(const RefusalCase& c) {
  SCOPED_TRACE(c.what);
  const Tree tree = copied_workspace();
  const fs::path folder = tree.*c.folder;
  set_mode(folder, c.mode);
  const fs::path owned = c.file != nullptr ? folder / c.file : folder;
  if (c.another_users) give_to_another_user(owned);
  {
    const std::unique_ptr<Headless> program = start(tree.data);
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), refused(c.detail, folder));
    if (c.state_refused) {
      EXPECT_EQ(program->call("security_status"), refused(c.detail, folder));
      EXPECT_EQ(program->call("security_create_workspace", {{"password", kPassword}}), refused(c.detail, folder));
    } else {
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
      {"another user's staging folder, owner-only", &Tree::staging, 0700, "owned_by_another_user", true},
      {"another user's key metadata in the workspace folder", &Tree::workspace, 0700, "owned_by_another_user", true,
       "workspace.keymeta", true},
      {"another user's database, owner-only, as sudo cp leaves it", &Tree::workspace, 0700, "owned_by_another_user",
       true, "workspace.db", true},
      {"another user's workspace folder, owner-only", &Tree::workspace, 0700, "owned_by_another_user", true, nullptr,
       true},
  };
  for (const RefusalCase& c : cases) expect_unlock_refused(c);
}

// A link where a folder or file of the program's own belongs is never
// followed, and a folder or a named pipe where a file belongs never used (nor
// opened, so the pipe never blocks the program): the unlock names it, leaves
// it as it was, and once it is replaced as the window's command says (what
// the link points to moved into its place, or what stands there moved aside
// and the user's own file put back) the workspace opens. Where the state of
// the workspace is read from (its database, its key metadata), the state and
// a creation name it too, instead of telling the workspace unreadable.
TEST_F(FolderModes, ALinkOrANameOfTheWrongKindWhereTheProgramKeepsItsOwnIsRefusedByName) {
  // The user's own file put aside, and a folder or a named pipe in its place.
  const auto replaced = [](const fs::path& name, bool folder) {
    fs::path real = name;
    real += "-real";
    fs::rename(name, real);
    if (folder) {
      fs::create_directory(name);
    } else {
      EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0) << name;
    }
    tovren::testing::give_tree_to(name, tovren::testing::unprivileged_child_user());
    set_mode(name, folder ? 0700 : 0600);
    return name;
  };
  const auto database = [](const Tree& t) { return t.workspace / "workspace.db"; };
  const auto keymeta = [](const Tree& t) { return t.workspace / "workspace.keymeta"; };
  const auto instance_lock = [](const Tree& t) { return t.workspace / "workspace.db.tovren-instance.lock"; };
  const auto anchor = [](const Tree& t) { return t.anchor_folder / (t.anchor_folder.filename().string() + ".anchor"); };
  const struct Case {
    const char* what;
    std::function<fs::path(const Tree&)> make;  // answers the name refused
    const char* detail;
    bool state_named = false;  // the state is read from it
  } cases[] = {
      {"the anchors folder a link", [&](const Tree& t) { return linked(t.anchors); }, "link"},
      {"the workspace's anchor folder a link", [&](const Tree& t) { return linked(t.anchor_folder); }, "link"},
      {"the staging folder a link", [&](const Tree& t) { return linked(t.staging); }, "link"},
      {"the staging clean-up lock a link to a file", [&](const Tree& t) { return linked(t.staging / "cleanup.lock"); },
       "link"},
      {"a folder where the staging clean-up lock belongs",
       [](const Tree& t) {
         const fs::path lock = t.staging / "cleanup.lock";
         fs::remove(lock);
         fs::create_directory(lock);
         tovren::testing::give_tree_to(lock, tovren::testing::unprivileged_child_user());
         set_mode(lock, 0700);
         return lock;
       },
       "wrong_kind"},
      {"the database a link", [&](const Tree& t) { return linked(database(t)); }, "link", true},
      {"a folder where the database belongs", [&](const Tree& t) { return replaced(database(t), true); }, "wrong_kind",
       true},
      {"a named pipe where the database belongs", [&](const Tree& t) { return replaced(database(t), false); },
       "wrong_kind", true},
      {"the key metadata a link", [&](const Tree& t) { return linked(keymeta(t)); }, "link", true},
      {"a folder where the key metadata belongs", [&](const Tree& t) { return replaced(keymeta(t), true); },
       "wrong_kind", true},
      {"a named pipe where the key metadata belongs", [&](const Tree& t) { return replaced(keymeta(t), false); },
       "wrong_kind", true},
      {"a named pipe where the database's journal belongs",
       [](const Tree& t) {
         const fs::path journal = t.workspace / "workspace.db-journal";
         EXPECT_EQ(::mkfifo(journal.c_str(), 0600), 0);
         tovren::testing::give_tree_to(journal, tovren::testing::unprivileged_child_user());
         return journal;
       },
       "wrong_kind"},
      {"the instance lock a link", [&](const Tree& t) { return linked(instance_lock(t)); }, "link"},
      {"a folder where the instance lock belongs", [&](const Tree& t) { return replaced(instance_lock(t), true); },
       "wrong_kind"},
      {"a named pipe where the instance lock belongs", [&](const Tree& t) { return replaced(instance_lock(t), false); },
       "wrong_kind"},
      {"the workspace's anchor a link", [&](const Tree& t) { return linked(anchor(t)); }, "link"},
      {"a folder where the workspace's anchor belongs", [&](const Tree& t) { return replaced(anchor(t), true); },
       "wrong_kind"},
      {"a named pipe where the workspace's anchor belongs", [&](const Tree& t) { return replaced(anchor(t), false); },
       "wrong_kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    const fs::path name = c.make(tree);
    const fs::file_type kind = fs::symlink_status(name).type();
    const bool link = std::string_view(c.detail) == "link";
    {
      const std::unique_ptr<Headless> program = start(tree.data);
      if (c.state_named) {
        EXPECT_EQ(program->call("security_status"), refused(c.detail, name));
        EXPECT_EQ(program->call("security_create_workspace", {{"password", kPassword}}), refused(c.detail, name));
      } else {
        EXPECT_EQ(program->call("security_status"), state("locked"));
      }
      EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), refused(c.detail, name));
    }
    EXPECT_EQ(fs::symlink_status(name).type(), kind);
    EXPECT_EQ(run_shell(tree.data, link ? link_command(name) : moved_out_command(name)), 0);
    fs::path real = name;
    real += "-real";
    if (fs::exists(fs::symlink_status(real))) fs::rename(real, name);
    const std::unique_ptr<Headless> program = start(tree.data);
    EXPECT_EQ(program->call("security_status"), state("locked"));
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
  }
}

// What the state of the workspace is read from, its folder, database and key
// metadata, that its owner made unreadable (chmod 000), before the program
// starts or while it runs, is the user's own again when the state is read:
// the state reads, the modes are owner-only and the workspace opens. A
// workspace folder swapped for a link while the program runs is named when
// the state is read, and once what it points to is put back in its place
// the same program reads the state and opens the workspace.
TEST_F(FolderModes, WhatTheStateIsReadFromMadeUnreadableIsMadeTheUsersOwnAgainAndALinkNamed) {
  const auto unreadable = [](std::vector<fs::path Tree::*> folders, std::vector<const char*> files) {
    return [folders, files](const Tree& t) {
      for (const char* file : files) set_mode(t.workspace / file, 0000);
      for (fs::path Tree::*folder : folders) set_mode(t.*folder, 0000);
      return fs::path();
    };
  };
  const struct Case {
    const char* what;
    bool while_running;
    std::function<fs::path(const Tree&)> change;  // answers the name refused, empty when none is
  } cases[] = {
      {"the workspace folder at 000", false, unreadable({&Tree::workspace}, {})},
      {"the database at 000", false, unreadable({}, {"workspace.db"})},
      {"the key metadata at 000", false, unreadable({}, {"workspace.keymeta"})},
      {"the folder and both files at 000", false,
       unreadable({&Tree::workspace}, {"workspace.db", "workspace.keymeta"})},
      {"the workspace folder at 000 while the program runs", true, unreadable({&Tree::workspace}, {})},
      {"the database at 000 while the program runs", true, unreadable({}, {"workspace.db"})},
      {"the workspace folder swapped for a link while the program runs", true,
       [](const Tree& t) {
         fs::rename(t.workspace, t.product / "workspace-real");
         make_link(t.product / "workspace-real", t.workspace);
         return t.workspace;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    fs::path named;
    if (!c.while_running) named = c.change(tree);
    const std::unique_ptr<Headless> program = start(tree.data);
    if (c.while_running) {
      EXPECT_EQ(program->call("security_status"), state("locked"));
      named = c.change(tree);
    }
    if (!named.empty()) {
      EXPECT_EQ(program->call("security_status"), refused("link", named));
      EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), refused("link", named));
      EXPECT_TRUE(fs::is_symlink(named));
      EXPECT_EQ(run_shell(tree.data, link_command(named)), 0);
    }
    EXPECT_EQ(program->call("security_status"), state("locked"));
    EXPECT_EQ(mode_of(tree.workspace), 0700u);
    EXPECT_EQ(mode_of(tree.workspace / "workspace.db"), 0600u);
    EXPECT_EQ(mode_of(tree.workspace / "workspace.keymeta"), 0600u);
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    EXPECT_EQ(program->call("security_status"), state("unlocked"));
  }
}

// A restore over the open workspace writes its safety copy into «Tovren
// Safety Backups» beside the workspace folder: a link there, or a file or a
// named pipe, is named before the backup is opened or any mode changed, the
// session and the name left as they were; replaced as the window's command says, the same
// backup restores and its safety copy is in the folder.
TEST_F(FolderModes, ASafetyBackupsFolderThatIsALinkOrNoFolderIsNamedAtARestore) {
  const struct Case {
    const char* what;
    std::function<void(const fs::path& name)> make;
    const char* detail;
  } cases[] = {
      {"a link to the user's own folder",
       [](const fs::path& name) {
         const fs::path elsewhere = name.parent_path().parent_path().parent_path() / "safety-elsewhere";
         fs::create_directory(elsewhere);
         tovren::testing::give_tree_to(elsewhere, tovren::testing::unprivileged_child_user());
         set_mode(elsewhere, 0700);
         make_link(elsewhere, name);
       },
       "link"},
      {"a file others may read",
       [](const fs::path& name) {
         std::ofstream(name) << "x";
         tovren::testing::give_tree_to(name, tovren::testing::unprivileged_child_user());
         set_mode(name, 0644);
       },
       "wrong_kind"},
      {"a named pipe",
       [](const fs::path& name) {
         EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
         tovren::testing::give_tree_to(name, tovren::testing::unprivileged_child_user());
       },
       "wrong_kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    const fs::path package = tree.data.parent_path() / "before.tovrenbak";
    const fs::path name = tree.product / "Tovren Safety Backups";
    const std::unique_ptr<Headless> program = start(tree.data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    program->queue_dialog(package);
    ASSERT_TRUE(program->call("backup_create").contains("ok"));
    c.make(name);
    const fs::file_status before = fs::symlink_status(name);
    const auto restore = [&] {
      program->queue_dialog(package);
      const J chosen = program->call("backup_choose");
      EXPECT_TRUE(chosen.contains("ok")) << chosen;
      const std::string handle = chosen.contains("ok") ? e2e::text_member(chosen["ok"], "handle") : "";
      return program->call("backup_restore_current",
                           {{"handle", handle}, {"kind", "password"}, {"secret", kPassword}});
    };
    EXPECT_EQ(restore(), refused(c.detail, name));
    EXPECT_EQ(fs::symlink_status(name).type(), before.type());
    EXPECT_EQ(fs::symlink_status(name).permissions(), before.permissions());
    EXPECT_EQ(program->call("security_status"), state("unlocked"));

    EXPECT_EQ(run_shell(tree.data, c.detail == std::string_view("link") ? link_command(name) : moved_out_command(name)),
              0);
    const J restored = restore();
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_TRUE(fs::is_regular_file(name / restored["ok"]["safety_backup_file_name"].get<std::string>()));
  }
}

// A data folder reached through a link (~/.local/share, or the folder
// LOCALAPPDATA names, moved to another place and linked back), or named with
// "." and ".." in LOCALAPPDATA, is the user's way to the folder: the program
// starts, reads the state, opens the workspace and imports a statement in it,
// and a first run makes its workspace in the folder the link leads to. A
// relative LOCALAPPDATA is named at start-up, and nothing is made in the
// folder the program was started in.
TEST_F(FolderModes, ADataFolderReachedThroughALinkOrNamedWithDotsIsUsedAsTheFolderItLeadsTo) {
  const struct Case {
    const char* what;
    bool with_workspace;
    // LOCALAPPDATA as the case sets it, given the case folder; nullopt: unset.
    std::function<std::optional<std::string>(const fs::path& folder)> local;
    bool import_statement = false;
  } cases[] = {
      {"~/.local/share a link to the data folder", true, [](const fs::path&) { return std::nullopt; }, true},
      {"~/.local/share a link to an empty folder, at the first run", false,
       [](const fs::path&) { return std::nullopt; }},
      {"LOCALAPPDATA a link to the data folder", true,
       [](const fs::path& folder) { return std::optional<std::string>((folder / "linked-data").string()); }},
      {"LOCALAPPDATA with . and ..", true,
       [](const fs::path& folder) {
         return std::optional<std::string>((folder / "." / "home" / ".." / "data").string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path data = c.with_workspace ? copied_workspace().data : empty_data();
    const fs::path folder = data.parent_path();
    const fs::path home = new_folder_for_child(folder / "home");
    new_folder_for_child(home / ".local");
    make_link(data, home / ".local" / "share");
    make_link(data, folder / "linked-data");
    const fs::path started_in = new_folder_for_child(folder / "started-in");
    const std::optional<std::string> local = c.local(folder);
    // Through a shell: in `started_in`, with LOCALAPPDATA as the case says.
    const std::string script = std::string("cd \"$1\" && exec env -u LOCALAPPDATA ") +
                               (local ? "LOCALAPPDATA=\"$2\" " : "") + "\"$0\"";
    Headless program(home, {}, "/bin/sh",
                     {"-c", script, TOVREN_HEADLESS_PATH, started_in.string(), local.value_or("")}, child());
    ASSERT_TRUE(program.started());
    if (c.with_workspace) {
      EXPECT_EQ(program.call("security_status"), state("locked"));
      EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    } else {
      EXPECT_EQ(program.call("security_status"), state("uninitialized"));
      EXPECT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
      EXPECT_TRUE(fs::is_regular_file(data / "Tovren" / "workspace" / "workspace.db"));
    }
    if (c.import_statement) {
      const fs::path statement = folder / "sample-statement.xlsx";
      fs::copy_file(fs::path(TOVREN_SAMPLES_DIR) / "sample-statement.xlsx", statement);
      tovren::testing::give_tree_to(statement, child());
      EXPECT_TRUE(views_e2e::import_statement_file(program, statement));
    }
    EXPECT_EQ(program.call("security_status"), state("unlocked"));
    EXPECT_TRUE(fs::is_empty(started_in));
  }

  // A relative LOCALAPPDATA names no folder: start-up names it and makes
  // nothing in the folder the program was started in.
  const fs::path data = copied_workspace().data;
  const fs::path started_in = new_folder_for_child(data.parent_path() / "started-in");
  const fs::path errors = data.parent_path() / "errors.txt";
  Headless program(data, {}, "/bin/sh",
                   {"-c", "cd \"$1\" && exec env -u LOCALAPPDATA LOCALAPPDATA=data \"$0\" 2>\"$2\"",
                    TOVREN_HEADLESS_PATH, started_in.string(), errors.string()},
                   child());
  EXPECT_EQ(program.end_input_and_wait(), 1);
  EXPECT_EQ(e2e::file_lines(errors), (std::vector<std::string>{
                                         "Tovren could not start.",
                                         "The workspace database path \"data/Tovren/workspace/workspace.db\" is not "
                                         "an absolute path.",
                                         "Cause: The workspace database path must be absolute",
                                     }));
  EXPECT_TRUE(fs::is_empty(started_in));
}

// A first run over a staging folder that cannot be used, over another user's
// empty workspace folder (what a first run with sudo leaves), or over a link
// or a named pipe where the workspace's instance lock is made, makes no
// workspace and names the folder or file (never BUSY, never a wait on the
// pipe); put right, the workspace is made.
TEST_F(FolderModes, AFirstRunOverAFolderThatCannotBeUsedIsRefusedByNameAndMakesNoWorkspace) {
  const struct Case {
    const char* what;
    bool another_user;
    std::function<fs::path(const fs::path& product)> make;  // answers the name refused
    const char* detail;
    std::function<void(const fs::path& name)> put_right;
  } cases[] = {
      {"a staging folder others may write to", false,
       [](const fs::path& product) {
         fs::create_directory(product / "staging");
         tovren::testing::give_tree_to(product / "staging", tovren::testing::unprivileged_child_user());
         set_mode(product / "staging", 0777);
         return product / "staging";
       },
       "writable_by_others", [](const fs::path& name) { set_mode(name, 0755); }},
      {"a staging folder that is a link", false,
       [](const fs::path& product) {
         fs::create_directory(product / "staging-real");
         tovren::testing::give_tree_to(product / "staging-real", tovren::testing::unprivileged_child_user());
         set_mode(product / "staging-real", 0700);
         make_link(product / "staging-real", product / "staging");
         return product / "staging";
       },
       "link",
       [](const fs::path& name) {
         fs::remove(name);
         fs::rename(fs::path(name.string() + "-real"), name);
       }},
      {"another user's empty workspace folder", true,
       [](const fs::path& product) {
         fs::create_directory(product / "workspace");
         set_mode(product / "workspace", 0700);
         return product / "workspace";
       },
       "owned_by_another_user",
       [](const fs::path& name) { tovren::testing::give_tree_to(name, tovren::testing::unprivileged_child_user()); }},
      {"the instance lock in an empty workspace folder a link to a file", false,
       [](const fs::path& product) {
         const fs::path workspace = product / "workspace";
         fs::create_directory(workspace);
         std::ofstream(product / "elsewhere.lock") << "";
         tovren::testing::give_tree_to(product, tovren::testing::unprivileged_child_user());
         set_mode(workspace, 0700);
         set_mode(product / "elsewhere.lock", 0600);
         make_link(product / "elsewhere.lock", workspace / "workspace.db.tovren-instance.lock");
         return workspace / "workspace.db.tovren-instance.lock";
       },
       "link", [](const fs::path& name) { fs::remove(name); }},
      {"a named pipe where the instance lock belongs in an empty workspace folder", false,
       [](const fs::path& product) {
         const fs::path workspace = product / "workspace";
         fs::create_directory(workspace);
         EXPECT_EQ(::mkfifo((workspace / "workspace.db.tovren-instance.lock").c_str(), 0600), 0);
         tovren::testing::give_tree_to(workspace, tovren::testing::unprivileged_child_user());
         set_mode(workspace, 0700);
         return workspace / "workspace.db.tovren-instance.lock";
       },
       "wrong_kind", [](const fs::path& name) { fs::remove(name); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_user && !tovren::testing::another_user_possible()) continue;
    const fs::path data = empty_data();
    const fs::path product = data / "Tovren";
    fs::create_directory(product);
    tovren::testing::give_tree_to(product, child());
    set_mode(product, 0700);
    const fs::path name = c.make(product);
    {
      const std::unique_ptr<Headless> program = start(data);
      // What the state is read from is named when it is another user's.
      const J first_state = c.another_user ? refused(c.detail, name) : state("uninitialized");
      EXPECT_EQ(program->call("security_status"), first_state);
      EXPECT_EQ(program->call("security_create_workspace", {{"password", kPassword}}), refused(c.detail, name));
      EXPECT_EQ(program->call("security_status"), first_state);
    }
    EXPECT_FALSE(fs::exists(product / "anchors"));
    EXPECT_FALSE(fs::exists(product / "workspace" / "workspace.db"));
    c.put_right(name);
    const std::unique_ptr<Headless> program = start(data);
    EXPECT_TRUE(program->call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    expect_owner_only_below(product);
  }
}

// The product folder judged at start-up may change while the program runs:
// made read-only (or with no access at all), or writable by others, after a
// session. The state and the unlock then name it as start-up would, never
// as BUSY or INTERNAL, and leave its mode as it was (a folder the user made
// read-only is not made writable behind the user's back); put back, the
// workspace opens. The lifecycle lock that is made in it never answers BUSY.
TEST_F(FolderModes, AProductFolderChangedWhileTheProgramRunsIsNamedAsAtStartUp) {
  const struct Case {
    const char* what;
    unsigned mode;
    const char* detail;
  } cases[] = {
      {"read-only by its owner", 0555, "not_writable"},
      {"no access at all", 0000, "not_writable"},
      {"everyone may write to it", 0777, "writable_by_others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    const std::unique_ptr<Headless> program = start(tree.data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    set_mode(tree.product, c.mode);
    EXPECT_EQ(program->call("security_lock"), ok_null());
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(program->call("security_status"), refused(c.detail, tree.product));
      EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), refused(c.detail, tree.product));
    }
    EXPECT_EQ(mode_of(tree.product), c.mode);
    set_mode(tree.product, 0700);
    EXPECT_EQ(program->call("security_status"), state("locked"));
    EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
  }
}

// A folder made read-only during a session: the workspace folder, where the
// import's write cannot make its journal, or the workspace's anchor folder,
// where the anchor written before "COMMIT;" cannot be made. Either way the
// write never reached "COMMIT;" and was rolled back, which is what the
// confirm answers (not an outcome unknown), and the session goes on; put
// back, the same import confirms and commits once. A folder or file made
// unreadable (chmod 000) keeps the checks before the write from reading the
// workspace: nothing began, which the confirm answers the same way, and the
// session is not fenced for it.
TEST_F(FolderModes, AnImportRefusedByAFolderMadeReadOnlyIsRolledBackAndCommitsOncePutRight) {
  using J2 = nlohmann::ordered_json;
  const struct Case {
    const char* what;
    fs::path Tree::*folder;
    unsigned mode;
    const char* file = nullptr;  // the file in the folder whose mode changes, not the folder
  } cases[] = {
      {"the workspace folder read-only", &Tree::workspace, 0555},
      {"the workspace's anchor folder read-only", &Tree::anchor_folder, 0555},
      {"the workspace folder unreadable", &Tree::workspace, 0000},
      {"the database unreadable", &Tree::workspace, 0000, "workspace.db"},
      {"the workspace's anchor folder unreadable", &Tree::anchor_folder, 0000},
      {"the anchors folder unreadable", &Tree::anchors, 0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    const fs::path folder = c.file != nullptr ? tree.*c.folder / c.file : tree.*c.folder;
    const fs::path statement = sample_statement_beside(tree);
    const std::unique_ptr<Headless> program = start(tree.data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    J2 handles = views_e2e::preview_file(*program, statement, "transactions");
    const J2 confirmation = program->call("import_txn_confirmation", handles);
    ASSERT_TRUE(confirmation.contains("ok")) << confirmation;
    ASSERT_NE(confirmation["ok"]["account_check"]["kind"], "Replace") << confirmation;  // a new workspace's first account

    set_mode(folder, c.mode);
    EXPECT_EQ(program->call("import_confirm", handles),
              (J2{{"error",
                   {{"cause", "PERSISTENCE_FAILURE"},
                    {"code", "IMPORT_ROLLED_BACK"},
                    {"message", "The import operation could not be completed."}}}}));
    const J2 status = program->call("import_status", {{"attemptHandle", handles["attemptHandle"]}});
    EXPECT_EQ(status.value(nlohmann::ordered_json::json_pointer("/ok/state"), ""), "rolled_back") << status;
    const auto healthy = [&program] {
      return program->call("get_health_status").value(nlohmann::ordered_json::json_pointer("/ok/is_healthy"), false);
    };
    // A workspace that cannot be read meanwhile is unavailable to reads too.
    EXPECT_EQ(healthy(), (c.mode & 0400) != 0);
    EXPECT_EQ(mode_of(folder), c.mode);

    // Put right, the same session reads and writes again.
    set_mode(folder, c.file != nullptr ? 0600 : 0700);
    EXPECT_TRUE(healthy());
    const J2 committed = program->call("import_confirm", handles);
    ASSERT_TRUE(committed.contains("ok")) << committed;
    EXPECT_EQ(committed["ok"]["counts"]["new_transactions"], 300);
    EXPECT_EQ(program->call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), ok_null());
  }
}

// The folders a password change, a new recovery kit and the kit's
// confirmation write in, changed while the workspace is open: one of the
// user's own made read-only is made owner-only again and the command goes
// on; one others may write to, or another user's, is refused by name and
// left as it was (never INTERNAL). Nothing is half changed: afterwards the
// workspace opens with the new password exactly when a password change
// answered ok, else with the old one.
TEST_F(FolderModes, AFolderChangedDuringASessionIsPutRightOrNamedByTheKeyAndKitCommands) {
  const auto change_password = [](bool rotate) {
    return [rotate](Headless& program) {
      return program.call("security_change_password",
                          {{"currentPassword", kPassword}, {"newPassword", kNewPassword}, {"rotateKey", rotate}});
    };
  };
  const struct Command {
    const char* what;
    std::function<J(Headless&)> run;
    bool changes_password = false;
    bool after_a_new_kit = false;  // the kit it confirms was issued before the folder changed
  } commands[] = {
      {"a password change", change_password(false), true},
      {"a password change with a new key", change_password(true), true},
      {"a new recovery kit",
       [](Headless& program) { return program.call("security_reissue_recovery_kit", {{"password", kPassword}}); }},
      {"the kit's confirmation", [](Headless& program) { return program.call("security_confirm_recovery_kit"); },
       false, true},
  };
  const struct Change {
    const char* what;
    fs::path Tree::*folder;
    unsigned mode;
    const char* refused = nullptr;  // the detail of the refusal naming the folder, or put right
    bool another_users = false;
  } changes[] = {
      {"the workspace folder made read-only", &Tree::workspace, 0555},
      {"the workspace's anchor folder made read-only", &Tree::anchor_folder, 0555},
      {"the workspace folder made writable by everyone", &Tree::workspace, 0777, "writable_by_others"},
      {"the workspace's anchor folder given to another user", &Tree::anchor_folder, 0700, "owned_by_another_user",
       true},
  };
  for (const Command& command : commands) {
    for (const Change& change : changes) {
      if (change.another_users && !tovren::testing::another_user_possible()) continue;
      SCOPED_TRACE(std::string(command.what) + ", " + change.what);
      const Tree tree = copied_workspace();
      const fs::path folder = tree.*change.folder;
      const std::unique_ptr<Headless> program = start(tree.data);
      ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
      if (command.after_a_new_kit) {
        ASSERT_TRUE(program->call("security_reissue_recovery_kit", {{"password", kPassword}}).contains("ok"));
      }
      set_mode(folder, change.mode);
      if (change.another_users) give_to_another_user(folder);

      const J answer = command.run(*program);
      if (change.refused != nullptr) {
        EXPECT_EQ(answer, refused(change.refused, folder));
        EXPECT_EQ(mode_of(folder), change.mode);
      } else {
        EXPECT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(mode_of(folder), 0700u);
      }
      EXPECT_EQ(program->call("security_lock"), ok_null());
      tovren::testing::give_tree_to(folder, child());
      set_mode(folder, 0700);
      const bool new_password = change.refused == nullptr && command.changes_password;
      EXPECT_EQ(program->call("security_unlock", {{"password", new_password ? kNewPassword : kPassword}}), ok_null());
    }
  }
}

// The status an import of `statement` comes to once it stops processing:
// its preview, or its failure.
J import_status_once_checked(Headless& program, const fs::path& statement) {
  program.queue_dialog(statement);
  const J started = program.call("import_start", {{"kind", "transactions"}});
  if (!started.contains("ok")) return started;
  const J handle{{"attemptHandle", started["ok"]["attempt_handle"]}};
  J status;
  for (int i = 0; i < 3000; ++i) {
    status = program.call("import_status", handle);
    const std::string now = status.contains("ok") ? e2e::text_member(status["ok"], "state") : "";
    if (now != "processing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// The staging folder changed while the workspace is open: one of the user's
// own made read-only is made owner-only again and the import goes on; one
// others may write to, another user's, a link or a file in its place, or a
// link where its clean-up lock belongs, fails the import by a code that
// names it, as the unlock names it (never INTERNAL_ERROR, which the window
// tells as a fault of the file), and left as it was. Put right as the
// window's command says, the next import of the same session reaches its
// preview.
TEST_F(FolderModes, AStagingFolderChangedDuringASessionIsPutRightOrNamedByTheImport) {
  const struct Case {
    const char* what;
    std::function<fs::path(const Tree&)> change;  // answers the name refused
    const char* detail;                           // nullptr: put right by the import itself
    bool another_users = false;
  } cases[] = {
      {"made read-only", [](const Tree& t) { set_mode(t.staging, 0555); return t.staging; }, nullptr},
      {"made unreadable", [](const Tree& t) { set_mode(t.staging, 0000); return t.staging; }, nullptr},
      {"writable by everyone", [](const Tree& t) { set_mode(t.staging, 0777); return t.staging; }, "writable_by_others"},
      {"writable by its group", [](const Tree& t) { set_mode(t.staging, 0775); return t.staging; }, "writable_by_others"},
      {"a link to a folder of the user's", [&](const Tree& t) { return linked(t.staging); }, "link"},
      {"a file in its place",
       [](const Tree& t) {
         fs::rename(t.staging, t.staging.string() + "-old");
         std::ofstream(t.staging) << "not a folder";
         tovren::testing::give_tree_to(t.staging, tovren::testing::unprivileged_child_user());
         return t.staging;
       },
       "wrong_kind"},
      {"its clean-up lock a link",
       [&](const Tree& t) { return linked(t.staging / "cleanup.lock"); },
       "link"},
      {"another user's", [](const Tree& t) { give_to_another_user(t.staging); return t.staging; },
       "owned_by_another_user", true},
  };
  for (const Case& c : cases) {
    if (c.another_users && !tovren::testing::another_user_possible()) continue;
    SCOPED_TRACE(c.what);
    const Tree tree = copied_workspace();
    const fs::path statement = sample_statement_beside(tree);
    const std::unique_ptr<Headless> program = start(tree.data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    const fs::path name = c.change(tree);

    const J status = import_status_once_checked(*program, statement);
    if (c.detail == nullptr) {
      EXPECT_EQ(e2e::text_member(status["ok"], "state"), "preview") << status;
      EXPECT_EQ(mode_of(tree.staging), 0700u);
      continue;
    }
    EXPECT_EQ(e2e::text_member(status["ok"], "state"), "failed") << status;
    EXPECT_EQ(status["ok"]["error"], (J{{"code", "ANCHOR_ROOT_UNPROTECTED"},
                                        {"message", "The import operation could not be completed."},
                                        {"detail", c.detail},
                                        {"folder", name.string()}}));
    EXPECT_EQ(program->call("import_close_attempt", {{"attemptHandle", status["ok"]["attempt_handle"]}}), ok_null());

    // Put right as the window's command says (another user's folder by its
    // owner giving it back).
    const std::string detail = c.detail;
    if (detail == "link") {
      EXPECT_EQ(run_shell(tree.data, link_command(name)), 0);
    } else if (detail == "wrong_kind") {
      EXPECT_EQ(run_shell(tree.data, moved_command(name)), 0);
    } else {
      tovren::testing::give_tree_to(name, child());
      set_mode(name, 0700);
    }
    EXPECT_EQ(e2e::text_member(import_status_once_checked(*program, statement)["ok"], "state"), "preview");
  }
}

// The attempt folders an import left in the staging folder.
int attempt_folders_in(const fs::path& staging) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(staging)) {
    if (entry.is_directory() && entry.path().filename().string().starts_with("attempt-")) ++count;
  }
  return count;
}

// A staging folder made read-only before a save: the save commits, but what
// the import staged cannot be released, and the import says its clean-up is
// pending. Neither the lock nor the close waits for the user to retry it: the
// lock goes on, the program ends with status 0, and what the import staged
// stays for the start-up clean-up of the next unlock (in the same program or
// the next), which puts the folder back to owner-only and removes it.
TEST_F(FolderModes, AStagingCleanUpLeftPendingHoldsNeitherTheLockNorTheClose) {
  using J2 = nlohmann::ordered_json;
  for (const bool lock_first : {true, false}) {
    SCOPED_TRACE(lock_first ? "locked, then unlocked again" : "closed, then started again");
    const Tree tree = copied_workspace();
    const fs::path statement = sample_statement_beside(tree);
    {
      const std::unique_ptr<Headless> program = start(tree.data);
      ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
      const J2 handles = views_e2e::preview_file(*program, statement, "transactions");
      ASSERT_TRUE(program->call("import_txn_confirmation", handles).contains("ok"));
      set_mode(tree.staging, 0555);
      const J2 committed = program->call("import_confirm", handles);
      ASSERT_TRUE(committed.contains("ok")) << committed;
      EXPECT_EQ(committed["ok"]["counts"]["new_transactions"], 300);
      EXPECT_EQ(committed["ok"]["cleanup_pending"], true);
      EXPECT_EQ(attempt_folders_in(tree.staging), 1);
      if (lock_first) {
        EXPECT_EQ(program->call("security_lock"), ok_null());
        EXPECT_EQ(program->call("security_status"), state("locked"));
        EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
        EXPECT_EQ(attempt_folders_in(tree.staging), 0);
      }
      EXPECT_EQ(program->end_input_and_wait(), 0);
    }
    if (!lock_first) {
      EXPECT_EQ(attempt_folders_in(tree.staging), 1);
      const std::unique_ptr<Headless> program = start(tree.data);
      EXPECT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
      EXPECT_EQ(attempt_folders_in(tree.staging), 0);
    }
    EXPECT_EQ(mode_of(tree.staging), 0700u);
  }
}

}  // namespace
}  // namespace tovren::folder_modes_e2e
