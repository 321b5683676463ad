// Start-up: the workspace location, its failure paths, workspace_present,
// and the start-up failure report.
#include "app/startup.h"
#include "app/startup_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tovren::app {
namespace {

namespace fs = std::filesystem;

platform::EnvironmentReader environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class StartupTest : public ::testing::Test {
 protected:
  StartupPorts ports(std::map<std::string, std::string> env) {
    StartupPorts p = default_startup_ports();
    p.environment = environment(std::move(env));
    p.runtime.workers = 1;
    return p;
  }
  std::expected<std::shared_ptr<Application>, StartupError> start(const StartupPorts& p) {
    auto result = start_application(p, CommandTables{});
    if (result) (*result)->shutdown();
    return result;
  }
  testing::TempDir dir;
};

TEST_F(StartupTest, FirstStartCreatesOnlyTheProductFolder) {
  const fs::path root = dir / "appdata";
  auto app = start(ports({{"LOCALAPPDATA", root.string()}}));
  ASSERT_TRUE(app);
  EXPECT_TRUE(fs::is_directory(root / "Tovren"));
  EXPECT_FALSE(fs::exists(root / "Tovren" / "workspace"));
  EXPECT_EQ((*app)->location().database_path, root / "Tovren" / "workspace" / "workspace.db");
  EXPECT_FALSE((*app)->security_backend()->workspace_present());
  EXPECT_EQ((*app)->session_controller()->state(), SessionState::Uninitialized);
  EXPECT_FALSE((*app)->session_services()->installed());
}

TEST_F(StartupTest, KeyMetadataAloneCountsAsPresent) {
  const fs::path workspace = dir / "Tovren" / "workspace";
  fs::create_directories(workspace);
  std::ofstream(workspace / "workspace.keymeta") << "{}";
  auto app = start(ports({{"LOCALAPPDATA", dir.path().string()}}));
  ASSERT_TRUE(app);
  EXPECT_TRUE((*app)->security_backend()->workspace_present());
}

TEST_F(StartupTest, LocationFailures) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
  };
  // Unset and empty behave alike; with no XDG or HOME fallback either, the
  // location cannot be found and nothing is created.
  const Case cases[] = {
      {"unset", {}},
      {"empty", {{"LOCALAPPDATA", ""}}},
      {"empty with relative fallbacks", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "rel"}, {"HOME", "rel"}}},
  };
  for (const auto& c : cases) {
    auto result = start(ports(c.env));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, StartupErrorKind::WorkspaceLocationUnavailable) << c.what;
  }
}

// A file or a link where a folder of the way to the workspace belongs is
// named: the data folder itself, the product folder, the workspace folder.
TEST_F(StartupTest, AFileOrALinkOnTheWayToTheWorkspaceIsNamed) {
  std::ofstream(dir / "file") << "x";
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "with-file" / "Tovren");
  std::ofstream(dir / "with-file" / "Tovren" / "workspace") << "x";
  fs::create_directories(dir / "with-link" / "Tovren");
  fs::create_directory_symlink(dir / "real", dir / "with-link" / "Tovren" / "workspace");
  std::ofstream(dir / "tovren-file") << "x";
  fs::create_directories(dir / "product-file");
  std::ofstream(dir / "product-file" / "Tovren") << "x";
  const struct {
    fs::path data;
    fs::path named;
    ProductFolderProblem problem;
  } cases[] = {
      {dir / "file", dir / "file", ProductFolderProblem::NotAFolder},
      {dir / "file" / "below", dir / "file", ProductFolderProblem::NotAFolder},
      {dir / "product-file", dir / "product-file" / "Tovren", ProductFolderProblem::NotAFolder},
      {dir / "with-file", dir / "with-file" / "Tovren" / "workspace", ProductFolderProblem::NotAFolder},
      {dir / "with-link", dir / "with-link" / "Tovren" / "workspace", ProductFolderProblem::Link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto result = start(ports({{"LOCALAPPDATA", c.data.string()}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StartupErrorKind::ProductFolderUnusable);
    EXPECT_EQ(result.error().product_folder, c.named);
    EXPECT_EQ(result.error().problem, c.problem);
  }
}

// A relative LOCALAPPDATA names no folder of its own: start-up refuses it by
// its path and makes nothing, neither relative to the folder it runs in nor
// in another data folder.
TEST_F(StartupTest, ARelativeLocationIsRefusedByItsPathAndNothingIsMade) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directories(dir / "home");
  auto result = start(ports({{"LOCALAPPDATA", "rel"}, {"HOME", (dir / "home").string()}}));
  fs::current_path(cwd);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StartupErrorKind::DatabasePathNotAbsolute);
  EXPECT_EQ(result.error().database_path, fs::path("rel/Tovren/workspace/workspace.db"));
  EXPECT_FALSE(fs::exists(dir / "rel"));
  EXPECT_TRUE(fs::is_empty(dir / "home"));
}

