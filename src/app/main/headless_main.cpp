// tovren-headless: the program's start-up and command gateway with no window,
// driven by the line protocol of the headless host on standard input and
// output. With --serve it also serves the web application and its command
// bridge over HTTP on 127.0.0.1 (platform/shell/loopback_server.h) and
// prints the address to open as the first line of standard output; standard
// input stays the control channel (its end closes the program).
// --update-endpoint URL, --update-public-key KEY and --update-install-command
// PROGRAM replace the updater's build settings for this run (tests point the
// updater at a local server with a key of their own). --test-unlock-delay-ms MS
// makes every security_unlock take at least MS milliseconds longer: its check
// of the workspace is stretched by MS over its progress (which the page is
// told as it goes), and an answer that comes sooner, such as a wrong
// password's, is held back until MS have passed since the command began (the
// browser tests see an unlock that takes long, as over a large workspace).
// --test-migration-delay-ms MS holds the
// unlock MS milliseconds after each progress event of its migrations (the
// browser tests see the progress of a small workspace's migration as over a
// large one).
// Exit status: 1 after a start-up failure, 2 for unknown options, otherwise
// the host's.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "app/command_delivery.h"
#include "app/headless_shell.h"
#include "app/run_events.h"
#include "app/session_close.h"
#include "app/session_hosts.h"
#include "app/session_services.h"
#include "app/startup.h"
#include "application/import/host/host_context.h"
#include "commands/command_tables.h"
#include "commands/contact_change_service.h"
#include "commands/security.h"
#include "commands/startup_ports.h"
#include "commands/update.h"
#include "platform/shell/headless_host.h"
#include "platform/shell/loopback_server.h"

namespace {

// Whether an unlock's progress is a migration's (not the unlock's start or
// its check of the workspace).
bool migration_stage(const tovren::json::Json& payload) {
  if (!payload.is_object() || !payload.contains("stage") || !payload["stage"].is_string()) return false;
  const std::string& stage = payload["stage"].get_ref<const std::string&>();
  return stage == "checkpoint" || stage == "migration" || stage == "verification";
}

// The headless shell whose events also reach the page's event stream.
class ServingShell final : public tovren::app::ShellPort {
 public:
  ServingShell(tovren::platform::shell::HeadlessHost& host, tovren::platform::shell::LoopbackServer* server,
               std::chrono::milliseconds migration_delay, std::chrono::milliseconds unlock_delay)
      : inner_(host), server_(server), migration_delay_(migration_delay), unlock_delay_(unlock_delay) {}
  bool request_window_close(std::string_view label) override { return inner_.request_window_close(label); }
  bool window_exists(std::string_view label) override { return inner_.window_exists(label); }
  void emit_event(std::string_view name, const tovren::json::Json& payload) override {
    inner_.emit_event(name, payload);
    if (server_ != nullptr) server_->emit_event(name, payload);
    if (migration_delay_.count() > 0 && name == tovren::commands::kUnlockProgressEvent && migration_stage(payload)) {
      std::this_thread::sleep_for(migration_delay_);
    }
  }
  tovren::platform::shell::FileDialogPort& file_dialogs() override { return inner_.file_dialogs(); }
  std::chrono::milliseconds unlock_check_stretch() const override { return unlock_delay_; }

