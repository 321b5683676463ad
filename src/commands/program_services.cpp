// The further session services of the programs.
#include "commands/program_services.h"

#include "app/clock_port.h"
#include "app/session_services.h"
#include "app/workspace_access_gate.h"
#include "app/session_hosts.h"
#include "application/committed/activity_reader.h"
#include "application/committed/account_writes.h"
#include "application/committed/committed_reader.h"
#include "application/committed/committed_views.h"
#include "application/committed/contact_change_port.h"
#include "application/committed/export.h"
#include "application/committed/instant_sale.h"
#include "application/committed/operation_host.h"
#include "application/committed/reevaluation_port.h"
#include "application/committed/reevaluation_start.h"
#include "application/committed/resolution_apply.h"
#include "application/committed/resolution_views.h"
#include "application/import/host/import_services.h"
#include "commands/contact_change_service.h"
#include "domain/rule_set.h"

namespace tovren::commands {
namespace {

// New operations do not start while the session closes (or is gone).
operations::ClosingSignal session_closing_signal(const app::SessionTicket& ticket) {
  // The lambda holds only what the ticket holds, a controller reference that must be locked, so a
  // host keeping this signal does not keep the session alive. The state is read again on each
  // call, so a signal made while the session is open turns true once closing begins.
  return [controller = ticket.controller] {
    const std::shared_ptr<app::SessionController> strong = controller.lock();
    if (!strong) return true;
    const app::SessionState state = strong->state();
    return state == app::SessionState::Closing || state == app::SessionState::Closed;
  };
}

// The session's operation host over its access gate, and the re-evaluation
// services around it.
void add_operation_services(app::ServiceMap& map, const app::SessionServiceScope& scope) {
  // One check covers all three inserts below, so a second call adds nothing. It also means that a
  // host already registered under the port type keeps the re-evaluation services from being added
  // here.
  if (map.contains<app::OperationHostPort>()) return;
  auto admission = map.find<app::WorkspaceAccessGate>();
  auto host = std::make_shared<operations::OperationHost>(admission, scope.ticket.epoch);
  // Attached before the host enters the map, so nobody can look up a host that lacks its closing
  // signal.
  host->attach_closing_signal(session_closing_signal(scope.ticket));
  auto services = std::make_shared<operations::ReevaluationServices>();
  services->host = host;
  services->port = std::make_shared<operations::SessionReevaluationPort>(scope.ticket);
  services->rules = domain::shared_built_in_rule_set();
  // The function itself is stored, not a reading, so the time is taken when the services ask for
  // it.
  services->clock = &app::SystemClock::reading;
  services->admission = std::move(admission);
  // The same host goes in under two types: the port, which the guard above tests, and the concrete
  // class, which add_export_service looks up. The pointer is copied here and moved only on the
  // next line.
  map.insert<app::OperationHostPort>(host);
  map.insert<operations::OperationHost>(std::move(host));
  map.insert(std::move(services));
}

// The export service over the session's reader, operation host, export
// folder and receipt recorder.
void add_export_service(app::ServiceMap& map) {
  if (map.contains<committed_services::ExportService>()) return;
  auto reader = map.find<committed_services::CommittedReader>();
  auto host = map.find<operations::OperationHost>();
  auto location = map.find<app::ExportScratchLocation>();
  auto recorder = map.find<r5::ExportReceiptRecorder>();
  // With any one of the four missing, the map is left without an export service and no error is
  // raised. An unusable folder is different: the service is still built, and the usable flag
  // travels in its context.
  if (!reader || !host || !location || !recorder) return;
  committed_services::ExportContext context{location->folder, location->workspace_key, location->usable};
  map.insert(std::make_shared<committed_services::ExportService>(std::move(context), std::move(reader),
                                                                 std::move(host), std::move(recorder)));
}

}  // namespace

// The order of the steps matters: the export service needs the reader and the operation host
// already in the map, and the contact-change fallback must come last.
void add_program_session_services(app::ServiceMap& map, const app::SessionServiceScope& scope) {
  import_host::add_import_host_service(map, scope);
  // The committed read ports share the session's access gate and judge
  // match states with the built-in rules.
  if (auto gate = map.find<app::WorkspaceAccessGate>()) {
    const std::shared_ptr<const domain::RuleSet> rules = domain::shared_built_in_rule_set();
    map.insert(std::make_shared<committed_services::CommittedReader>(gate, rules));
    map.insert(std::make_shared<committed_services::CommittedViews>(gate, rules));
    map.insert(std::make_shared<committed_services::ResolutionViews>(gate, rules));
    map.insert(std::make_shared<committed_services::ActivityReader>(gate));
    // Kept in a local because the map and the contact-change service below share this one port.
    auto contact_changes = std::make_shared<committed_services::ContactChangePort>(gate, rules, scope.ticket);
    map.insert(contact_changes);
    // The contact-change service over the same port and gate; the session
    // close asks it through the close check's type.
    auto service = std::make_shared<ContactChangeSessionService>(
        gate, contact_changes, [] { return platform::now_with_local_offset(); });
    // Registered under the base type as well as its own; the check at the end of this function
    // looks for the base type.
    map.insert<app::ContactChangeService>(service);
    map.insert(std::move(service));
    // The account writes take the same gate exclusively and write through
    // the session's lease.
    if (auto ticket = map.find<app::SessionTicket>()) {
      // Each service gets a copy of this callable and so reads the time when it acts, not when the
      // session is built. Without a ticket in the map the services in this block are absent, while
      // the read ports above remain.
      const committed_services::ClockPort clock = [] { return platform::now_with_local_offset(); };
      map.insert(std::make_shared<committed_services::AccountChoiceService>(
          gate, std::make_shared<committed_services::AccountChoiceWriter>(*ticket), clock));
      map.insert(std::make_shared<committed_services::AccountLabelService>(
          gate, std::make_shared<committed_services::AccountLabelWriter>(*ticket), clock));
      map.insert(std::make_shared<committed_services::ResolutionApplyService>(
          gate, std::make_shared<committed_services::ResolutionWriter>(*ticket, rules), clock));
      // The instant-sale commands hold the same gate around their port calls.
      map.insert(std::make_shared<committed_services::InstantSaleService>(committed_services::InstantSaleService{
          gate, std::make_shared<committed_services::InstantSaleReview>(*ticket, rules),
          std::make_shared<committed_services::InstantSaleHistory>(), clock}));
      map.insert(std::make_shared<committed_services::FrequentNoticeService>(committed_services::FrequentNoticeService{
          gate, std::make_shared<committed_services::FrequentNotices>(*ticket, rules), clock}));
    }
  }
  // Outside the gate branch, so it runs even when the map holds no gate.
  add_operation_services(map, scope);
  add_export_service(map);
  // Without a gate the branch above registers no contact-change service, so a plain base object
  // fills the entry and lookups by that type still succeed. Tested any earlier, the entry would be
  // missing even when the session's own service was about to be added.
  if (!map.contains<app::ContactChangeService>())
    map.insert<app::ContactChangeService>(std::make_shared<app::ContactChangeService>());
}

app::SessionBuildEnvironment program_session_build_environment() {
  app::SessionBuildEnvironment environment = app::process_session_build_environment();
  // Only these three hooks are replaced; every other setting stays as the process environment gave
  // it. They are stored as function addresses, so nothing is built or started here.
  environment.further_services = &add_program_session_services;
  environment.receipt_write_services = &committed_services::session_receipt_write_services;
  environment.automatic_reevaluation = &operations::start_automatic_reevaluation;
  return environment;
}

}  // namespace tovren::commands
