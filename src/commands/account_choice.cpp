// The current-account choice: the session, the service, the blocking task.
#include "commands/account_choice.h"

#include <nlohmann/json.hpp>

#include "application/committed/account_writes.h"
#include "commands/view_frame.h"

namespace tovren::commands {

// Passes a choice of current account to AccountChoiceService in a blocking task. The session and
// service are opened first, then both raw arguments are read, and a failure in any of these steps
// returns before the task is started.
void account_choose_current(app::CommandRequest request) {
  using committed_services::AccountChoiceService;
  auto opened = open_view_port<AccountChoiceService>(request);
  if (!opened) return;
  opened->session.message = committed_services::kAccountChoiceFailedMessage;
  auto account = raw_view_argument(request, "accountId");
  if (!account) return;
  auto revision = raw_view_argument(request, "expectedRevision");
  if (!revision) return;
  // The lambda owns the service and both arguments, because the request is given away here and the
  // locals end with this function.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account),
                    revision = std::move(*revision)](const ViewSession&) -> ViewReply {
                     auto chosen = service->choose(account, revision);
                     if (!chosen) return std::unexpected(std::move(chosen.error()));
                     return committed_services::account_choice_json(*chosen);
                   });
}

}  // namespace tovren::commands