 private:
  tovren::app::HeadlessShell inner_;
  tovren::platform::shell::LoopbackServer* server_;
  std::chrono::milliseconds migration_delay_;
  std::chrono::milliseconds unlock_delay_;
};

// "--test-...-ms MS": a whole number of milliseconds up to 60000.
std::optional<std::chrono::milliseconds> delay_argument(std::string_view option, std::string_view text) {
  unsigned milliseconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (ec != std::errc() || end != text.data() + text.size() || milliseconds > 60000) {
    std::fprintf(stderr, "tovren-headless: %.*s takes a whole number of milliseconds up to 60000\n",
                 static_cast<int>(option.size()), option.data());
    return std::nullopt;
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovren;
  bool serve = false;
  std::optional<app::UpdaterConfig> updater;
  std::chrono::milliseconds unlock_delay{0};
  std::chrono::milliseconds migration_delay{0};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option(argv[i]);
    std::string* setting = nullptr;
    if (option == "--serve") {
      serve = true;
      continue;
    }
    if ((option == "--test-unlock-delay-ms" || option == "--test-migration-delay-ms") && i + 1 < argc) {
      const auto delay = delay_argument(option, argv[++i]);
      if (!delay) return 2;
      (option == "--test-unlock-delay-ms" ? unlock_delay : migration_delay) = *delay;
      continue;
    }
    if (!updater) updater = app::UpdaterConfig{};
    if (option == "--update-endpoint") setting = &updater->endpoint;
    if (option == "--update-public-key") setting = &updater->public_key;
    if (option == "--update-install-command") setting = &updater->install_command;
    if (setting == nullptr || i + 1 >= argc) {
      std::fputs("usage: tovren-headless [--serve] [--update-endpoint URL] [--update-public-key KEY] "
                 "[--update-install-command PROGRAM] [--test-unlock-delay-ms MS] "
                 "[--test-migration-delay-ms MS]\n",
                 stderr);
      return 2;
    }
    *setting = argv[++i];
  }
  std::ios::sync_with_stdio(false);
  // Answers are written from many threads under the host's own lock; a tied
  // input stream would flush the output from the reading thread outside it.
  std::cin.tie(nullptr);
  app::StartupPorts ports = commands::program_startup_ports();
  ports.updater = updater;
  auto started = app::start_application(ports, commands::command_tables());
  if (!started) {
    app::report_startup_failure(started.error(), {});
    return 1;
  }
  std::shared_ptr<app::Application> application = std::move(*started);

  platform::shell::HeadlessHost host(std::cout);
  auto deliver = [application, unlock_delay](std::string name, json::Json arguments,
                                             platform::shell::HeadlessHost::Reply reply) {
    // An unlock's answer does not come before the delay has passed.
    std::optional<std::chrono::steady_clock::time_point> not_before;
    if (unlock_delay.count() > 0 && name == "security_unlock") {
      not_before = std::chrono::steady_clock::now() + unlock_delay;
    }
    app::deliver_command(application, std::move(name), std::move(arguments),
                         [reply = std::move(reply), not_before](app::ReplyKind kind, std::string text) {
                           if (not_before) std::this_thread::sleep_until(*not_before);
                           reply(kind == app::ReplyKind::Success, std::move(text));
                         });
  };

  std::unique_ptr<platform::shell::LoopbackServer> server;
  if (serve) {
    platform::shell::LoopbackServer::Handlers handlers;
    handlers.asset = [](std::string_view path) -> std::optional<platform::shell::LoopbackServer::Asset> {
      for (const auto& asset : app::embedded_assets()) {  // exact paths only
        if (asset.path == path) return platform::shell::LoopbackServer::Asset{asset.media_type, {asset.bytes.begin(), asset.bytes.end()}};
      }
      return std::nullopt;
    };
    handlers.command = deliver;
    handlers.queue_dialog = [&host](std::optional<std::filesystem::path> answer) {
      host.dialogs().queue_answer(std::move(answer));
    };
    auto listening = platform::shell::LoopbackServer::start(std::move(handlers), application->context().content_security_policy);
    if (!listening) {
      std::fprintf(stderr, "Tovren: %s\n", listening.error().message.c_str());
      return 1;
    }
    server = std::move(*listening);
    std::cout << server->address() << std::endl;
  }

  application->attach_shell(std::make_shared<ServingShell>(host, server.get(), migration_delay, unlock_delay));
  host.set_handlers(deliver, [application](std::function<void()> finished) {
    return app::on_window_close_requested(application, std::move(finished));
  });
  app::on_setup(application, ports.environment, &commands::run_startup_update_check);

  const int status = host.run(std::cin, 0);
  if (server) server->stop();
  app::on_exit(application);
  // A confirmed contact change runs on a thread of its own: the process
  // ends after it, not in the middle of its write.
  (void)commands::wait_for_contact_change_threads(std::chrono::seconds(30));
  application->shutdown();
  application->attach_shell(nullptr);
  // A refused close leaves the session's services installed, an import
  // attempt's host thread among them. The attempt is stopped (a preparation
  // still running would go on) and the services go: with its host gone that
  // thread releases the attempt's staging and ends, and the process ends
  // after it, not while it still works on the staging folder.
  if (auto import_host = application->session_services()->service<app::ImportHostPort>()) {
    if (auto attempt = import_host->current_attempt_handle()) (void)import_host->shutdown(*attempt);
  }
  application->session_services()->clear();
  if (!import_host::wait_for_import_host_threads(std::chrono::seconds(30))) {
    // A thread that does not end must not meet the process's objects being
    // destroyed: the process ends without destroying them.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
  }
  return status;
}
