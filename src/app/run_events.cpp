// Exit requests and the final exit.
#include "app/run_events.h"

#include <cstdio>

#include "app/application.h"

namespace tovren::app {

// Decides whether the loop may end and, once it has, starts a pending update's installer. A
// request passes straight through when no session is active and the admission gate is closed or
// absent. Otherwise the main window, if it still exists, is asked to close, and only the restart
// code still answers true.
bool on_exit_requested(const std::shared_ptr<Application>& app, std::optional<std::int32_t> code) {
  auto gate = app->session_services()->service<AdmissionGate>();
  bool active = false;
  if (const auto& backend = app->security_backend()) {
    const SessionState state = backend->controller()->state();
    active = state == SessionState::Transitional || state == SessionState::Open || state == SessionState::Closing;
  }
  const bool deferred = active || (gate && !gate->counts().closed);
  gate.reset();
  if (!deferred) return true;
  const bool restart = code && *code == kRestartExitCode;
  if (auto shell = app->shell(); shell && shell->window_exists(kMainWindowLabel)) {
    (void)shell->request_window_close(kMainWindowLabel);
  }
  return restart;
}

void on_exit(const std::shared_ptr<Application>& app) {
  if (auto shell = app->shell(); shell && shell->window_exists(kMainWindowLabel)) return;
  const auto& controller = app->session_controller();
  // Without a controller the session counts as not closed, and the service is asked with false.
  const bool closed = controller && controller->state() == SessionState::Closed;
  const auto& service = app->update_service();
  if (!service) return;
  auto install = service->take_install_package(closed);
  if (!install) return;
  if (!install->first->install(std::move(install->second))) {
    std::fputs("Tovren: update installer could not start.\n", stderr);
  }
}

}  // namespace tovren::app
