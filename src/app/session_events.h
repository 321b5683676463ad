// Carrying outcomes from worker threads to the rest of the session: the
// session event log (every lease refusal, write and admission leaves one
// entry), and the two runners of the session's background work, which run a
// job only when its epochs match and publish its outcome where status readers
// find it.
//
// Invariants:
// - the event log only grows; an append cannot fail, also on a poisoned
//   controller lock;
// - an operation's terminal state byte is written after its outcome is stored
//   under the record's mutex, so a reader that sees a terminal state finds the
//   outcome already there;
// - a contact change whose epochs differ before or after it ran publishes
//   "Unknown", which keeps the session from closing until it is resolved.
//
// Threads: any thread may record an event; each runner takes one mutex at a
// time and holds it only while copying the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "base/poison_mutex.h"
#include "platform/clock.h"

namespace tovren::app {

// Outcome bytes of a session event.
inline constexpr std::uint8_t kEventOutcomeNotCommitted = 0;  // also every lease refusal
inline constexpr std::uint8_t kEventOutcomeCommitted = 1;
inline constexpr std::uint8_t kEventOutcomeUnknown = 2;

// Appends one event at the back of the controller's log. Cannot fail.
void record_session_event(SessionController& controller, std::optional<std::uint64_t> epoch, std::uint8_t outcome,
                          std::vector<std::string> codes);

// --- Background operations ----------------------------------------------------

// The phase byte of an operation record: 0 running (can be cancelled), 1
// cancelling (cancel asked), 2 publishing and 3 finalizing (past the cancel
// point), then the terminal phases 4 completed, 5 cancelled, 6 failed.
namespace operation_phase {
inline constexpr std::uint8_t kRunning = 0;
inline constexpr std::uint8_t kCancelling = 1;
inline constexpr std::uint8_t kPublishing = 2;
inline constexpr std::uint8_t kFinalizing = 3;
inline constexpr std::uint8_t kCompleted = 4;
inline constexpr std::uint8_t kCancelled = 5;
inline constexpr std::uint8_t kFailed = 6;
}  // namespace operation_phase

constexpr bool is_terminal_phase(std::uint8_t phase) noexcept { return phase >= operation_phase::kCompleted; }

inline constexpr std::uint8_t kOperationKindNone = 0xFF;
// Every failure the runner decides itself ends in this phase.
inline constexpr std::uint8_t kOperationStateFailed = operation_phase::kFailed;
// The total of an operation whose amount of work is not known.
inline constexpr std::uint64_t kOperationTotalUnknown = ~std::uint64_t{0};

// What a finished operation published.
struct OperationOutcome {
  std::string code;
  std::uint8_t state = 0;                  // its terminal phase (4, 5 or 6)
  std::uint8_t kind = kOperationKindNone;  // 0xFF while nothing was published

  bool operator==(const OperationOutcome&) const = default;
};

// The record of one background operation, made by its host with phase 0 and
// the start time. The outcome is guarded by `mutex` and written once; the
// phase byte and the progress words are read and written without it: the
// job (or its progress thread) stores `progress_done`, `progress_total` and
// `progress_step` (the job's own number for the part of its work under way,
// 0 for none) whenever it likes, and readers may see a slightly old value.
struct OperationRecord {
  explicit OperationRecord(std::uint8_t operation_kind,
                           platform::MonotonicClock::time_point start = platform::monotonic_now())
      : started(start), kind(operation_kind) {}
  OperationRecord(const OperationRecord&) = delete;
  OperationRecord& operator=(const OperationRecord&) = delete;

  OperationOutcome outcome_copy() const {
    PoisonGuard guard(mutex);
    return outcome;
  }
  // The outcome once one was published; none before.
  std::optional<OperationOutcome> published_outcome() const {
    PoisonGuard guard(mutex);
    if (outcome.kind == kOperationKindNone) return std::nullopt;
    return outcome;
  }
  // The phase, the published outcome and the progress words read together
  // under the mutex: an outcome comes with its terminal phase, and a count
  // that the outcome's publication completes comes with them, never before.
  struct Observed {
    std::uint8_t phase = operation_phase::kRunning;
    std::optional<OperationOutcome> outcome;
    std::uint64_t done = 0;
    std::uint64_t total = kOperationTotalUnknown;
    std::uint8_t step = 0;
  };
  Observed observe() const {
    PoisonGuard guard(mutex);
    Observed seen;
    seen.phase = state.load(std::memory_order_acquire);
    if (outcome.kind != kOperationKindNone) seen.outcome = outcome;
    seen.total = progress_total.load(std::memory_order_acquire);
    seen.done = progress_done.load(std::memory_order_acquire);
    seen.step = progress_step.load(std::memory_order_acquire);
    return seen;
  }

