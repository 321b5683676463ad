// The import host of a session's services.
#include "application/import/host/import_services.h"

#include "app/clock_port.h"
#include "app/session_controller.h"

namespace tovren::import_host {

std::shared_ptr<const ImportHostDependencies> import_host_dependencies(const app::SessionServiceScope& scope) {
  auto deps = std::make_shared<ImportHostDependencies>();
  deps->workspace_path = scope.descriptor.workspace_path;
  deps->ticket = scope.ticket;
  deps->gate = scope.gate;
  // Without a gate the ticket's epoch serves as the token that spawn_import_worker hands to each
  // attempt.
  deps->admission_token = scope.gate ? scope.gate->token() : scope.ticket.epoch;
  deps->clock = [] { return app::SystemClock::reading(); };
  deps->file_system = scope.environment.file_system;
  deps->environment = scope.environment.environment;
  deps->rules = &domain::built_in_rule_set();
  // The ticket holds the controller weakly. If it is gone, or no workspace is open, staging_key
  // keeps its default value and the dependencies are still returned.
  if (auto controller = scope.ticket.controller.lock()) {
    if (auto open = controller->open_workspace()) deps->staging_key = open->staging_key;
  }
  return deps;
}

void add_import_host_service(app::ServiceMap& map, const app::SessionServiceScope& scope) {
  auto host = std::make_shared<ImportHost>(import_host_dependencies(scope));
  // Both entries share one host, so the import commands and the session close act on the same
  // slot.
  map.insert<ImportHost>(host);
  map.insert<app::ImportHostPort>(host);
}

}  // namespace tovren::import_host
