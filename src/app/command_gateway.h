// The command gateway: the shell's only command handler. Before any body
// runs it sends each command down one of four roads, in this order:
//   - the page's request to close its window ("plugin:window|close"): the
//     window gets the same close request as its close button, whose orderly
//     close then runs (and tells the page when it is refused); the answer
//     is null, or the shell's failure when the window cannot be asked;
//   - the five update commands: three answered here from the update service,
//     update_check and update_download started as detached tasks;
//   - the secure group (names beginning "backup_", "security_" or
//     "workspace_delete"): the arguments must pass the allow-list, then the
//     secure dispatcher starts the body with no session check; every refusal
//     is the INTERNAL security body;
//   - every other name: an open session and an installed session services
//     registry are required, then the main dispatcher takes it; a refusal is
//     the session gate body. An unknown ordinary name is therefore answered
//     WORKSPACE_LOCKED while no session is open.
// The gateway never parses ordinary commands' arguments and changes no state
// when it refuses.
//
// Runs on the thread that delivers commands; takes only short locks, never
// two at once.
#pragma once

#include <memory>

#include "app/command_dispatcher.h"
#include "app/command_request.h"
#include "app/dispatch_table.h"

namespace tovren::app {

class SessionController;

class CommandGateway {
 public:
  CommandGateway(CommandDispatcher secure, std::shared_ptr<SessionController> controller, CommandDispatcher main,
                 UpdateCommandBodies update);

  // Handled::No leaves the request unanswered: the shell answers it with
  // its unknown-command failure.
  Handled invoke_gate(CommandRequest& request) const;

 private:
  Handled run_update_command(CommandRequest& request) const;
  void close_window(CommandRequest& request) const;
  void update_install(CommandRequest& request) const;

  CommandDispatcher secure_;
  std::shared_ptr<SessionController> controller_;
  CommandDispatcher main_;
  UpdateCommandBodies update_;
};

// True when the application is idle enough to hand an update to its
// installer: no session was ever opened, or an open session has nothing in
// doubt, no contact change blocking a close, and an import host whose close
// verdict (given the operation host) is 0 or 4. A missing host or
// contact-change service in the registry counts as not idle.
bool idle_for_update_install(const Application& app);

inline constexpr std::string_view kWindowCloseCommand = "plugin:window|close";

// The shell's answer for a request the gateway did not handle.
void answer_unhandled(CommandRequest& request);

}  // namespace tovren::app
