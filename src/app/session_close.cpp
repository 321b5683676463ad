// The orderly session close, the close for deletion and the exclusive
// reservation of the workspace.
#include "app/session_close.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_latch.h"
#include "platform/thread.h"

namespace tovren::app {
namespace {

constexpr std::size_t kCloseThreadStackBytes = 2 * 1024 * 1024;
constexpr int kStopPasses = 3;

}  // namespace

bool ContactChangeService::blocks_close(bool ask_running_change_to_stop, bool unknown_outcome_blocks) {
  std::lock_guard lock(mutex);
  const bool blocks =
      in_progress || (unknown_outcome_blocks && last_outcome_status && *last_outcome_status == "Unknown");
  if (!blocks) return false;
  if (ask_running_change_to_stop && close_refused_flag) {
    std::uint8_t expected = 0;
    close_refused_flag->compare_exchange_strong(expected, 1);
  }
  return true;
}

bool contact_change_blocks_close(ContactChangeService& service) { return service.blocks_close(true); }

bool contact_change_blocks_exclusive_work(ContactChangeService& service) { return service.blocks_close(false); }

bool stop_session_hosts(ImportHostPort& import_host, OperationHostPort& operations, WorkspaceLatch& latch,
                        AdmissionGate::InDoubt in_doubt) {
  if (!latch.try_take()) return false;
  for (int pass = 1; pass <= kStopPasses; ++pass) {
    const ImportCloseVerdict verdict = import_host.close_check(&operations);
    if (verdict.verdict == 0 || verdict.verdict == 4) return true;
    // An import commit in doubt cannot be settled in this session; the next
    // one settles it.
    if (verdict.verdict == 2 && in_doubt == AdmissionGate::InDoubt::SettleNextSession &&
        import_host.leave_attempt_in_doubt()) {
      continue;
    }
    if (verdict.verdict != 3) {
      latch.free();
      return false;
    }
    std::optional<std::string> attempt;
    std::optional<std::string> operation;
    if (verdict.stop_attempt) attempt = import_host.current_attempt_handle();
    if (verdict.stop_operation) operation = operations.active_operation_handle();
    if (attempt) {
      if (!import_host.shutdown(*attempt)) {
        latch.free();
        return false;
      }
      (void)import_host.close_attempt(*attempt);
    }
    if (operation) {
      const std::uint8_t stopped = operations.shutdown(*operation);
      if (stopped != kOperationShutdownOk && stopped != kOperationShutdownAccepted) {
        latch.free();
        return false;
      }
    }
  }
  // The third pass stopped what it could but gives no verdict of its own.
  latch.free();
  return false;
}

void settle_import_outcome(ImportHostPort& import_host) {
  const std::uint8_t status = import_host.status();
  if (status != kImportStatusCommitted && status != kImportStatusCancelled && status != kImportStatusFailed) return;
  if (auto handle = import_host.current_attempt_handle()) (void)import_host.close_attempt(*handle);
}

std::expected<void, LeaseRefusal> close_workspace_session(SessionServices& services, SessionController& controller,
                                                          AdmissionGate::InDoubt in_doubt) {
  auto guard = controller.begin_close(in_doubt);
  if (!guard) return std::unexpected(guard.error());

  // No session services: nothing of the session can be running.
  if (!services.installed()) {
    auto committed = guard->commit();
    if (!committed) return std::unexpected(committed.error());
    services.clear();
    return {};
  }
  // Every return below without a commit drops the guard, which rolls the
  // session back to open.
  auto import_host = services.service<ImportHostPort>();
  auto operations = services.service<OperationHostPort>();
  auto latch = services.service<WorkspaceLatch>();
  auto contact_changes = services.service<ContactChangeService>();
  if (!import_host || !operations || !latch || !contact_changes)
    return std::unexpected(LeaseRefusal::SessionStorageFailed);
  // A lock leaves a change in doubt to the next session, which settles it.
  const bool settle_next = in_doubt == AdmissionGate::InDoubt::SettleNextSession;
  if (settle_next ? contact_changes->blocks_close(true, false) : contact_change_blocks_close(*contact_changes)) {
    return std::unexpected(LeaseRefusal::SessionBusy);
  }
  if (!stop_session_hosts(*import_host, *operations, *latch, in_doubt)) {
    return std::unexpected(LeaseRefusal::SessionBusy);
  }
  settle_import_outcome(*import_host);
  // A lock or a window close does not wait for the user to retry a failed
  // clean-up: its staging stays for the start-up clean-up of the next unlock.
  if (settle_next) (void)import_host->leave_attempt_owing_cleanup();
  auto committed = guard->commit();
  if (!committed) {
    latch->free();
    return std::unexpected(committed.error());
  }
  services.clear();
  return {};
}

std::expected<void, LeaseRefusal> close_session_for_delete(Application& app, SessionController& controller) {
  SessionServices& services = *app.session_services();
  if (auto import_host = services.service<ImportHostPort>()) settle_import_outcome(*import_host);
  auto guard = controller.begin_close();
  if (!guard) return std::unexpected(guard.error());
  auto committed = guard->commit();
  if (!committed) return std::unexpected(committed.error());
  services.clear();
  return controller.reset_if_idle();
}

// --- exclusive reservation ----------------------------------------------------

ExclusiveWorkspaceGuard::ExclusiveWorkspaceGuard(std::shared_ptr<WorkspaceLatch> latch,
                                                 std::shared_ptr<WorkspaceAccessGate> access)
    : latch_(std::move(latch)), access_(std::move(access)) {}

ExclusiveWorkspaceGuard::ExclusiveWorkspaceGuard(ExclusiveWorkspaceGuard&& other) noexcept
    : latch_(std::move(other.latch_)), access_(std::move(other.access_)) {}

ExclusiveWorkspaceGuard::~ExclusiveWorkspaceGuard() { release(); }

void ExclusiveWorkspaceGuard::release() noexcept {
  if (latch_) latch_->free();
  if (access_) access_->release_exclusive();
  latch_.reset();
  access_.reset();
}

void ExclusiveWorkspaceGuard::admit_reads() const {
  if (access_) access_->admit_reads();
}

void release_exclusive_workspace(ExclusiveWorkspaceGuard guard) { guard.release(); }

namespace {

// One try at the whole workspace. `transient` tells a refusal that short-lived
// work caused (work admitted in flight, shared holds of the access gate,
// another such request that is ending) from one that stands until something
// ends or is settled.
std::expected<ExclusiveWorkspaceGuard, ExclusiveWorkspaceRefusal> try_exclusive_workspace(Application& app,
                                                                                          bool& transient) {
  transient = false;
  SessionServices& services = *app.session_services();
  auto latch = services.service<WorkspaceLatch>();
  if (!latch) return std::unexpected(ExclusiveWorkspaceRefusal{});
  if (!latch->try_take()) {
    transient = true;  // another request for the whole workspace is ending
    return std::unexpected(ExclusiveWorkspaceRefusal{});
  }
  auto busy = [&latch]() -> std::unexpected<ExclusiveWorkspaceRefusal> {
    latch->free();
    return std::unexpected(ExclusiveWorkspaceRefusal{});
  };

  auto import_host = services.service<ImportHostPort>();
  auto operations = services.service<OperationHostPort>();
  auto contact_changes = services.service<ContactChangeService>();
  if (!import_host || !operations || !contact_changes) return busy();
  if (import_host->close_check(operations.get()).verdict != 0) return busy();
  if (contact_change_blocks_exclusive_work(*contact_changes)) return busy();
  settle_import_outcome(*import_host);
  if (const auto& updates = app.update_service(); updates && updates->is_busy()) return busy();
  if (auto gate = services.service<AdmissionGate>(); gate && gate->counts().in_flight != 0) {
    transient = true;
    return busy();
  }
  auto access = services.service<WorkspaceAccessGate>();
  if (!access) return busy();
  if (!access->try_acquire_exclusive()) {
    // Short reads end soon; another exclusive holder or a background
    // operation's hold does not.
    transient = !access->exclusive_held() && access->background_holders() == 0;
    return busy();
  }
  return ExclusiveWorkspaceGuard(std::move(latch), std::move(access));
}

}  // namespace

// Committed reads are admitted and hold the access gate shared for a moment,
// the page's own polls of the rule state and of the current account among
// them. A request for the whole workspace waits up to two seconds for such
// short-lived work to finish instead of answering busy because a poll
// happened to run; every other refusal answers at once.
std::expected<ExclusiveWorkspaceGuard, ExclusiveWorkspaceRefusal> acquire_exclusive_workspace(Application& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    bool transient = false;
    auto guard = try_exclusive_workspace(app, transient);
    if (guard || !transient || std::chrono::steady_clock::now() >= end) return guard;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// --- the window close -----------------------------------------------------------

void on_close_requested(const std::shared_ptr<Application>& app) {
  SecurityBackend& backend = *app->security_backend();
  std::unique_lock backend_lock(backend.lock(), std::try_to_lock);
  if (!backend_lock.owns_lock() || backend.lock().poisoned()) {
    app->update_service()->withdraw_install();
    return;
  }
  // The window closes past writes in doubt as the lock does: this session
  // cannot settle them (their connection is fenced), the next unlock does.
  auto closed = close_workspace_session(*app->session_services(), *app->session_controller(),
                                        AdmissionGate::InDoubt::SettleNextSession);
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
  std::uint64_t preserved_leftovers = 0;
  if (auto gate = app->session_services()->service<AdmissionGate>()) {
    const auto counts = gate->counts();
    unknown = counts.unknown_writes;
    cleanup_failures = counts.cleanup_failures;
    preserved_leftovers = std::min(counts.preserved_leftovers, counts.unknown_writes);
  }
  // `unknown` counts the kept staging leftovers among the work in doubt;
  // `preservedLeftovers` says how many of them there are, so that the page
  // offers to acknowledge only those and never a write whose outcome is
  // being settled.
  json::Json payload = json::Json::object();
  payload["code"] = std::string(domain::lease_refusal_code(closed.error()));
  payload["unknown"] = unknown;
  payload["cleanupFailures"] = cleanup_failures;
  payload["preservedLeftovers"] = preserved_leftovers;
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
