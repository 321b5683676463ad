// What the application needs of the shell it runs in (the desktop window or
// the headless host): closing the window by label as if the user had closed
// it, telling whether it exists, sending events to the page, the file
// dialogs, and a test host's stretch of the unlock. Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "base/json.h"
#include "platform/shell/file_dialog_port.h"

namespace tovren::app {

inline constexpr std::string_view kMainWindowLabel = "main";

class ShellPort {
 public:
  ShellPort() = default;
  virtual ~ShellPort() = default;
  ShellPort(const ShellPort&) = delete;
  ShellPort& operator=(const ShellPort&) = delete;

  // Asks the window to close exactly as its close button does (the request
  // goes through the window-event handler). False when there is no such
  // window or the request cannot be delivered.
  virtual bool request_window_close(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  // Sends an event to every web view.
  virtual void emit_event(std::string_view name, const json::Json& payload) = 0;
  virtual platform::shell::FileDialogPort& file_dialogs() = 0;
  // How much longer every unlock's check of the workspace takes, spread over
  // its progress: zero but in the headless test host, whose browser tests
  // see a small workspace's check as long as a large one's.
  virtual std::chrono::milliseconds unlock_check_stretch() const { return std::chrono::milliseconds{0}; }
};

}  // namespace tovren::app
