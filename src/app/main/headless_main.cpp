// tovren-headless: the program's start-up and command gateway with no window,
// driven by the line protocol of the headless host on standard input and
// output. Exit status: 1 after a start-up failure, otherwise the host's.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/command_delivery.h"
#include "app/headless_shell.h"
#include "app/run_events.h"
#include "app/session_close.h"
#include "app/startup.h"
#include "commands/command_tables.h"
#include "commands/update.h"
#include "platform/shell/headless_host.h"

int main() {
  using namespace tovren;
  std::ios::sync_with_stdio(false);
  // Answers are written from many threads under the host's own lock; a tied
  // input stream would flush the output from the reading thread outside it.
  std::cin.tie(nullptr);
  const app::StartupPorts ports = app::default_startup_ports();
  auto started = app::start_application(ports, commands::command_tables());
  if (!started) {
    app::report_startup_failure(started.error(), {});
    return 1;
  }
  std::shared_ptr<app::Application> application = std::move(*started);

  platform::shell::HeadlessHost host(std::cout);
  application->attach_shell(std::make_shared<app::HeadlessShell>(host));
  host.set_handlers(
      [application](std::string name, json::Json arguments, platform::shell::HeadlessHost::Reply reply) {
        app::deliver_command(application, std::move(name), std::move(arguments),
                             [reply = std::move(reply)](app::ReplyKind kind, std::string text) {
                               reply(kind == app::ReplyKind::Success, std::move(text));
                             });
      },
      [application](std::function<void()> finished) {
        return app::on_window_close_requested(application, std::move(finished));
      });
  app::on_setup(application, ports.environment, &commands::run_startup_update_check);

  const int status = host.run(std::cin);
  app::on_exit(application);
  application->shutdown();
  application->attach_shell(nullptr);
  return status;
}
