// Find, cancel, close and release of an import attempt from outside its host
// thread. Each operation holds its own kind-6 admission as a permit object,
// so the admission is released on every path by the permit's destructor.
#include "infrastructure/staging/import_attempt.h"

#include <utility>

namespace tovren::staging {

namespace {

domain::ImportError import_error(std::string_view code) {
  return domain::ImportError{std::string(code), std::string(domain::kDefaultImportMessage), {}, {}, {}, {}};
}

domain::ImportError workspace_locked() {
  return domain::ImportError{"WORKSPACE_LOCKED", "The workspace is not available right now.", {}, {}, {}, {}};
}

// The host's epoch is the token the gate checks. The admission lasts as long as the returned
// permit, so a caller keeps the result in a local until its operation ends.
std::expected<std::unique_ptr<AttemptGatePermit>, domain::ImportError> admit_lifecycle(ImportAttemptHost& host) {
  auto permit = host.gate().admit(host.epoch(), kAttemptLifecycleAdmission);
  if (!permit) return std::unexpected(domain::user_message_for_code(domain::admission_error_code(permit.error())));
  return std::move(*permit);
}

// A wake-up that cannot be delivered is dropped.
void wake(const ImportAttempt& attempt) {
  if (attempt.channel) (void)attempt.channel->send(WakeUpMessage{});
}

bool epochs_agree(const ImportAttempt& attempt) {
  return attempt.ticket_epoch.load(std::memory_order_acquire) == attempt.epoch;
}

// Takes the attempt's own admission permit out and releases it at the gate.
void release_attempt_permit(AttemptStateBlock& shared) {
  // The permit is moved out under the lock and destroyed after it, so its destructor runs at the
  // gate without the permit mutex held. A second call finds null and releases nothing.
  std::unique_ptr<AttemptGatePermit> taken;
  {
    PoisonGuard lock(shared.permit_mutex);
    taken = std::move(shared.permit);
    shared.permit_kind = kNoAdmission;
  }
  taken.reset();
}

// Empties the host's slot when it still holds `attempt`. False when the
// host's mutex is poisoned (nothing changed).
bool detach_from_host(ImportAttemptHost& host, const ImportAttempt& attempt) {
  PoisonGuard lock(host.mutex());
  if (lock.poisoned()) return false;
  // Compared by address, so a different attempt that has since taken the slot stays there. The
  // reset drops the host's reference; a caller that goes on using the attempt must hold its own.
  if (host.current_attempt().get() == &attempt) host.current_attempt().reset();
  return true;
}

}  // namespace

// ---- The one-shot reply ----------------------------------------------------

CloseReplySender& CloseReplySender::operator=(CloseReplySender&& other) noexcept {
  // The old slot is dropped first, so a receiver waiting on it wakes up. Without the self check,
  // assigning a sender to itself would drop its live slot.
  if (this != &other) {
    drop();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

CloseReplySender::~CloseReplySender() { drop(); }

// Runs after an answered reply too: `answer` keeps the slot, so the destructor still marks it
// dropped, yet the receiver gets the stored answer. A moved-from sender has no slot and returns at
// once.
void CloseReplySender::drop() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->dropped = true;
  }
  slot_->wake.notify_all();
  slot_.reset();
}

void CloseReplySender::answer(CloseAnswer answer) {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->answer && !slot_->dropped) slot_->answer = std::move(answer);
  }
  slot_->wake.notify_all();
}

std::optional<CloseAnswer> CloseReplyReceiver::wait() {
  std::unique_lock lock(slot_->mutex);
  // Testing the stored fields, not the notification, lets an answer or a drop that came before
  // this wait end it at once.
  slot_->wake.wait(lock, [&] { return slot_->answer.has_value() || slot_->dropped; });
  return slot_->answer;
}

CloseReply make_close_reply() {
  auto slot = std::make_shared<detail::CloseReplySlot>();
  return CloseReply{CloseReplySender(slot), CloseReplyReceiver(slot)};
}

// ---- Progress ------------------------------------------------------------

void AttemptStateBlock::report_first(std::uint64_t done_now, std::optional<std::uint64_t> total_now) {
  report(0, done_now, total_now);
}

void AttemptStateBlock::report(std::uint8_t stage_index, std::uint64_t done_now,
                               std::optional<std::uint64_t> total_now) {
  // `phase` is stored last: a reader that loads it with acquire and gets the value stored here
  // also sees this report's `done` and `total`, or later ones. Stage index 2 with 10 done and no
  // total gives done 10, total all ones, phase 3.
  done.store(done_now, std::memory_order_release);
  total.store(total_now.value_or(kProgressTotalUnknown), std::memory_order_release);
  phase.store(static_cast<std::uint8_t>(stage_index + 1), std::memory_order_release);
  if (further) further->report(stage_index, done_now, total_now);
}

// ---- The operations ------------------------------------------------------

std::expected<std::shared_ptr<ImportAttempt>, domain::ImportError> find_import_attempt(ImportAttemptHost& host,
                                                                                     std::string_view handle) {
  // Held until the return value is built, so the shared pointer is copied before another thread
  // can empty the slot.
  PoisonGuard lock(host.mutex());
  if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
  const std::shared_ptr<ImportAttempt>& current = host.current_attempt();
  if (!current || current->handle != handle || current->shared->released.load(std::memory_order_acquire) != 0)
    return std::unexpected(import_error("ATTEMPT_NOT_FOUND"));
  if (!epochs_agree(*current)) return std::unexpected(workspace_locked());
  return current;
}

