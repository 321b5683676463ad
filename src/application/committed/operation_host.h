// The session's host of long background operations: re-evaluations and
// exports, one at a time, each on its own thread named "operation-job".
//
// The host owns one slot. start() fills it with a new operation (a handle of
// 48 lowercase hexadecimal characters, the caller's ticket and the shared
// OperationRecord) and starts the job's thread; while the job runs callers
// read its phase and progress (status) and ask it to stop (cancel); once it
// has ended its outcome is collected exactly once (take_outcome), which
// empties the slot for the next operation. Until then every start answers
// JOB_OUTCOME_PENDING. Nothing else empties the slot while the session lives;
// the session close stops a running job through shutdown() and leaves the
// outcome in the slot.
//
// Writing a job (what a re-evaluation or an export does on this host):
// - the job is an app::OperationJob: it receives the shared record on the
//   operation's thread and answers OperationJobResult::completed, cancelled
//   or failed with its own code; an exception escaping it ends the operation
//   as failed with "JOB_PANICKED", and the host stays usable;
// - it owns what it needs (ports, arguments): the host keeps nothing of it,
//   and drops it (together with the access hold asked for at start) on the
//   operation's thread before the outcome becomes visible;
// - it may write record->progress_done, record->progress_total
//   (kOperationTotalUnknown for unknown) and record->progress_step at any
//   time, without any lock;
// - it polls record->state at points of its own choosing: phase 1
//   (cancelling) means stop, undo what is not committed and answer cancelled;
// - before its last irrevocable step it moves the phase from running (0) or
//   publishing (2) to publishing or finalizing (3) with enter_phase(); when
//   that finds cancelling it must answer cancelled instead. From then on a
//   cancel answers "past_cancel_point" and the close cannot stop it;
// - it never writes a terminal phase and never touches the slot.
//
// Admission: start() asks the session's access gate for the hold the caller
// names (app::acquire_operation_access: Shared, a background hold, for
// exports; Exclusive for re-evaluations, which waits up to 2 s for the short
// reads in front of it but not behind another write or operation; NoHold
// only to record a failure that must show whoever holds the gate); a
// refusal is WORKSPACE_BUSY. The slot is checked first, and again once the
// hold is taken, so a start while any operation occupies it answers
// JOB_IN_PROGRESS or JOB_OUTCOME_PENDING.
//
// Threads: every member may be called from any thread. The host mutex guards
// the slot; start holds it across the slot checks, the handle and the thread
// start (not while its hold waits for reads), every other member only
// briefly; it is never held while a job runs or while shutdown waits. A poisoned host or outcome mutex is used anyway.
// Lock order: the host mutex, then the access gate's or the closing signal's
// own locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/session_events.h"
#include "app/session_hosts.h"
#include "app/workspace_access_gate.h"
#include "base/poison_mutex.h"
#include "platform/thread.h"

namespace tovren::operations {

// What an operation is; 1 to 3 are the values of domain::ReevaluationKind.
enum class OperationKind : std::uint8_t { Export = 0, Adoption = 1, Rules = 2, Rebuild = 3 };

// "export", "adoption", "rules", "rebuild"; any other byte reads "export".
std::string_view operation_kind_name(std::uint8_t kind);
// "running", "cancelling", "publishing", "finalizing", "completed",
// "cancelled", "failed"; a byte above 6 reads as 6.
std::string_view operation_phase_name(std::uint8_t phase);

// Why a host operation refused. Both admission refusals answer
// WORKSPACE_BUSY.
enum class OperationErrorKind : std::uint8_t {
  SharedRefused = 0,     // start: the shared hold was refused
  ExclusiveRefused = 1,  // start: the exclusive hold was refused
  InProgress = 2,        // start: the slot holds an operation that has not ended
  OutcomePending = 3,    // start: the slot holds an ended operation whose outcome was not taken
  NotFound = 4,          // no current operation with this handle
  AlreadyEnded = 5,      // cancel: the operation has ended
  Closing = 6,           // start: the closing signal is raised
  Internal = 7,          // start: no handle could be drawn, or the thread could not be started
};

struct OperationError {
  OperationErrorKind kind = OperationErrorKind::NotFound;
  // "WORKSPACE_BUSY", "JOB_IN_PROGRESS", "JOB_OUTCOME_PENDING",
  // "JOB_NOT_FOUND", "JOB_ALREADY_ENDED", "APP_CLOSING", "INTERNAL_ERROR".
  std::string_view code() const;
  bool operator==(const OperationError&) const = default;
};

// A copy of what status() reads of the current operation.
struct OperationStatus {
  std::optional<std::uint64_t> total;  // none while unknown
  std::uint64_t done = 0;
  std::uint8_t step = 0;  // the job's number for its work under way, 0 none
  std::uint8_t kind = 0;
  std::uint8_t phase = 0;  // clamped to 6
  std::string handle;
  std::optional<app::OperationOutcome> outcome;  // none until the job ended
  std::uint64_t elapsed_ms = 0;                  // since the start, also after the end
  bool cancel_requested = false;
};

enum class CancelAnswer : std::uint8_t { Requested, PastCancelPoint };
// "requested", "past_cancel_point".
std::string_view cancel_answer_text(CancelAnswer answer);

enum class ShutdownAnswer : std::uint8_t { Stopped, Busy };

// The close's value of OperationHostPort::shutdown for a job that could not
// be stopped (busy past the cancel point, or still running after the wait).
inline constexpr std::uint8_t kOperationShutdownBusy = 1;

// Moves the record's phase to `target` (kPublishing or kFinalizing) from
// running or publishing, by compare-and-swap. True when the phase is now
// `target` (it may already have been); false when a cancel came first
// (cancelling), or the phase is finalizing or terminal and cannot go back.
bool enter_phase(app::OperationRecord& record, std::uint8_t target);

// Starts a detached thread with the given name running `body`; errors are
// the platform's. Replaceable for tests.
using OperationThreadStarter =
    std::function<platform::Status(std::string_view name, std::function<void()> body)>;

// The system's threads with the default stack size of the platform (8 MiB).
platform::Status start_detached_thread(std::string_view name, std::function<void()> body);

// Raised while new operations must not start (a close in progress).
using ClosingSignal = std::function<bool()>;

struct OperationHostSettings {
  // shutdown() waits this long for a job to end, looking every `poll`.
  std::chrono::milliseconds shutdown_limit{10'000};
  std::chrono::milliseconds shutdown_poll{10};
  OperationThreadStarter start_thread = &start_detached_thread;
};

inline constexpr std::string_view kOperationThreadName = "operation-job";

class OperationHost final : public app::OperationHostPort {
 public:
  // `admission` is the session's access gate (null refuses every hold);
  // `session_epoch` the epoch of the session whose services hold the host:
  // a job started with a ticket of another epoch is never run and ends as
  // failed with WORKSPACE_LOCKED.
  OperationHost(std::shared_ptr<app::WorkspaceAccessGate> admission, std::uint64_t session_epoch,
                OperationHostSettings settings = {});
  OperationHost(const OperationHost&) = delete;
  OperationHost& operator=(const OperationHost&) = delete;
  ~OperationHost() override;

