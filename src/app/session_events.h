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
#include <vector>

#include "base/poison_mutex.h"
#include "app/session_controller.h"

namespace tovren::app {

// Outcome bytes of a session event.
inline constexpr std::uint8_t kEventOutcomeNotCommitted = 0;  // also every lease refusal
inline constexpr std::uint8_t kEventOutcomeCommitted = 1;
inline constexpr std::uint8_t kEventOutcomeUnknown = 2;

// Appends one event at the back of the controller's log. Cannot fail.
void record_session_event(SessionController& controller, std::optional<std::uint64_t> epoch, std::uint8_t outcome,
                          std::vector<std::string> codes);

// --- Background operations ----------------------------------------------------

inline constexpr std::uint8_t kOperationKindNone = 0xFF;
// Terminal states: the job's own state 0, 1 or 2 with bit 2 set; 6 is also
// every failure the runner decides.
inline constexpr std::uint8_t kOperationStateFailed = 6;

// What a finished operation published.
struct OperationOutcome {
  std::string code;
  std::uint8_t state = 0;
  std::uint8_t kind = kOperationKindNone;  // 0xFF while nothing was published
};

// The record of one background operation, made by its host with state 0. The
// outcome is guarded by `mutex`; the state byte and the progress words are
// read without it.
struct OperationRecord {
  explicit OperationRecord(std::uint8_t operation_kind) : kind(operation_kind) {}
  OperationRecord(const OperationRecord&) = delete;
  OperationRecord& operator=(const OperationRecord&) = delete;

  OperationOutcome outcome_copy() const {
    PoisonGuard guard(mutex);
    return outcome;
  }

  const std::uint8_t kind;
  std::atomic<std::uint8_t> state{0};
  std::atomic<std::int64_t> progress_done{0};
  std::atomic<std::int64_t> progress_total{-1};
  mutable PoisonMutex mutex;
  OperationOutcome outcome;
};

// A job's own answer: a state 0, 1 or 2 and an upper-case code.
struct OperationJobResult {
  std::uint8_t state = 0;
  std::string code;
};
using OperationJob = std::function<OperationJobResult()>;

// The body of the thread "operation-job". Runs `job` once when the epoch it
// was admitted under equals the epoch of the session that started it (else
// "WORKSPACE_LOCKED", state 6, job not run); an exception out of the job is
// "JOB_PANICKED", state 6; a state outside 0..2 is published as state 6 with
// the job's code. Never throws.
void run_operation_job(OperationJob job, std::shared_ptr<OperationRecord> record, std::uint64_t admitted_epoch,
                       std::uint64_t session_epoch);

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