// A link above the product folder (a data folder moved elsewhere and linked
// back, a home that is a link), or "." and ".." in the variable, is the
// user's way to the data folder: start-up follows it once and names the
// folder by its canonical path from then on, to the sweep as to every
// command, so that no check of the program's own folders meets the link. The
// data folder is made through it when it is missing.
TEST_F(StartupTest, ALinkAboveTheProductFolderIsFollowedOnceAndTheFolderNamedByItsCanonicalPath) {
  const fs::path real = fs::canonical(dir.path()) / "elsewhere";
  fs::create_directories(real / "share");
  fs::create_directories(dir / "home" / ".local");
  fs::create_directory_symlink(real / "share", dir / "home" / ".local" / "share");
  fs::create_directory_symlink(real, dir / "moved");
  fs::create_directories(dir / "a");
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path data;  // the canonical data folder
  } cases[] = {
      {"HOME's data folder a link", {{"HOME", (dir / "home").string()}}, real / "share"},
      {"LOCALAPPDATA below a link, not made yet", {{"LOCALAPPDATA", (dir / "moved" / "new").string()}}, real / "new"},
      {"LOCALAPPDATA with . and ..", {{"LOCALAPPDATA", (dir / "a" / ".." / "moved" / "." / "dot").string()}},
       real / "dot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = ports(c.env);
    std::vector<fs::path> swept;
    p.sweep_appdata = [&](const fs::path& db, const fs::path& root) {
      swept = {db, root};
      return true;
    };
    auto app = start(p);
    ASSERT_TRUE(app);
    const WorkspaceLocation& location = (*app)->location();
    EXPECT_EQ(location.app_data_root, c.data);
    EXPECT_EQ(location.product_folder, c.data / "Tovren");
    EXPECT_EQ(location.database_path, c.data / "Tovren" / "workspace" / "workspace.db");
    EXPECT_EQ(swept, (std::vector<fs::path>{location.database_path, c.data}));
    EXPECT_TRUE(fs::is_directory(c.data / "Tovren"));
  }
}