  // Attaches the closing signal; at most once (false, nothing changed, when
  // one is attached already). While it answers true every start answers
  // APP_CLOSING.
  bool attach_closing_signal(ClosingSignal signal);

  // In this order: under the host mutex, the closing signal (Closing) and
  // the slot (OutcomePending when its operation ended, else InProgress); the
  // hold of `admission` (SharedRefused, ExclusiveRefused); under the host
  // mutex again, the closing signal and the slot once more; a fresh handle; the record (phase running, done 0, total unknown, started
  // now); the thread (Internal when it cannot start: the hold is given back
  // and the job dropped). Then the slot holds the operation and its handle
  // is answered. Every refusal leaves the slot as it was and holds nothing.
  std::expected<std::string, OperationError> start(const app::SessionTicket& caller, std::uint8_t kind,
                                                   app::AdmissionClass admission, app::OperationJob job);

  // The current operation's record when `handle` is its handle, compared
  // byte for byte (length included); NotFound otherwise.
  std::expected<std::shared_ptr<app::OperationRecord>, OperationError> find(std::string_view handle) const;

  // NotFound as find; otherwise a copy of the record's state (see
  // OperationStatus). cancel_requested: the phase is cancelling, or the
  // published outcome is cancelled. The phase, the outcome and the counts
  // are read together (OperationRecord::observe): a completed operation's
  // full count comes with its ended phase, never beside a running one.
  std::expected<OperationStatus, OperationError> status(std::string_view handle) const;

  // NotFound as find; a running operation goes to cancelling (Requested),
  // cancelling answers Requested, publishing and finalizing PastCancelPoint,
  // an ended one AlreadyEnded. Only the phase changes; the job notices it at
  // its next check.
  std::expected<CancelAnswer, OperationError> cancel(std::string_view handle);

  // Under the host mutex: NotFound as find; none (nothing changes) while the
  // operation has not ended; otherwise its outcome, and the slot is empty:
  // a second take of the same handle is NotFound.
  std::expected<std::optional<app::OperationOutcome>, OperationError> take_outcome(std::string_view handle);

  // The session close's stop: NotFound as find; a running job is asked to
  // cancel; publishing or finalizing answers Busy at once; an ended one
  // Stopped. Then it waits (without the host mutex) for a terminal phase,
  // looking every shutdown_poll: Stopped when it came, Busy after
  // shutdown_limit; NotFound when the slot was emptied meanwhile. Never
  // empties the slot.
  std::expected<ShutdownAnswer, OperationError> stop(std::string_view handle);

  // The handle of the slot's operation, whatever its phase; none when the
  // slot is empty.
  std::optional<std::string> current_handle() const;

  // app::OperationHostPort: the handle while the operation has not ended,
  // the phase of the slot's operation, and stop() as the close counts it
  // (Stopped kOperationShutdownOk, NotFound kOperationShutdownAccepted, Busy
  // kOperationShutdownBusy).
  std::optional<std::string> active_operation_handle() override;
  std::optional<std::uint8_t> current_job_phase() override;
  std::uint8_t shutdown(const std::string& handle) override;

 private:
  struct Entry {
    std::string handle;
    app::SessionTicket ticket;
    std::shared_ptr<app::OperationRecord> record;
  };

  std::shared_ptr<app::OperationRecord> find_locked(std::string_view handle) const;
  // Under the host mutex: why a start is refused before its hold is asked.
  std::optional<OperationError> start_refusal_locked() const;

  const std::shared_ptr<app::WorkspaceAccessGate> admission_;
  const std::uint64_t session_epoch_;
  const OperationHostSettings settings_;
  mutable PoisonMutex mutex_;
  std::optional<Entry> slot_;       // under mutex_
  ClosingSignal closing_;           // under mutex_
};

}  // namespace tovren::operations
