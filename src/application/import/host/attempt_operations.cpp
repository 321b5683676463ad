// Find, cancel, close and release of the session's import attempt.
#include "application/import/host/attempt_operations.h"

#include <string>
#include <variant>

#include "application/import/host/attempt_teardown.h"

namespace tovren::import_host {
namespace {

// Cancel and close call this first and keep the permit in a local, so it goes back on every
// return. A host without a gate answers WORKSPACE_LOCKED, and a refusal by the gate becomes its
// matching error code. When close calls cancel, a second permit is taken while the first is still
// held.
std::expected<app::AdmissionPermit, domain::ImportError> admit_lifecycle(ImportHost& host) {
  const ImportHostDependencies& deps = *host.dependencies();
  if (!deps.gate) return std::unexpected(import_error("WORKSPACE_LOCKED"));
  auto permit = deps.gate->admit(deps.admission_token, app::admission_kind::kAttemptLifecycle);
  if (!permit) return std::unexpected(import_error(domain::admission_error_code(permit.error())));
  return std::move(*permit);
}

// A job the host thread may never get: a refused send is ignored.
void queue_plain_job(const AttemptEntry& entry, void (*body)(HostContext&)) {
  (void)send_host_job(entry, std::make_unique<PlainJob>([body](HostContext& context) { body(context); }));
}

}  // namespace

std::expected<std::shared_ptr<AttemptEntry>, domain::ImportError> find_import_attempt(ImportHost& host,
                                                                                   std::string_view handle) {
  PoisonGuard lock(host.slot_mutex());
  if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
  const HostSlot& slot = host.slot();
  // The closed flag is tested besides the slot because tear_down sets it on the host thread before
  // close_import_attempt empties the slot. In between, the slot still holds an attempt that must
  // no longer be found.
  if (slot.kind != HostSlot::Kind::Active || !slot.entry || slot.entry->attempt_handle != handle ||
      slot.entry->shared->closed.load(std::memory_order_acquire) != 0)
    return std::unexpected(import_error("ATTEMPT_NOT_FOUND"));
  // Checked last, so a wrong handle answers ATTEMPT_NOT_FOUND whatever the epochs say.
  if (!slot.entry->epochs_agree()) return std::unexpected(workspace_locked_error());
  // The shared pointer keeps the entry alive after the lock is gone, even if another thread
  // empties the slot.
  return slot.entry;
}

std::expected<std::shared_ptr<AttemptEntry>, domain::ImportError> find_open_import_attempt(ImportHost& host) {
  std::string handle;
  {
    // The handle is copied in a scope of its own, because find_import_attempt takes the same mutex
    // again.
    PoisonGuard lock(host.slot_mutex());
    if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
    const HostSlot& slot = host.slot();
    if (slot.kind != HostSlot::Kind::Active || !slot.entry) return nullptr;
    handle = slot.entry->attempt_handle;
  }
  auto found = find_import_attempt(host, handle);
  // The slot can be emptied, or the attempt closed, between the two locks. That counts as no open
  // attempt: a successful answer holding a null pointer, which callers must test for.
  if (!found && found.error().code == "ATTEMPT_NOT_FOUND") return nullptr;
  return found;
}

std::expected<void, domain::ImportError> cancel_import_attempt(ImportHost& host, std::string_view handle) {
  auto permit = admit_lifecycle(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto found = find_import_attempt(host, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  const AttemptEntry& entry = **found;
  AttemptShared& shared = *entry.shared;
  // Set before the state is judged, so a cancel refused below still leaves the attempt marked
  // abandoned and the discard job sent.
  shared.abandon_requested.store(1, std::memory_order_release);
  queue_plain_job(entry, &run_discard_job);
  std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  // The state is judged afresh on each turn because the host thread may change it meanwhile. For
  // example, 2 is read and the host thread moves to 4: the swap fails, loads 4, and the next turn
  // answers COMMIT_IN_PROGRESS instead of overwriting a running commit.
  for (;;) {
    switch (state) {
      case attempt_state::kCommitting: return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
      case attempt_state::kUnknown: return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
      case attempt_state::kCommitted:
      case attempt_state::kFailed: return std::unexpected(import_error("ALREADY_TERMINAL"));
      // Repeating a cancel succeeds without queueing a second settle job.
      case attempt_state::kCancelling:
      case attempt_state::kCancelled: return {};
      default: break;
    }
    if (state >= attempt_state::kClosed) return std::unexpected(import_error("ALREADY_TERMINAL"));
    // A failed swap reloads `state` and decides again.
    if (shared.state.compare_exchange_weak(state, attempt_state::kCancelling, std::memory_order_seq_cst)) {
      // The flag must be up before the settle job is queued, since settle_attempt returns at once
      // when it finds no cancel requested.
      shared.cancel_requested->exchange(1, std::memory_order_acq_rel);
      queue_plain_job(entry, &settle_attempt);
      return {};
    }
  }
}

std::expected<void, domain::ImportError> close_import_attempt(ImportHost& host, std::string_view handle) {
  auto permit = admit_lifecycle(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto found = find_import_attempt(host, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  // Holding its own reference keeps the entry and its shared state valid after the slot is emptied
  // below.
  const std::shared_ptr<AttemptEntry> entry = std::move(*found);
  AttemptShared& shared = *entry->shared;
  shared.abandon_requested.store(1, std::memory_order_release);
  queue_plain_job(*entry, &run_discard_job);
  // Nothing runs the attempt's jobs any more: detach it here.
  if (shared.host_finished.load(std::memory_order_acquire) != 0) return release_import_attempt(host, *entry);
  const std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  if (state == attempt_state::kCommitting) return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
  if (state == attempt_state::kUnknown) return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
  // A preview (2), for example, is cancelled first, while 5, 10 and 11 go straight to the close
  // job. If a commit starts after the load above, cancel_import_attempt reads the state again and
  // refuses.
  if (state != attempt_state::kCommitted && state != attempt_state::kCancelled && state != attempt_state::kFailed) {
    if (auto cancelled = cancel_import_attempt(host, handle); !cancelled)
      return std::unexpected(std::move(cancelled.error()));
  }
  auto closed = call_import_host<std::monostate>(entry, JobPreamble::Base, [](HostContext& context) {
    return run_close_job(context);
  });
  // Detached once the attempt is torn down, also when the reply did not say
  // so: a close job answered while the session's gate is closing replies
  // WORKSPACE_LOCKED after its teardown ran, and the permit it still held
  // would keep the session's drain waiting.
  if (!closed && shared.closed.load(std::memory_order_acquire) == 0) return std::unexpected(std::move(closed.error()));
  PoisonGuard lock(host.slot_mutex());
  if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
  HostSlot& slot = host.slot();
  // The slot was unlocked during the host call, so it may by now be empty or hold another attempt;
  // only this entry is cleared.
  if (slot.kind == HostSlot::Kind::Active && slot.entry == entry) slot = HostSlot{};
  release_attempt_permit(shared);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return {};
}

std::expected<void, domain::ImportError> release_import_attempt(ImportHost& host, AttemptEntry& entry) {
  AttemptShared& shared = *entry.shared;
  {
    PoisonGuard lock(host.slot_mutex());
    if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
    HostSlot& slot = host.slot();
    // Compared by address, so a newer attempt in the slot stays there.
    if (slot.kind == HostSlot::Kind::Active && slot.entry.get() == &entry) slot = HostSlot{};
    release_attempt_permit(shared);
  }
  std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  // With the outcome unknown, the slot and the permit are gone, but the gate count stays held and
  // the closed flag is not set, so attempt_host_status goes on reporting 4 rather than 11.
  if (state == attempt_state::kUnknown) return {};
  give_back_gate_count(shared, host.dependencies()->gate.get());
  shared.closed.store(1, std::memory_order_release);
  // The weak swap may fail even without a rival writer, so it is retried. Each failure reloads the
  // state, and the loop ends with 12 written or with 8 found and left as it is.
  while (state != attempt_state::kUnknown &&
         !shared.state.compare_exchange_weak(state, attempt_state::kClosed, std::memory_order_seq_cst)) {
  }
  return {};
}

// The caller's guard comes back unlocked, so the slot must not be touched through it afterwards.
domain::ImportError import_internal_error(PoisonGuard& slot_guard) {
  slot_guard.unlock();
  return import_error("INTERNAL_ERROR");
}

}  // namespace tovren::import_host
