// The further session services of the programs.
#include "commands/program_services.h"

#include "app/session_hosts.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "application/committed/committed_views.h"
#include "application/import/host/import_services.h"
#include "domain/rule_set.h"

namespace tovren::commands {
namespace {

// No background operation can be started yet: there is never a job.
class IdleOperationHost final : public app::OperationHostPort {
 public:
  std::optional<std::string> active_operation_handle() override { return std::nullopt; }
  std::optional<std::uint8_t> current_job_phase() override { return std::nullopt; }
  std::uint8_t shutdown(const std::string&) override { return app::kOperationShutdownOk; }
};

}  // namespace

void add_program_session_services(app::ServiceMap& map, const app::SessionServiceScope& scope) {
  import_host::add_import_host_service(map, scope);
  // The committed read ports share the session's access gate and judge
  // match states with the built-in rules.
  if (auto gate = map.find<app::WorkspaceAccessGate>()) {
    const std::shared_ptr<const domain::RuleSet> rules = domain::shared_built_in_rule_set();
    map.insert(std::make_shared<committed_services::CommittedReader>(gate, rules));
    map.insert(std::make_shared<committed_services::CommittedViews>(gate, rules));
  }
  if (!map.contains<app::OperationHostPort>()) map.insert<app::OperationHostPort>(std::make_shared<IdleOperationHost>());
  if (!map.contains<app::ContactChangeService>())
    map.insert<app::ContactChangeService>(std::make_shared<app::ContactChangeService>());
}

app::SessionBuildEnvironment program_session_build_environment() {
  app::SessionBuildEnvironment environment = app::process_session_build_environment();
  environment.further_services = &add_program_session_services;
  return environment;
}

}  // namespace tovren::commands
