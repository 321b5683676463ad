// The web view's drawing mode, from the machine's graphics devices.
#include "platform/shell/web_view_drawing.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tovren::platform::shell {

// Picks software drawing when no render node is found, unless a WebKit compositing variable is
// set, even to an empty value; then WebKit's default stands.
WebViewDrawing choose_web_view_drawing(const std::filesystem::path& dri_folder, bool compositing_variable_set) {
  if (compositing_variable_set) return WebViewDrawing::WebKitDefault;
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_folder, error);
  // A missing or unreadable folder sets error, which skips the loop and leads to software drawing.
  // An entry such as renderD128 matches, card0 does not.
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (entries->path().filename().string().starts_with("renderD")) return WebViewDrawing::WebKitDefault;
  }
  return WebViewDrawing::Software;
}

WebViewDrawing web_view_drawing_for_this_machine() {
  const bool variable = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr ||
                        std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
  return choose_web_view_drawing("/dev/dri", variable);
}

}  // namespace tovren::platform::shell
