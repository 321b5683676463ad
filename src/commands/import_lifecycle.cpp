// The outcome resolution of an interrupted commit.
#include "commands/import_lifecycle.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/admission_gate.h"
#include "app/application.h"
#include "app/session_services.h"
#include "application/import/commit/outcome_resolution.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "commands/import.h"
#include "commands/import_frame.h"

namespace tovren::commands {
namespace {

namespace as = import_host::attempt_state;

// Settles a commit whose outcome is in doubt by asking the import host what became of it. The
// command decodes two handles and queues resolve_attempt_outcome on the blocking pool. That
// function takes an admission permit, finds the attempt, matches its preview, and claims it by
// moving its state from unknown to committing before the host job runs. If the job refuses, a
// claimed state goes back to unknown so the resolution can be asked for again; a result is turned
// into the commit's reply object.
std::expected<app::AdmissionPermit, domain::ImportError> admit_resolution(import_host::ImportHost& host) {
  const import_host::ImportHostDependencies& deps = *host.dependencies();
  if (!deps.gate) return std::unexpected(import_code("WORKSPACE_LOCKED"));
  auto permit = deps.gate->admit(deps.admission_token, kImportOperationAdmission);
  if (!permit) return std::unexpected(import_code(domain::admission_error_code(permit.error())));
  return std::move(*permit);
}

}  // namespace

// After these codes resolve_attempt_outcome sets the attempt back to unknown without looking at
// its present state; for other codes it does so only if the state is still committing.
bool is_resolution_retryable(std::string_view code) {
  return code == "HOST_BUSY" || code == "WORKSPACE_BUSY" || code == "PREVIEW_NOT_FOUND" ||
         code == "ACCOUNT_TRANSITION_REQUIRED";
}

std::expected<import_commit::CommitOutcome, domain::ImportError> resolve_attempt_outcome(
    import_host::ImportHost& host, std::shared_ptr<app::WorkspaceAccessGate> access, std::string_view attempt_handle,
    std::string_view preview_handle, r5::WriteOptions write_options) {
  // 1. The permit is held until the work ends.
  auto permit = admit_resolution(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  // 2.
  auto found = import_host::find_import_attempt(host, attempt_handle);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::shared_ptr<import_host::AttemptEntry> entry = std::move(*found);
  import_host::AttemptShared& shared = *entry->shared;
  // 3.
  {
    // The lock covers only the handle comparison and is released before the state changes and the
    // host is called. A wrong handle returns with the state untouched.
    PoisonGuard lock(shared.preview_mutex);
    if (lock.poisoned()) return std::unexpected(import_code("HOST_UNAVAILABLE"));
    if (shared.preview_handle != preview_handle) return std::unexpected(import_code("PREVIEW_NOT_FOUND"));
  }
  // 4.
  std::uint8_t expected = as::kUnknown;
  // The exchange lets one caller through: of two that arrive while the state is unknown, the
  // second fails and reads committing back in expected, which gives COMMIT_IN_PROGRESS. Any other
  // state gives INVALID_STATE.
  if (!shared.state.compare_exchange_strong(expected, as::kCommitting, std::memory_order_seq_cst))
    return std::unexpected(import_code(expected == as::kCommitting ? "COMMIT_IN_PROGRESS" : "INVALID_STATE"));
  // 5.
  auto result = import_host::call_import_host<import_commit::CommitOutcome>(
      entry, import_host::JobPreamble::Base,
      [access = std::move(access), options = std::move(write_options)](import_host::HostContext& context) mutable {
        return import_commit::resolve_commit_outcome(context, std::move(access), options);
      });
  // 6. A retryable refusal makes the attempt "unknown" again at once. So
  // does every other refusal that recorded nothing (the attempt is still
  // committing): the commit's outcome is as much in doubt as before, and an
  // attempt left committing could never be resolved, cancelled or closed.
  if (!result) {
    if (is_resolution_retryable(result.error().code)) {
      shared.state.store(as::kUnknown, std::memory_order_seq_cst);
    } else {
      // After the claim above, expected still holds unknown, so it must be set again. If the job
      // has already moved the state on, the exchange fails and that state stands.
      expected = as::kCommitting;
      (void)shared.state.compare_exchange_strong(expected, as::kUnknown, std::memory_order_seq_cst);
    }
  }
  return result;
}

void import_resolve_outcome(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  auto attempt = required_text(request, "attemptHandle");
  if (!attempt) return;
  auto preview = required_text(request, "previewHandle");
  if (!preview) return;
  run_import_blocking(std::move(request), std::move(*session),
                      [attempt = std::move(*attempt), preview = std::move(*preview)](const ImportSession& s) -> ImportReply {
                        // The services are fetched again when the task runs, not captured at the
                        // request; if they are gone by then, a null access gate is passed on. The
                        // host isn't null here, because open_import_session was called with its
                        // default need_host.
                        const std::shared_ptr<app::SessionServices> services =
                            s.app ? s.app->session_services() : nullptr;
                        auto outcome = resolve_attempt_outcome(
                            *s.host, services ? services->service<app::WorkspaceAccessGate>() : nullptr, attempt,
                            preview);
                        if (!outcome) return std::unexpected(std::move(outcome.error()));
                        return commit_outcome_json(*outcome);
                      });
}

}  // namespace tovren::commands
