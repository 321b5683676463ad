// The operation host's slot, its start, status, cancel, outcome and stop.
#include "application/committed/operation_host.h"

#include <array>
#include <limits>
#include <thread>
#include <utility>

#include "base/hex.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace tovren::operations {
namespace {

namespace phase = app::operation_phase;

// Runs one background job at a time on a detached thread and lets other threads follow, cancel and
// collect it. Two kinds of shared state carry this: the slot, guarded by the host mutex, and the
// phase in the operation's record, an atomic changed here by compare-and-swap without that mutex.
// start fills the slot, status, cancel and stop look the record up by handle and then work on it
// unlocked, and take_outcome empties the slot after the end. The thread owns its job, hold and
// record, so it needs nothing from the host.
constexpr std::size_t kOperationJobStackBytes = 8 * 1024 * 1024;
constexpr std::size_t kHandleBytes = 24;

// One code per error kind from 1 on; both admission refusals share the
// first.
constexpr std::array<std::string_view, 7> kErrorCodes = {
    "WORKSPACE_BUSY", "JOB_IN_PROGRESS", "JOB_OUTCOME_PENDING", "JOB_NOT_FOUND",
    "JOB_ALREADY_ENDED", "APP_CLOSING", "INTERNAL_ERROR",
};

OperationError error(OperationErrorKind kind) { return OperationError{kind}; }

// Keeps a phase byte inside the seven names: 3 stays 3, while 9 becomes 6 and reads as failed.
std::uint8_t clamped_phase(std::uint8_t value) { return value > phase::kFailed ? phase::kFailed : value; }

std::uint64_t elapsed_ms_since(platform::MonotonicClock::time_point started) {
  const auto now = platform::monotonic_now();
  // Answers 0 for a start that is not in the past, so a negative difference cannot become a huge
  // unsigned number.
  if (now <= started) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// 24 bytes of the system's random generator as 48 lowercase digits.
std::optional<std::string> new_operation_handle() {
  auto bytes = platform::random_bytes<kHandleBytes>();
  if (!bytes) return std::nullopt;
  return hex_lower(*bytes);
}

}  // namespace

std::string_view operation_kind_name(std::uint8_t kind) {
  // start stores the kind byte without checking it, so the default covers both export's 0 and
  // unknown values.
  switch (kind) {
    case 1: return "adoption";
    case 2: return "rules";
    case 3: return "rebuild";
    default: return "export";
  }
}

std::string_view operation_phase_name(std::uint8_t value) {
  // Indexed by the phase value, so the order must follow the phase numbers.
  constexpr std::array<std::string_view, 7> kNames = {"running",   "cancelling", "publishing", "finalizing",
                                                       "completed", "cancelled",  "failed"};
  return kNames[clamped_phase(value)];
}

std::string_view OperationError::code() const {
  const auto index = static_cast<std::size_t>(kind);
  // Kinds 0 and 1 both land on index 0. From there the kind is shifted by one: InProgress, 2,
  // reads entry 1 and Internal, 7, reads entry 6, the last. A new kind needs its code at the
  // matching place.
  return kErrorCodes[index == 0 ? 0 : index - 1];
}

std::string_view cancel_answer_text(CancelAnswer answer) {
  return answer == CancelAnswer::Requested ? "requested" : "past_cancel_point";
}

bool enter_phase(app::OperationRecord& record, std::uint8_t target) {
  std::uint8_t seen = record.state.load(std::memory_order_acquire);
  for (;;) {
    // Tested before the refusal below, so a job that repeats its step to finalizing gets true,
    // while going from finalizing back to publishing gets false.
    if (seen == target) return true;
    if (seen != phase::kRunning && seen != phase::kPublishing) return false;
    // A failed exchange reloads `seen`, and the loop judges the new phase. When a cancel and this
    // step race from running, only one exchange wins: if the cancel does, the next turn finds
    // cancelling and answers false.
    if (record.state.compare_exchange_weak(seen, target, std::memory_order_acq_rel)) return true;
  }
}

platform::Status start_detached_thread(std::string_view name, std::function<void()> body) {
  auto thread = platform::Thread::start(name, kOperationJobStackBytes, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  // Nobody joins the thread afterwards, so the body must own or share all it uses.
  thread->detach();
  return {};
}

OperationHost::OperationHost(std::shared_ptr<app::WorkspaceAccessGate> admission, std::uint64_t session_epoch,
                             OperationHostSettings settings)
    : admission_(std::move(admission)), session_epoch_(session_epoch), settings_(std::move(settings)) {}

// Neither stops nor awaits a job. A running thread holds its box and a copy of the epoch, not a
// pointer to the host.
OperationHost::~OperationHost() = default;

bool OperationHost::attach_closing_signal(ClosingSignal signal) {
  PoisonGuard guard(mutex_);
  // An empty signal is refused, so a set closing_ can be called without a further test.
  if (closing_ || !signal) return false;
  closing_ = std::move(signal);
  return true;
}

std::optional<OperationError> OperationHost::start_refusal_locked() const {
  // Comes before the slot test, so during a close a caller hears Closing even when an outcome is
  // also pending.
  if (closing_ && closing_()) return error(OperationErrorKind::Closing);
  if (slot_) {
    const bool ended = app::is_terminal_phase(slot_->record->state.load(std::memory_order_acquire));
    return error(ended ? OperationErrorKind::OutcomePending : OperationErrorKind::InProgress);
  }
  return std::nullopt;
}

std::expected<std::string, OperationError> OperationHost::start(const app::SessionTicket& caller, std::uint8_t kind,
                                                                app::AdmissionClass admission, app::OperationJob job) {
  {
    PoisonGuard guard(mutex_);
    // This early look spares a start that would be refused anyway from waiting for the gate. It
    // decides nothing for good, as the mutex is released at the end of the block.
    if (auto refused = start_refusal_locked()) return std::unexpected(*refused);
  }
  // The hold may wait for short reads: not under the host mutex, which the
  // status reads and the close's check take.
  auto hold = app::acquire_operation_access(admission_, admission);
  if (!hold) {
    return std::unexpected(error(hold.error() == app::AdmissionRefusal::SharedRefused
                                     ? OperationErrorKind::SharedRefused
                                     : OperationErrorKind::ExclusiveRefused));
  }
  // Declared after the hold, so on the early returns below the mutex is released first and the
  // hold is given back outside it.
  PoisonGuard guard(mutex_);
  // Another start may have filled the slot, or a close begun, meanwhile.
  if (auto refused = start_refusal_locked()) return std::unexpected(*refused);
  std::optional<std::string> handle = new_operation_handle();
  if (!handle) return std::unexpected(error(OperationErrorKind::Internal));
  auto record = std::make_shared<app::OperationRecord>(kind);

  // platform threads take a copyable body; the job and the hold are
  // move-only, so the thread owns them through this box.
  struct Launch {
    app::OperationJob job;
    app::AccessGateHold hold;
    std::shared_ptr<app::OperationRecord> record;
    app::SessionTicket ticket;
  };
  // From here the box is the only owner of the job and the hold. The record is copied, because the
  // slot needs it as well.
  auto launch = std::make_shared<Launch>(Launch{std::move(job), std::move(*hold), record, caller});
  // Copied to a local so that the lambda does not capture the host.
  const std::uint64_t session_epoch = session_epoch_;
  auto started = settings_.start_thread(kOperationThreadName, [launch, session_epoch]() {
    const std::uint64_t admitted_epoch = launch->ticket.epoch;
    app::run_operation_job(std::move(launch->job), std::move(launch->record), std::move(launch->hold),
                           admitted_epoch, session_epoch);
    // The box lives as long as some copy of the thread body does; clearing the ticket here lets go
    // of it as soon as the job is over.
    launch->ticket = app::SessionTicket{};
  });
  if (!started) {
    // The thread never ran: its box (the hold and the job) ends here.
    launch.reset();
    return std::unexpected(error(OperationErrorKind::Internal));
  }
  // Filled only once the thread has started, under the mutex taken before the second check, so
  // other members see either an empty slot or a whole entry. The job may already have ended by
  // now; its result is in the shared record. The handle is copied here and moved out only in the
  // return.
  slot_ = Entry{*handle, caller, std::move(record)};
  return std::move(*handle);
}

std::shared_ptr<app::OperationRecord> OperationHost::find_locked(std::string_view handle) const {
  if (!slot_ || slot_->handle.size() != handle.size() || slot_->handle != handle) return nullptr;
  return slot_->record;
}

std::expected<std::shared_ptr<app::OperationRecord>, OperationError> OperationHost::find(
    std::string_view handle) const {
  // The mutex covers the lookup alone. The returned shared pointer keeps the record alive even if
  // the outcome is taken and the slot emptied right after.
  PoisonGuard guard(mutex_);
  auto record = find_locked(handle);
  if (!record) return std::unexpected(error(OperationErrorKind::NotFound));
  return record;
}

std::expected<OperationStatus, OperationError> OperationHost::status(std::string_view handle) const {
  auto found = find(handle);
  if (!found) return std::unexpected(found.error());
  const app::OperationRecord& record = **found;
  OperationStatus status;
  app::OperationRecord::Observed seen = record.observe();
  // The sentinel for an unknown total is not passed on as a number; total stays empty instead.
  if (seen.total != app::kOperationTotalUnknown) status.total = seen.total;
  status.done = seen.done;
  status.step = seen.step;
  status.kind = record.kind;
  const std::uint8_t current = seen.phase;
  status.phase = clamped_phase(current);
  status.handle = std::string(handle);
  status.outcome = std::move(seen.outcome);
  status.elapsed_ms = elapsed_ms_since(record.started);
  // An ended phase no longer shows that a cancel was asked, so the outcome is consulted too. A job
  // that completed or failed despite the request reads false after its end.
  status.cancel_requested = current == phase::kCancelling ||
                            (status.outcome && status.outcome->state == phase::kCancelled);
  return status;
}

std::expected<CancelAnswer, OperationError> OperationHost::cancel(std::string_view handle) {
  auto found = find(handle);
  if (!found) return std::unexpected(found.error());
  app::OperationRecord& record = **found;
  std::uint8_t seen = record.state.load(std::memory_order_acquire);
  for (;;) {
    switch (seen) {
      case phase::kRunning:
        // The exchange succeeds only while the phase is still running, so a job that has just
        // moved to publishing is not pulled back. A spurious failure leaves `seen` at running and
        // simply tries again.
        if (record.state.compare_exchange_weak(seen, phase::kCancelling, std::memory_order_acq_rel)) {
          return CancelAnswer::Requested;
        }
        continue;  // `seen` holds the phase found instead
      case phase::kCancelling: return CancelAnswer::Requested;
      case phase::kPublishing:
      case phase::kFinalizing: return CancelAnswer::PastCancelPoint;
      default: return std::unexpected(error(OperationErrorKind::AlreadyEnded));
    }
  }
}

std::expected<std::optional<app::OperationOutcome>, OperationError> OperationHost::take_outcome(
    std::string_view handle) {
  PoisonGuard guard(mutex_);
  auto record = find_locked(handle);
  if (!record) return std::unexpected(error(OperationErrorKind::NotFound));
  if (!app::is_terminal_phase(record->state.load(std::memory_order_acquire))) {
    // A success holding an empty optional: the job has not ended, which callers must tell apart
    // from NotFound.
    return std::optional<app::OperationOutcome>();
  }
  // Copied before the reset, as the slot may hold the last reference. Test, copy and reset share
  // one hold of the mutex, so of two concurrent takes one gets the outcome and the other NotFound.
  app::OperationOutcome outcome = record->outcome_copy();
  slot_.reset();
  return std::optional<app::OperationOutcome>(std::move(outcome));
}

std::expected<ShutdownAnswer, OperationError> OperationHost::stop(std::string_view handle) {
  auto found = find(handle);
  if (!found) return std::unexpected(found.error());
  app::OperationRecord& record = **found;
  std::uint8_t seen = record.state.load(std::memory_order_acquire);
  for (bool asked = false; !asked;) {
    switch (seen) {
      case phase::kRunning:
        // When the exchange fails `asked` stays false and `seen` holds the phase found, so the
        // switch decides anew, perhaps for Busy or Stopped.
        asked = record.state.compare_exchange_weak(seen, phase::kCancelling, std::memory_order_acq_rel);
        break;
      case phase::kCancelling: asked = true; break;
      case phase::kPublishing:
      case phase::kFinalizing: return ShutdownAnswer::Busy;
      default: return ShutdownAnswer::Stopped;
    }
  }
  // Looked up again because the job may have ended and its outcome been taken since the first
  // lookup; that shows as NotFound.
  auto again = find(handle);
  if (!again) return std::unexpected(again.error());
  const auto deadline = platform::monotonic_now() + settings_.shutdown_limit;
  for (;;) {
    // The phase is tested before the deadline, so even a limit of zero gets one look. With the
    // default settings the wait is about 10 seconds in steps of at least 10 ms.
    if (app::is_terminal_phase((*again)->state.load(std::memory_order_acquire))) return ShutdownAnswer::Stopped;
    if (platform::monotonic_now() >= deadline) return ShutdownAnswer::Busy;
    std::this_thread::sleep_for(settings_.shutdown_poll);
  }
}

std::optional<std::string> OperationHost::current_handle() const {
  PoisonGuard guard(mutex_);
  if (!slot_) return std::nullopt;
  return slot_->handle;
}

std::optional<std::string> OperationHost::active_operation_handle() {
  PoisonGuard guard(mutex_);
  // An ended operation does not count as active, though it still fills the slot and blocks the
  // next start; current_handle reports it in both cases.
  if (!slot_ || app::is_terminal_phase(slot_->record->state.load(std::memory_order_acquire))) return std::nullopt;
  return slot_->handle;
}

std::optional<std::uint8_t> OperationHost::current_job_phase() {
  PoisonGuard guard(mutex_);
  if (!slot_) return std::nullopt;
  // The raw phase byte, not clamped as in status, and also given for an ended operation.
  return slot_->record->state.load(std::memory_order_acquire);
}

std::uint8_t OperationHost::shutdown(const std::string& handle) {
  auto stopped = stop(handle);
  if (!stopped) {
    // With the handle gone there is no job left to stop, so the close gets the accepted value
    // rather than busy.
    return stopped.error().kind == OperationErrorKind::NotFound ? app::kOperationShutdownAccepted
                                                                : kOperationShutdownBusy;
  }
  return *stopped == ShutdownAnswer::Stopped ? app::kOperationShutdownOk : kOperationShutdownBusy;
}

}  // namespace tovren::operations
