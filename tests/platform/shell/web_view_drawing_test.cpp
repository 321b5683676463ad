// The web view draws in software where the machine has no GPU render node
// (no device folder, an empty one, or only a display device such as the
// firmware's frame buffer), and leaves the drawing to WebKit where a render
// node exists or WebKit's own compositing variable is set.
#include "platform/shell/web_view_drawing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tovren::platform::shell {
namespace {

struct Case {
  const char* name;
  bool folder;
  std::vector<std::string> entries;
  bool variable;
  WebViewDrawing expected;
};

TEST(WebViewDrawingTest, SoftwareOnlyWithoutARenderNode) {
  const std::vector<Case> cases = {
      {"no device folder", false, {}, false, WebViewDrawing::Software},
      {"an empty device folder", true, {}, false, WebViewDrawing::Software},
      {"a display device without a render node", true, {"card0", "by-path"}, false, WebViewDrawing::Software},
      {"a render node", true, {"card0", "renderD128"}, false, WebViewDrawing::WebKitDefault},
      {"a second GPU's render node only", true, {"renderD129"}, false, WebViewDrawing::WebKitDefault},
      {"no render node, WebKit's variable set", true, {"card0"}, true, WebViewDrawing::WebKitDefault},
      {"no device folder, WebKit's variable set", false, {}, true, WebViewDrawing::WebKitDefault},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const auto folder = dir / "dri";
    if (c.folder) {
      std::filesystem::create_directory(folder);
      for (const std::string& entry : c.entries) std::ofstream(folder / entry).put('\n');
    }
    EXPECT_EQ(choose_web_view_drawing(folder, c.variable), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovren::platform::shell