  const platform::MonotonicClock::time_point started;
  const std::uint8_t kind;
  std::atomic<std::uint8_t> state{operation_phase::kRunning};  // the phase
  std::atomic<std::uint64_t> progress_done{0};
  std::atomic<std::uint64_t> progress_total{kOperationTotalUnknown};
  std::atomic<std::uint8_t> progress_step{0};
  mutable PoisonMutex mutex;
  OperationOutcome outcome;
};

// A job's own answer: 0 completed, 1 cancelled or 2 failed (the record's
// terminal phase is that value plus 4), with an upper-case code.
struct OperationJobResult {
  std::uint8_t state = 0;
  std::string code;

  static OperationJobResult completed(std::string code) { return {0, std::move(code)}; }
  static OperationJobResult cancelled(std::string code) { return {1, std::move(code)}; }
  static OperationJobResult failed(std::string code) { return {2, std::move(code)}; }
};

// A background job: called once, on the operation's own thread, with the
// shared record of its operation. It owns whatever it needs; it may publish
// progress in the record, polls the phase for a cancel (1) at points of its
// own choosing, moves the phase past the cancel point by compare-and-swap
// before its last irrevocable step (see the host), and never writes a
// terminal phase itself.
using OperationJob = std::move_only_function<OperationJobResult(const std::shared_ptr<OperationRecord>& record)>;

// The body of the thread "operation-job". Runs `job` once when the epoch it
// was admitted under equals the epoch of the session that started it (else
// "WORKSPACE_LOCKED", state 6, job not run); an exception out of the job is
// "JOB_PANICKED", state 6; a state outside 0..2 is published as state 6 with
// the job's code. Then the job and its access hold are let go (the hold ends
// before the outcome is visible), the outcome is stored under the record's
// mutex, and only after that the terminal phase: a reader that sees a
// terminal phase always finds the outcome. Never throws.
void run_operation_job(OperationJob job, std::shared_ptr<OperationRecord> record, AccessGateHold hold,
                       std::uint64_t admitted_epoch, std::uint64_t session_epoch);

// --- Contact changes ----------------------------------------------------------

// What a finished contact change published.
struct ContactChangeOutcome {
  std::vector<std::uint8_t> request_id;
  std::string status;  // "Committed", ... as the change answers, or "Unknown", "Cancelled", "Failed"
  std::string code;
  std::optional<std::string> cause;
};

// A change's own success: its status and code. An absent record (nullopt)
// means the change could not say what became of it.
struct ContactChangeRecord {
  std::string status;
  std::string code;
};
struct ContactChangeFailure {
  std::string code;
  std::optional<std::string> message;
};
using ContactChangeResult = std::expected<std::optional<ContactChangeRecord>, ContactChangeFailure>;
using ContactChangeOperation = std::function<ContactChangeResult()>;

// The contact-change service's shared state: the current outcome and the
// resources held for the running request, under `mutex`; `published` wakes
// whoever waits for an outcome.
struct ContactChangeServiceState {
  PoisonMutex mutex;
  std::condition_variable_any published;
  std::optional<ContactChangeOutcome> current;
  std::shared_ptr<void> running_resources;
};

// The body of the contact-change thread. `session_epoch` answers the current
// session's epoch (nullopt when none); it is compared with `admitted_epoch`
// before the change runs and again after it ran: a difference either time
// publishes "Unknown"/"COMMIT_OUTCOME_UNKNOWN". Otherwise the result is mapped
// (success as it says; COMMIT_OUTCOME_UNKNOWN "Unknown"; CONTACT_CHANGE_CANCELLED
// "Cancelled"; any other failure "Failed"/"CONTACT_CHANGE_FAILED" with its
// message or "Persistence"; no record "Unknown"). The running resources are
// released unless the status is "Unknown". An exception out of the change is
// published as "Unknown". Never throws.
void run_contact_change_job(std::vector<std::uint8_t> request_id, ContactChangeServiceState& service,
                            ContactChangeOperation change, std::uint64_t admitted_epoch,
                            const std::function<std::optional<std::uint64_t>()>& session_epoch);

}  // namespace tovren::app
