// The orderly close of a window close request.
#include "app/session_close.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "platform/thread.h"

namespace tovren::app {
namespace {

constexpr std::size_t kCloseThreadStackBytes = 2 * 1024 * 1024;

}  // namespace

std::expected<void, LeaseRefusal> close_workspace_session(SessionServices& services, SessionController& controller) {
  auto guard = controller.begin_close();
  if (!guard) return std::unexpected(guard.error());
  // No session services are installed yet by any session path; with none the
  // close is committed directly.
  auto committed = guard->commit();
  if (!committed) return std::unexpected(committed.error());
  services.clear();
  return {};
}

void on_close_requested(const std::shared_ptr<Application>& app) {
  SecurityBackend& backend = *app->security_backend();
  std::unique_lock backend_lock(backend.lock(), std::try_to_lock);
  if (!backend_lock.owns_lock() || backend.lock().poisoned()) {
    app->update_service()->withdraw_install();
    return;
  }
  auto closed = close_workspace_session(*app->session_services(), *app->session_controller());
  if (closed) {
    backend.release_retained_secrets();
    backend.unlocked = false;
    auto shell = app->shell();
    if (!shell || !shell->request_window_close(kMainWindowLabel)) app->update_service()->withdraw_install();
    return;
  }
  app->update_service()->withdraw_install();
  std::uint64_t unknown = 0;
  std::uint64_t cleanup_failures = 0;
  if (auto gate = app->session_services()->service<AdmissionGate>()) {
    const auto counts = gate->counts();
    unknown = counts.unknown_writes;
    cleanup_failures = counts.cleanup_failures;
  }
  json::Json payload = json::Json::object();
  payload["code"] = std::string(domain::lease_refusal_code(closed.error()));
  payload["unknown"] = unknown;
  payload["cleanupFailures"] = cleanup_failures;
  if (auto shell = app->shell()) shell->emit_event(kCloseBlockedEvent, payload);
}

bool on_window_close_requested(const std::shared_ptr<Application>& app, std::function<void()> finished) {
  const auto& controller = app->security_backend()->controller();
  if (controller->state() == SessionState::Closed) return true;
  auto thread = platform::Thread::start("window-close", kCloseThreadStackBytes,
                                        [app, finished = std::move(finished)] {
                                          on_close_requested(app);
                                          if (finished) finished();
                                        });
  if (!thread) {
    std::fputs("Tovren: the window close thread could not start.\n", stderr);
    std::terminate();
  }
  // The close runs on its own. Close threads are few (one per close request
  // that is not granted at once) and end by themselves; their handles are
  // kept here and joined when the process ends.
  static std::mutex holder_mutex;
  static std::vector<platform::Thread> holders;
  std::lock_guard lock(holder_mutex);
  holders.push_back(std::move(*thread));
  return false;
}

}  // namespace tovren::app
