// Account labels: the session, the service, the typed arguments, the
// blocking task.
#include "commands/account_label.h"

#include <nlohmann/json.hpp>

#include "application/committed/account_writes.h"
#include "commands/account_views.h"
#include "commands/security_frame.h"
#include "commands/view_frame.h"

namespace tovren::commands {

// Sets or clears an account's label through AccountLabelService in a blocking task. Both arguments
// are typed before the task starts, so a value of the wrong type never reaches the service.
void account_label_set(app::CommandRequest request) {
  using committed_services::AccountLabelService;
  auto opened = open_view_port<AccountLabelService>(request);
  if (!opened) return;
  opened->session.message = committed_services::kAccountLabelFailedMessage;
  const std::optional<std::int64_t> account_id = int64_view_argument(request, "accountId");
  if (!account_id) return;
  std::optional<std::string> label;
  const json::Json& args = request.args();
  // An absent label and a null one both leave the optional empty, while an empty string is passed
  // on as a text.
  if (auto it = args.find("label"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) {
      reject_argument(request, "label");
      return;
    }
    // Copied out, because `args` refers into the request, which is moved away below.
    label = it->get<std::string>();
  }
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account_id = *account_id,
                    label = std::move(label)](const ViewSession&) -> ViewReply {
                     auto set = service->set_label(account_id, label);
                     if (!set) return std::unexpected(std::move(set.error()));
                     return committed_services::account_label_json(*set);
                   });
}

}  // namespace tovren::commands
