// The desktop shell on GTK 3 and WebKitGTK 4.1: one window with a web view
// that shows the embedded assets over the "tovren://" scheme (each response
// carrying the content-security policy), a command bridge from the page to
// the backend, events from the backend to the page, and the window's close
// and exit hooks. This header is free of GTK so that callers need not see it.
//
// The page invokes a command with
//   await window.__TOVREN__.invoke(name, args)
// which resolves with the command's success value or rejects with its failure
// value; window.__TOVREN__.listen(name, callback) follows an event (the
// callback receives {event, payload}) and answers a function that stops
// following it. Both are installed by a user script before any page script
// runs; the transport is a script-message handler with reply named "tovren".
//
// Threads: create, run and the hooks run on the thread that called create
// (the GTK thread). request_window_close, window_exists and emit_event may be
// called from any thread; they hand their work to the GTK thread. A command
// reply may be given from any thread, exactly once.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/shell/asset_table.h"
#include "platform/shell/file_dialog_port.h"
#include "platform/shell/shell_error.h"

namespace tovren::platform::shell {

struct WindowSpec {
  std::string label = "main";
  std::string title;
  std::string page = "index.html";  // served from the asset table
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class GtkShell {
 public:
  // ok true with the success value, false with the failure value, each as
  // compact JSON text.
  using Reply = std::function<void(bool ok, std::string json_text)>;

  struct Config {
    WindowSpec window;
    std::string content_security_policy;
    std::span<const EmbeddedAsset> assets;
    // Set only for automated tests, by the program's explicit test flag: a
    // WebDriver client may then take the window over through WebKit's
    // automation session, and every fault the page meets (script errors,
    // failed loads, unhandled rejections, console.error, content-security
    // violations) is written to standard output as a line "Tovren page
    // fault: ...". A normal start leaves it unset, and WebKit then refuses
    // every automation request.
    bool automation = false;
    // A command from the page. Runs on the GTK thread and must hand the work
    // on at once.
    std::function<void(std::string name, json::Json arguments, Reply reply)> on_command;
    // The window's close button (or request_window_close). True: close now.
    // False: the close is prevented; whoever handles it closes the window
    // later through request_window_close.
    std::function<bool(std::string_view label)> on_close_requested;
    // Called once, after the window exists and the loop runs.
    std::function<void()> on_setup;
    // The last window is gone and the loop would end with `code`. True lets
    // it end; false keeps it running.
    std::function<bool(int code)> on_exit_requested;
    // The loop is ending for good.
    std::function<void()> on_exit;
  };

  // Prepares the process's environment for GTK; call it first in main,
  // before any other thread runs. Without a session bus GSettings would fall
  // back to dconf, which can then save nothing and warns on every change of
  // a setting (each file dialog saves its own): the settings are then kept
  // in memory for the run.
  static void prepare_environment();

  // Initialises GTK (the display) and the web context. Fails when there is
  // no display or the web view's scheme cannot be registered; nothing is
  // shown then.
  static std::expected<std::unique_ptr<GtkShell>, ShellError> create(Config config);

  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell();

  // Creates the window, runs the event loop until the exit, and returns the
  // loop's exit code.
  int run();

  // Asks the window to close exactly as its close button does. False when
  // no window has that label or the request cannot be delivered.
  bool request_window_close(std::string_view label);
  bool window_exists(std::string_view label) const;
  // Delivers an event to the page (every web view).
  void emit_event(std::string_view name, const json::Json& payload);

  // The native file dialogs, shown on the GTK thread for a waiting caller.
  FileDialogPort& dialogs();

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovren::platform::shell
