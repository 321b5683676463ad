// Application-data folder resolution from injected environments.
#include "platform/app_data.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tovren::platform {
namespace {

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
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/data/local"},
      // Taken as it is, even when relative: its users refuse that themselves.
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
      EXPECT_FALSE(root) << root->string();
    }
  }
  auto product = resolve_product_folder(fake_environment({{"HOME", "/home/u"}}));
  ASSERT_TRUE(product);
  EXPECT_EQ(product->string(), "/home/u/.local/share/Tovren");
  EXPECT_FALSE(resolve_product_folder(fake_environment({})));
}

TEST(ProcessEnvironment, ReadsSetAndUnsetVariables) {
  ::setenv("TOVREN_PLATFORM_TEST_VAR", "", 1);
  EXPECT_EQ(process_environment()("TOVREN_PLATFORM_TEST_VAR"), std::optional<std::string>(""));
  ::unsetenv("TOVREN_PLATFORM_TEST_VAR");
  EXPECT_EQ(process_environment()("TOVREN_PLATFORM_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace tovren::platform