TEST_F(StartupTest, ChainAndSweepFailures) {
  {
    // The product folder is a link: refused by its name, and nothing is made
    // through it.
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "root");
    fs::create_directory_symlink(dir / "real", dir / "root" / "Tovren");
    auto result = start(ports({{"LOCALAPPDATA", (dir / "root").string()}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StartupErrorKind::ProductFolderUnusable);
    EXPECT_EQ(result.error().problem, ProductFolderProblem::Link);
    EXPECT_EQ(result.error().product_folder, dir / "root" / "Tovren");
    EXPECT_TRUE(fs::is_empty(dir / "real"));
  }
  {
    // An ancestor that is a link to a folder (a home folder often is) is
    // followed.
    fs::create_directories(dir / "home-real");
    fs::create_directory_symlink(dir / "home-real", dir / "home");
    auto result = start(ports({{"LOCALAPPDATA", (dir / "home" / "data").string()}}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(fs::is_directory(dir / "home-real" / "data" / "Tovren"));
  }
  {
    auto p = ports({{"LOCALAPPDATA", (dir / "other").string()}});
    int sweeps = 0;
    p.sweep_appdata = [&](const fs::path& db, const fs::path& root) {
      ++sweeps;
      EXPECT_EQ(db, dir / "other" / "Tovren" / "workspace" / "workspace.db");
      EXPECT_EQ(root, dir / "other");
      return false;
    };
    auto result = start(p);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StartupErrorKind::WorkspaceLocationUnavailable);
    EXPECT_EQ(sweeps, 1);
  }
}

TEST(StartupReport, Messages) {
  EXPECT_EQ(startup_error_message(StartupError::location_unavailable()), kLocationUnavailableText);

  const std::string path_message =
      startup_error_message(StartupError::path_not_absolute("rel/\xd9\x85\xd9\x84\xd9\x81/workspace.db"));
  EXPECT_EQ(path_message,
            "The workspace database path \"rel/\xd9\x85\xd9\x84\xd9\x81/workspace.db\" is not an absolute path.\n"
            "Cause: The workspace database path must be absolute");

  EXPECT_EQ(startup_error_message(StartupError::host_start_failed({"no display"})),
            "The desktop host could not start.\nCause: no display");
  EXPECT_EQ(startup_error_message(StartupError::host_start_failed({"a", "b", "a"})),
            "The desktop host could not start.\nCause: a\nCause: b\nCause: a");
}

// The command a product folder's message suggests is pasted into a terminal,
// perhaps with sudo: the folder stands in it as one word in single quotes,
// whatever its name holds, while the sentence names it as it is.
TEST(StartupReport, ProductFolderCommandsQuoteTheFolderAsOneShellWord) {
  const std::filesystem::path folder = "/home/o'brien/$(rm -rf ~)/`id`/\"x\"/Tovren";
  const std::string word = "'/home/o'\\''brien/$(rm -rf ~)/`id`/\"x\"/Tovren'";
  const std::string named = "\"/home/o'brien/$(rm -rf ~)/`id`/\"x\"/Tovren\"";
  struct Case {
    ProductFolderProblem problem;
    std::string expected;
  };
  const std::filesystem::path parent = "/home/o'brien/$(rm -rf ~)/`id`/\"x\"";
  const std::string parent_word = "'/home/o'\\''brien/$(rm -rf ~)/`id`/\"x\"'";
  const std::string parent_named = "\"/home/o'brien/$(rm -rf ~)/`id`/\"x\"\"";
  const std::string moved_word = "'/home/o'\\''brien/$(rm -rf ~)/`id`/\"x\"/Tovren.moved'";
  const Case cases[] = {
      {ProductFolderProblem::Link,
       "A folder where Tovren keeps its data, " + named +
           ", is a link to another place, and Tovren does not follow links it did not make.\nPut the folder it "
           "points to in the link's place (for example: target=\"$(readlink -f -- " +
           word + ")\" && rm -- " + word + " && mv -- \"$target\" " + word + "), then start Tovren again."},
      {ProductFolderProblem::NotAFolder,
       "A folder where Tovren keeps its data, " + named +
           ", is not a folder.\nMove what is there out of the way (for example: mv -- " + word + " " + moved_word +
           "), then start Tovren again."},
      {ProductFolderProblem::NotWritable,
       "Tovren cannot write to the folder where it keeps its data, " + named +
           ".\nGive your user write access to that folder (for example: chmod 700 " + word +
           "), then start Tovren again."},
      {ProductFolderProblem::OwnedByAnotherUser,
       "The folder where Tovren keeps its data, " + named +
           ", belongs to another user.\nGive that folder and everything in it to your user (for example: sudo chown "
           "-R \"$USER\" " +
           word + "), then start Tovren again."},
      {ProductFolderProblem::WritableByOthers,
       "Other users can write to the folder where Tovren keeps its data, " + named +
           ".\nTake their write access away (for example: chmod -R go-w " + word + "), then start Tovren again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startup_error_message(StartupError::product_folder_unusable(folder, c.problem)), c.expected);
  }
  // A product folder that cannot be made names the folder it would be made in.
  EXPECT_EQ(startup_error_message(
                StartupError::product_folder_not_made(folder, ProductFolderProblem::ParentNotWritable, parent)),
            "Tovren cannot make the folder where it keeps its data, " + named +
                ", because it cannot write to the folder " + parent_named +
                ".\nGive your user write access to that folder (for example: chmod u+wx " + parent_word +
                "), then start Tovren again.");
  EXPECT_EQ(startup_error_message(
                StartupError::product_folder_not_made(folder, ProductFolderProblem::ParentOwnedByAnotherUser, parent)),
            "Tovren cannot make the folder where it keeps its data, " + named + ", because the folder " +
                parent_named +
                " belongs to another user.\nMake the folder for your user (for example: sudo install -d -o \"$USER\" "
                "-m 700 " +
                word + "), then start Tovren again.");
  EXPECT_EQ(startup_error_message(StartupError::product_folder_not_made(folder, ProductFolderProblem::CannotBeMade,
                                                                        {}, "No space left on device")),
            "Tovren could not make the folder where it keeps its data, " + named +
                ".\nCause: No space left on device");
  // What a shell makes of the word is the folder, to the letter.
  FILE* shell = ::popen(("printf %s " + word).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string read;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) read.append(buffer, n);
  EXPECT_EQ(::pclose(shell), 0);
  EXPECT_EQ(read, folder.string());
}

TEST(StartupReport, StandardErrorHasTheHeadlineAndTheBoxDoesNot) {
  std::string caption;
  std::string shown;
  int boxes = 0;
  ::testing::internal::CaptureStderr();
  report_startup_failure(StartupError::host_start_failed({"no display"}), [&](std::string_view c, std::string_view m) {
    ++boxes;
    caption = c;
    shown = m;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(caption, "Tovren could not start");
  EXPECT_EQ(shown, "The desktop host could not start.\nCause: no display");
  EXPECT_EQ(err, "Tovren could not start.\n" + shown + "\n");
}

TEST(StartupSetup, UpdaterSwitchIsExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool check_scheduled;
  };
  const Case cases[] = {{"1", false}, {"true", true}, {"0", true}, {"01", true}, {"", true}, {"1 ", true},
                        {std::nullopt, true}};
  for (const auto& c : cases) {
    auto context = generate_app_context();
    Runtime::Options options;
    options.workers = 1;
    auto app = std::make_shared<Application>(std::move(*context), WorkspaceLocation{}, false,
                                             std::make_unique<Runtime>(options));
    app->update_service()->set_current_version("0.0.0");
    std::map<std::string, std::string> env;
    if (c.value) env["TOVREN_UPDATER_DISABLED"] = *c.value;
    bool scheduled = false;
    // The check itself runs 15 s later; shutdown stops the timer first, so
    // scheduling is seen through the timer having been started: a second
    // start is refused while the first is pending.
    on_setup(app, environment(env), [&](const std::shared_ptr<Application>&) { scheduled = true; });
    EXPECT_EQ(app->update_service()->status().current_version, "1.0.0");
    std::atomic<bool> second_started{false};
    app->start_delayed_task("probe", std::chrono::milliseconds(0), [&] { second_started = true; });
    if (!c.check_scheduled) {
      for (int i = 0; i < 500 && !second_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app->shutdown();
    EXPECT_EQ(second_started, !c.check_scheduled) << (c.value ? *c.value : "(unset)");
    EXPECT_FALSE(scheduled);
  }
}

}  // namespace
}  // namespace tovren::app
