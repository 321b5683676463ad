// Routing of commands to the update service, the secure dispatcher and the
// main dispatcher.
#include "app/command_gateway.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/secure_arguments.h"
#include "app/session_close.h"
#include "app/session_hosts.h"

namespace tovren::app {
namespace {

bool is_update_command(std::string_view name) {
  return name == "update_check" || name == "update_status" || name == "update_cancel" ||
         name == "update_install" || name == "update_download";
}

void spawn_body(CommandBody body, CommandRequest& request) {
  if (body == nullptr) return;  // left unanswered: the responder's drop answers
  std::shared_ptr<Application> app = request.app;
  app->runtime().spawn([body, task_request = std::make_shared<CommandRequest>(std::move(request))]() mutable {
    body(std::move(*task_request));
  });
}

}  // namespace

CommandGateway::CommandGateway(CommandDispatcher secure, std::shared_ptr<SessionController> controller,
                               CommandDispatcher main, UpdateCommandBodies update)
    : secure_(secure), controller_(std::move(controller)), main_(main), update_(update) {}

Handled CommandGateway::invoke_gate(CommandRequest& request) const {
  if (request.name == kWindowCloseCommand) {
    close_window(request);
    return Handled::Yes;
  }
  if (is_update_command(request.name)) return run_update_command(request);

  if (is_secure_group_name(request.name)) {
    if (check_secure_arguments(request.name, request.args())) return secure_.dispatch(request);
    request.responder.reject(security_error_json(SecurityCommandError{domain::SecurityErrorKind::Internal, {}}));
    return Handled::Yes;
  }

  // The session road. The captured ticket only proves that a session is
  // open; bodies make their own checks with the registry's ticket.
  {
    const auto ticket = controller_->capture();
    if (!ticket) {
      request.responder.reject(gate_error_json(gate_error_for_refusal(ticket.error())));
      return Handled::Yes;
    }
  }
  if (!request.app->session_services()->installed()) {
    request.responder.reject(gate_error_json(SessionGateError::workspace_locked()));
    return Handled::Yes;
  }
  return main_.dispatch(request);
}

// The answer only says that the window was asked; whether it closes is
// decided by the orderly close, which tells the page of a refusal by event.
void CommandGateway::close_window(CommandRequest& request) const {
  const auto shell = request.app->shell();
  if (!shell || !shell->request_window_close(kMainWindowLabel)) {
    answer_unhandled(request);
    return;
  }
  request.responder.resolve(nullptr);
}

Handled CommandGateway::run_update_command(CommandRequest& request) const {
  if (request.name == "update_check") {
    spawn_body(update_.check, request);
    return Handled::Yes;
  }
  if (request.name == "update_download") {
    spawn_body(update_.download, request);
    return Handled::Yes;
  }
  UpdateService& service = *request.app->update_service();
  if (request.name == "update_status") {
    request.responder.resolve(update_status_json(service.status()));
  } else if (request.name == "update_cancel") {
    request.responder.resolve(update_status_json(service.cancel()));
  } else {
    update_install(request);
  }
  return Handled::Yes;
}

void CommandGateway::update_install(CommandRequest& request) const {
  Application& app = *request.app;
  UpdateService& service = *app.update_service();
  // Every other lock is released before the update service's lock is taken.
  const bool idle = idle_for_update_install(app);
  const bool moved = service.request_install(idle).second;
  if (moved) {
    auto shell = app.shell();
    if (!shell || !shell->request_window_close(kMainWindowLabel)) service.revert_install();
  }
  request.responder.resolve(update_status_json(service.status()));
}

bool idle_for_update_install(const Application& app) {
  const auto& controller = app.session_controller();
  if (!controller) return false;
  const SessionState state = controller->state();
  if (state == SessionState::Uninitialized) return true;
  if (state != SessionState::Open) return false;
  auto gate = controller->snapshot();
  if (!gate || !*gate) return false;
  const auto counts = (*gate)->counts();
  if (counts.unknown_writes != 0 || counts.cleanup_failures != 0) return false;
  // The import host, the operation host and the contact-change service must
  // report nothing that keeps a close from going on at once. As for the
  // exclusive-workspace check, a registry without an import host has no
  // import, background job or contact change that could run; with an import
  // host, a missing operation host or contact-change service counts as not
  // idle.
  const SessionServices& services = *app.session_services();
  auto import_host = services.service<ImportHostPort>();
  if (!import_host) return true;
  auto contact_changes = services.service<ContactChangeService>();
  auto operations = services.service<OperationHostPort>();
  if (!contact_changes || !operations) return false;
  if (contact_change_blocks_exclusive_work(*contact_changes)) return false;
  const std::uint8_t verdict = import_host->close_check(operations.get()).verdict;
  return verdict == 0 || verdict == 4;
}

void answer_unhandled(CommandRequest& request) {
  request.responder.answer_text(ReplyKind::Failure, unknown_command_failure(request.name));
}

}  // namespace tovren::app
