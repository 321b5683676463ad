// Preserved leftovers and the clean-up retry.
#include "commands/import_cleanup.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "app/admission_gate.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/attempt_teardown.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "commands/import_frame.h"
#include "infrastructure/staging/import_failure.h"

namespace tovren::commands {
namespace {

namespace as = import_host::attempt_state;
using import_host::HostContext;
using import_host::HostJobReply;

// Both command bodies keep the returned permit in a local until they return, so the gate's
// admission covers their whole work. A host without a gate answers WORKSPACE_LOCKED, and a refusal
// by the gate is turned into the matching import code. Callers may dereference the gate afterwards
// without testing it again.
std::expected<app::AdmissionPermit, domain::ImportError> admit_import_operation(import_host::ImportHost& host) {
  const import_host::ImportHostDependencies& deps = *host.dependencies();
  if (!deps.gate) return std::unexpected(import_code("WORKSPACE_LOCKED"));
  auto permit = deps.gate->admit(deps.admission_token, kImportOperationAdmission);
  if (!permit) return std::unexpected(import_code(domain::admission_error_code(permit.error())));
  return std::move(*permit);
}

// The retry on the host thread, after the preamble's epoch, closed-attempt
// and preview-handle checks. A teardown that failed earlier (recorded by its
// mark, or a failed pipeline that left its staging) is retried; otherwise
// only a committed attempt whose release is still owed has anything to do.
HostJobReply<std::monostate> run_retry_cleanup(HostContext& context) {
  import_host::AttemptShared& shared = *context.shared;
  // Read before the branch below resets it, because the later test for 0 needs the old value. 255
  // stands for no recorded teardown failure.
  const std::uint8_t mark = context.teardown_mark;
  const bool pipeline_left_staging = context.staging && context.staging->pipeline.cleanup_pending;
  if (mark != 255 || pipeline_left_staging) {
    // An error returns before any mark is cleared here, so the next retry enters this branch
    // again.
    if (std::optional<domain::ImportError> failed = import_host::attempt_error_record(context))
      return std::unexpected(std::move(*failed));
    context.teardown_mark = 255;
    if (context.staging) context.staging->pipeline.cleanup_pending = false;
    // The release store pairs with the acquire load in the committed check further down.
    shared.cleanup_pending.store(0, std::memory_order_release);
    import_host::give_back_gate_count(shared, context.deps->gate.get());
    // An abandoned attempt (its cancel or close could not let the staging
    // go) ends cancelled now that nothing is left behind.
    if (mark == 0) {
      // Only mark 0 gets here. With any other mark, or with 255 and a pipeline that left its
      // staging, the attempt keeps the state it already has.
      context.preview_stores.clear();
      shared.outcome_settled.store(0, std::memory_order_release);
      import_host::set_attempt_status(shared, as::kCancelled, std::nullopt);
    }
    return std::monostate{};
  }
  // A committed attempt with the flag at 1 goes on; a committed one with the flag at 0, or an
  // attempt in another state, answers INVALID_STATE and changes nothing.
  if (shared.state.load(std::memory_order_seq_cst) != as::kCommitted ||
      shared.cleanup_pending.load(std::memory_order_acquire) == 0)
    return std::unexpected(import_code("INVALID_STATE"));
  // Without staging there is nothing to release, and only the flag and the gate count are still to
  // be settled.
  if (context.staging) {
    if (auto released = import_host::release_attempt_staging(context); !released) {
      // The flag stays raised after a failed release, so a later retry still passes the committed
      // check above.
      shared.cleanup_pending.store(1, std::memory_order_release);
      (void)import_host::mark_commit_started(context);
      return std::unexpected(import_code(staging::import_failure_code(released.error())));
    }
  }
  shared.cleanup_pending.store(0, std::memory_order_release);
  import_host::give_back_gate_count(shared, context.deps->gate.get());
  return std::monostate{};
}

// Called as the last step of the acknowledgment, so the numbers are read after the leftovers were
// acknowledged and an attempt of unknown outcome was released.
json::Json close_blocker_counts(const app::AdmissionGate& gate) {
  // Two separate reads, as the close event reports them.
  const std::uint64_t unknown = gate.counts().unknown_writes;
  const std::uint64_t cleanup_failures = gate.counts().cleanup_failures;
  json::Json counts = json::Json::object();
  counts["unknown"] = unknown;
  counts["cleanupFailures"] = cleanup_failures;
  return counts;
}

}  // namespace

// The steps are not undone as a group: when the release in step 3 fails, its error is answered
// although the acknowledgment of step 2 has already been made.
std::expected<json::Json, domain::ImportError> acknowledge_leftovers(import_host::ImportHost& host) {
  // 1.
  auto permit = admit_import_operation(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  app::AdmissionGate& gate = *host.dependencies()->gate;
  // 2.
  gate.acknowledge_preserved_leftovers();
  // 3. The slot's lock only to find the attempt; its release runs after.
  std::shared_ptr<import_host::AttemptEntry> unknown;
  {
    // The lock guards the look at the slot. Copying the shared pointer out keeps the entry alive
    // once the lock is dropped, so the release can run without holding it.
    PoisonGuard lock(host.slot_mutex());
    if (lock.poisoned()) return std::unexpected(import_host::import_internal_error(lock));
    // All conditions must hold: an active slot with an entry, a host thread that has ended, and
    // the unknown state. Otherwise the slot is left alone and the counts are still answered.
    const import_host::HostSlot& slot = host.slot();
    if (slot.kind == import_host::HostSlot::Kind::Active && slot.entry &&
        slot.entry->shared->host_finished.load(std::memory_order_acquire) != 0 &&
        slot.entry->shared->state.load(std::memory_order_seq_cst) == as::kUnknown)
      unknown = slot.entry;
  }
  if (unknown) {
    if (auto released = import_host::release_import_attempt(host, *unknown); !released)
      return std::unexpected(std::move(released.error()));
  }
  // 4.
  return close_blocker_counts(gate);
}

// Admission comes first, then the lookup, then the check that the host thread still runs, because
// the retry itself is a job of that thread.
std::expected<void, domain::ImportError> retry_attempt_cleanup(import_host::ImportHost& host, std::string_view handle) {
  auto permit = admit_import_operation(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto found = import_host::find_import_attempt(host, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  // Nothing runs the attempt's jobs any more: only a close can let it go.
  if ((*found)->shared->host_finished.load(std::memory_order_acquire) != 0)
    return std::unexpected(import_code("CLEANUP_FAILED_RETRYABLE"));
  // The retry works on the HostContext, which the job receives on the attempt's host thread; its
  // error is passed on unchanged.
  auto retried = import_host::call_import_host<std::monostate>(*found, import_host::JobPreamble::Base,
                                                               [](HostContext& context) { return run_retry_cleanup(context); });
  if (!retried) return std::unexpected(std::move(retried.error()));
  return {};
}

void acknowledge_preserved_leftovers(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  run_import_blocking(std::move(request), std::move(*session),
                      [](const ImportSession& s) -> ImportReply { return acknowledge_leftovers(*s.host); });
}

void import_retry_cleanup(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  auto handle = required_text(request, "attemptHandle");
  if (!handle) return;
  // The closure owns the handle's text, so it does not depend on the request, which is moved away
  // in the same call.
  run_import_blocking(std::move(request), std::move(*session), [handle = std::move(*handle)](const ImportSession& s) -> ImportReply {
    auto done = retry_attempt_cleanup(*s.host, handle);
    if (!done) return std::unexpected(std::move(done.error()));
    // A successful retry has no data to report and answers JSON null.
    return json::Json(nullptr);
  });
}

}  // namespace tovren::commands
