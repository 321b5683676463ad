// tovren: the desktop program. Start-up, then the GTK/WebKit shell with the
// main window on the embedded user interface; a start-up failure goes to
// standard error and an error dialog, and the process exits with status 1.
//
// --automation starts it for the automated tests of the window, and only
// then: a WebDriver client (WebKitWebDriver) may take the window over, the
// page's faults (script errors, content-security violations) go to standard
// output, one line "Tovren page fault: ..." each, and the file dialogs are
// answered from standard input, one line {"dialog":"/absolute/path"} or
// {"dialog":null} (a cancel) per dialog, in order, as the headless host
// answers them. Standard output acknowledges each answer line once it is
// queued ("Tovren dialog answer queued") and tells of each dialog as it is
// answered ("Tovren dialog: save xlsx -> /path", or "... -> cancelled"), so
// a test knows which answers wait and which dialogs the page asked for. A
// normal start refuses automation and shows native dialogs.
// Exit status 2 for unknown options.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_delivery.h"
#include "app/run_events.h"
#include "app/session_close.h"
#include "app/startup.h"
#include "commands/command_tables.h"
#include "commands/contact_change_service.h"
#include "commands/startup_ports.h"
#include "commands/update.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/message_box.h"
#include "platform/shell/scripted_file_dialogs.h"

namespace {

using namespace tovren;

// The desktop shell behind the application's shell port; with scripted
// dialogs (the tests' start) they take the native dialogs' place.
class DesktopShell final : public app::ShellPort {
 public:
  DesktopShell(platform::shell::GtkShell& shell, platform::shell::FileDialogPort* scripted)
      : shell_(shell), scripted_(scripted) {}
  bool request_window_close(std::string_view label) override { return shell_.request_window_close(label); }
  bool window_exists(std::string_view label) override { return shell_.window_exists(label); }
  void emit_event(std::string_view name, const json::Json& payload) override { shell_.emit_event(name, payload); }
  platform::shell::FileDialogPort& file_dialogs() override {
    if (scripted_ != nullptr) return *scripted_;
    return shell_.dialogs();
  }

 private:
  platform::shell::GtkShell& shell_;
  platform::shell::FileDialogPort* scripted_;
};

// The scripted dialogs of a start for the tests, each dialog told on
// standard output as it is answered.
class ReportedDialogs final : public platform::shell::FileDialogPort {
 public:
  explicit ReportedDialogs(platform::shell::ScriptedFileDialogs& scripted) : scripted_(scripted) {}
  platform::shell::DialogAnswer show(const platform::shell::DialogRequest& request) override {
    auto answer = scripted_.show(request);
    const bool chosen = answer.kind == platform::shell::DialogAnswer::Kind::Chosen;
    std::fprintf(stdout, "Tovren dialog: %s %s -> %s\n", request.kind == platform::shell::DialogKind::SaveFile ? "save" : "open",
                 request.extension.c_str(), chosen ? answer.path.c_str() : "cancelled");
    std::fflush(stdout);
    return answer;
  }

 private:
  platform::shell::ScriptedFileDialogs& scripted_;
};

// Queues the dialog answers the tests write to standard input, until its end,
// acknowledging each on standard output.
void read_dialog_answers(platform::shell::ScriptedFileDialogs& dialogs) {
  std::string line;
  for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
    if (line.empty() || (line.size() == 1 && line[0] == '\r')) continue;
    if (!dialogs.queue_answer_line(line)) {
      std::fprintf(stderr, "Tovren: input line %zu is not a dialog answer (an absolute path or null)\n", number);
      continue;
    }
    std::fputs("Tovren dialog answer queued\n", stdout);
    std::fflush(stdout);
  }
}

void show_box(std::string_view caption, std::string_view message) {
  platform::shell::show_error_message_box(caption, message);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
      automation = true;
      continue;
    }
    std::fputs("usage: tovren [--automation]\n", stderr);
    return 2;
  }
  platform::shell::GtkShell::prepare_environment();
  const app::StartupPorts ports = commands::program_startup_ports();
  auto started = app::start_application(ports, commands::command_tables());
  if (!started) {
    app::report_startup_failure(started.error(), &show_box);
    return 1;
  }
  std::shared_ptr<app::Application> application = std::move(*started);
  const app::AppContext& context = application->context();

  platform::shell::GtkShell::Config config;
  config.window.label = context.window.label;
  config.window.title = context.window.title;
  config.window.page = context.window.page;
  config.window.width = context.window.width;
  config.window.height = context.window.height;
  config.window.min_width = context.window.min_width;
  config.window.min_height = context.window.min_height;
  config.content_security_policy = context.content_security_policy;
  config.assets = context.assets;
  config.automation = automation;
  std::weak_ptr<app::Application> weak = application;
  config.on_command = [weak](std::string name, json::Json arguments, platform::shell::GtkShell::Reply reply) {
    auto strong = weak.lock();
    if (!strong) {
      reply(false, app::unknown_command_failure(name));
      return;
    }
    app::deliver_command(strong, std::move(name), std::move(arguments),
                         [reply = std::move(reply)](app::ReplyKind kind, std::string text) {
                           reply(kind == app::ReplyKind::Success, std::move(text));
                         });
  };
  config.on_close_requested = [weak](std::string_view) {
    auto strong = weak.lock();
    return !strong || app::on_window_close_requested(strong);
  };
  config.on_setup = [weak, environment = ports.environment] {
    if (auto strong = weak.lock()) app::on_setup(strong, environment, &commands::run_startup_update_check);
  };
  config.on_exit_requested = [weak](int code) {
    auto strong = weak.lock();
    return !strong || app::on_exit_requested(strong, code);
  };
  config.on_exit = [weak] {
    if (auto strong = weak.lock()) app::on_exit(strong);
  };

  auto shell = platform::shell::GtkShell::create(std::move(config));
  if (!shell) {
    std::vector<std::string> chain;
    chain.push_back(shell.error().message);
    for (const auto& cause : shell.error().causes) chain.push_back(cause);
    app::report_startup_failure(app::StartupError::host_start_failed(std::move(chain)), &show_box);
    application->shutdown();
    return 1;
  }
  // Lives to the process's end (quick_exit below), as does its reader,
  // which waits on standard input and is never joined.
  static platform::shell::ScriptedFileDialogs scripted;
  static ReportedDialogs reported(scripted);
  if (automation) std::thread(read_dialog_answers, std::ref(scripted)).detach();
  application->attach_shell(std::make_shared<DesktopShell>(**shell, automation ? &reported : nullptr));
  const int code = (*shell)->run();
  // Command bodies may still wait on the loop that has ended (a dialog, for
  // one); the process ends without waiting for them, but after a confirmed
  // contact change's own thread, so that it does not end inside its write.
  (void)tovren::commands::wait_for_contact_change_threads(std::chrono::seconds(30));
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(code);
}
