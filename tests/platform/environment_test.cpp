// Application-data folder resolution from injected environments.
#include "platform/app_data.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tovren::platform {
namespace {

// The map is moved into the returned closure, so a reader made from a temporary map owns its
// values and stays usable after this call. A name stored with an empty value gives "", while a
// name not in the map gives nullopt, so the rows below can tell a variable set to nothing from one
// not set at all.
EnvironmentReader fake_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppDataRoot, ResolutionTable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  // Rows follow the precedence: LOCALAPPDATA, then XDG_DATA_HOME, then HOME with /.local/share
  // added. An empty value counts as unset, and a relative XDG_DATA_HOME or HOME is passed over:
  // "xdg-relative" with HOME "/home/u" gives "/home/u/.local/share", but "x" with "y" leaves no
  // root.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/data/local"},
      // Taken as it is, even when relative: start-up refuses that itself.
      {{{"LOCALAPPDATA", "relative/dir"}, {"HOME", "/home/u"}}, "relative/dir"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "/xdg"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "xdg-relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"HOME", "home/u"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{{"XDG_DATA_HOME", "x"}, {"HOME", "y"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto root = resolve_app_data_root(fake_environment(c.env));
    if (c.expected) {
      ASSERT_TRUE(root) << *c.expected;
      EXPECT_EQ(root->string(), *c.expected);
    } else {
      // The streamed text is evaluated only when the check fails, which is when there is a root,
      // so an empty result is not dereferenced here.
      EXPECT_FALSE(root) << root->string();
    }
  }
  auto product = resolve_product_folder(fake_environment({{"HOME", "/home/u"}}));
  ASSERT_TRUE(product);
  EXPECT_EQ(product->string(), "/home/u/.local/share/Tovren");
  EXPECT_FALSE(resolve_product_folder(fake_environment({})));
}

// An existing data folder is named by its canonical path: a link above the
// product folder, "." and ".." are resolved, whichever variable named it. A
// folder not made yet, or a file, is answered as the variable gives it.
TEST(AppDataRoot, AnExistingFolderIsAnsweredAsItsCanonicalPath) {
  const tovren::testing::TempDir dir;
  // The temporary folder may itself be reached through a link, so it is made canonical first.
  // Otherwise the expected path could differ from a correct answer.
  const std::filesystem::path real = std::filesystem::canonical(dir.path()) / "moved-share";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(dir / "home" / ".local");
  std::filesystem::create_directory_symlink(real, dir / "home" / ".local" / "share");
  std::filesystem::create_directories(dir / "a");
  std::ofstream(real / "file") << "x";
  // This spelling still contains the link. The last two rows expect it back unchanged, because
  // neither names an existing folder.
  const std::filesystem::path linked = dir / "home" / ".local" / "share";
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  } cases[] = {
      {"HOME's data folder a link", {{"HOME", (dir / "home").string()}}, real},
      {"XDG_DATA_HOME a link", {{"XDG_DATA_HOME", linked.string()}}, real},
      {"LOCALAPPDATA a link", {{"LOCALAPPDATA", linked.string()}}, real},
      {"LOCALAPPDATA with . and ..",
       {{"LOCALAPPDATA", (dir / "a" / ".." / "home" / "." / ".local" / "share").string()}},
       real},
      {"not made yet", {{"LOCALAPPDATA", (linked / "new").string()}}, linked / "new"},
      {"a file", {{"LOCALAPPDATA", (linked / "file").string()}}, linked / "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto root = resolve_app_data_root(fake_environment(c.env));
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, c.expected);
  }
  // The product name is added after the link is resolved.
  EXPECT_EQ(resolve_product_folder(fake_environment({{"HOME", (dir / "home").string()}})), real / "Tovren");
}

TEST(ProcessEnvironment, ReadsSetAndUnsetVariables) {
  ::setenv("TOVREN_PLATFORM_TEST_VAR", "", 1);
  // Set but empty must read as "", not as unset.
  EXPECT_EQ(process_environment()("TOVREN_PLATFORM_TEST_VAR"), std::optional<std::string>(""));
  ::unsetenv("TOVREN_PLATFORM_TEST_VAR");
  EXPECT_EQ(process_environment()("TOVREN_PLATFORM_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace tovren::platform
