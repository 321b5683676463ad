// The headless host behind the application's shell port.
#include "app/headless_shell.h"

namespace tovren::app {

bool HeadlessShell::request_window_close(std::string_view label) {
  return label == kMainWindowLabel && host_.request_window_close();
}

bool HeadlessShell::window_exists(std::string_view label) { return label == kMainWindowLabel && host_.window_open(); }

void HeadlessShell::emit_event(std::string_view name, const json::Json& payload) { host_.emit_event(name, payload); }

}  // namespace tovren::app
