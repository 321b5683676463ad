// The headless host seen as the application's shell: the window close, the
// events and the scripted dialogs of the line protocol.
#pragma once

#include "app/shell_port.h"
#include "platform/shell/headless_host.h"

namespace tovren::app {

class HeadlessShell final : public ShellPort {
 public:
  // `host` must outlive this object.
  explicit HeadlessShell(platform::shell::HeadlessHost& host) : host_(host) {}

  bool request_window_close(std::string_view label) override;
  bool window_exists(std::string_view label) override;
  void emit_event(std::string_view name, const json::Json& payload) override;
  platform::shell::FileDialogPort& file_dialogs() override { return host_.dialogs(); }

 private:
  platform::shell::HeadlessHost& host_;
};

}  // namespace tovren::app