std::expected<void, domain::ImportError> cancel_import_attempt(ImportAttemptHost& host, std::string_view handle) {
  auto permit = admit_lifecycle(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto attempt = find_import_attempt(host, handle);
  if (!attempt) return std::unexpected(std::move(attempt.error()));
  AttemptStateBlock& shared = *(*attempt)->shared;
  // Set before the state is looked at, so it stays set even when the call then returns an error
  // such as COMMIT_IN_PROGRESS.
  shared.cancel_requested.store(1, std::memory_order_release);
  wake(**attempt);
  std::uint8_t state = shared.state.load(std::memory_order_acquire);
  for (;;) {
    switch (state) {
      case attempt_state::kCommitting: return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
      case attempt_state::kUnknown: return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
      case attempt_state::kCommitted:
      case attempt_state::kFailed: return std::unexpected(import_error("ALREADY_TERMINAL"));
      case attempt_state::kCancelling:
      case attempt_state::kCancelled: return {};
      default: break;
    }
    if (state >= attempt_state::kClosed) return std::unexpected(import_error("ALREADY_TERMINAL"));
    // A failed swap reloads `state` and decides again.
    if (shared.state.compare_exchange_weak(state, attempt_state::kCancelling, std::memory_order_acq_rel)) {
      // The token is set only after a successful swap. Say 2 was loaded and the host thread then
      // stores 4: the swap fails, `state` becomes 4, and the next pass returns COMMIT_IN_PROGRESS
      // with the token untouched.
      shared.cancel_token->store(1, std::memory_order_release);
      wake(**attempt);
      return {};
    }
  }
}

CloseAnswer close_import_attempt(ImportAttemptHost& host, std::string_view handle) {
  auto permit = admit_lifecycle(host);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto found = find_import_attempt(host, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::shared_ptr<ImportAttempt> attempt = std::move(*found);
  AttemptStateBlock& shared = *attempt->shared;
  shared.cancel_requested.store(1, std::memory_order_release);
  wake(*attempt);
  // 4. The host thread is done with the attempt: nothing to ask it.
  if (shared.finished.load(std::memory_order_acquire) != 0) return release_import_attempt(host, *attempt);
  // 5, 6.
  const std::uint8_t state = shared.state.load(std::memory_order_acquire);
  if (state == attempt_state::kCommitting) return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
  if (state == attempt_state::kUnknown) return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
  // States 5, 10 and 11 go straight to the close job; the others go through cancel first, which
  // accepts 9 as it is. If a commit starts after the load above, cancel sees state 4 and its error
  // ends the close. Cancel takes a second admission while this one is held.
  if (state != attempt_state::kCommitted && state != attempt_state::kCancelled && state != attempt_state::kFailed) {
    if (auto cancelled = cancel_import_attempt(host, handle); !cancelled)
      return std::unexpected(std::move(cancelled.error()));
  }
  // 7. The close job; the host's mutex is not held while waiting.
  CloseAnswer answer = [&]() -> CloseAnswer {
    std::string handle_copy;
    {
      PoisonGuard lock(shared.mutex);
      if (lock.poisoned()) return std::unexpected(import_error("HOST_UNAVAILABLE"));
      handle_copy = shared.handle_copy;
    }
    // The sender travels inside the message, so a message destroyed unanswered marks the slot
    // dropped and the wait below ends with nullopt instead of blocking for good.
    CloseReply reply = make_close_reply();
    if (!attempt->channel ||
        attempt->channel->send(CloseJobMessage{std::move(handle_copy), std::move(reply.sender)}) != HostSend::Delivered)
      return std::unexpected(import_error("HOST_BUSY"));
    std::optional<CloseAnswer> replied = reply.receiver.wait();
    if (!replied) return std::unexpected(import_error("HOST_UNAVAILABLE"));
    // 8. The session moved on while the host thread closed the attempt.
    if (!epochs_agree(*attempt)) return std::unexpected(workspace_locked());
    return std::move(*replied);
  }();
  // 9. Detach after success, and after a failure once the host thread has
  // marked the attempt released.
  if (answer.has_value() || shared.released.load(std::memory_order_acquire) != 0) {
    if (!detach_from_host(host, *attempt)) return std::unexpected(import_error("INTERNAL_ERROR"));
    release_attempt_permit(shared);
  }
  // An error with `released` still 0 gets here with the attempt left in the slot, where a later
  // call can find it.
  return answer;
}

std::expected<void, domain::ImportError> release_import_attempt(ImportAttemptHost& host, ImportAttempt& attempt) {
  if (!detach_from_host(host, attempt)) return std::unexpected(import_error("INTERNAL_ERROR"));
  AttemptStateBlock& shared = *attempt.shared;
  release_attempt_permit(shared);
  std::uint8_t state = shared.state.load(std::memory_order_acquire);
  // The slot and the permit are already given up here; the clean-up count and the state byte stay
  // as they were.
  if (state == attempt_state::kUnknown) return {};
  // The exchange hands the counted failure to one caller, so two releases running at once lower
  // the gate's count once.
  if (shared.cleanup_failure_counted.exchange(0, std::memory_order_acq_rel) != 0) host.gate().remove_cleanup_failure();
  // A failed swap reloads `state`, so the loop also stops if the state becomes 8 after the check
  // above. From 11, say, it ends at 12.
  while (state != attempt_state::kUnknown &&
         !shared.state.compare_exchange_weak(state, attempt_state::kClosed, std::memory_order_acq_rel)) {
  }
  return {};
}

}  // namespace tovren::staging
