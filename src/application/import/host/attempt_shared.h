// The state of one import attempt that the command side and the attempt's
// host thread share: the attempt state byte with its write rule, the cancel
// request, the current preview handle, the progress counters, the outcome
// published with the state, the admission permit the attempt holds, and the
// flags of its teardown.
//
// Invariants:
// - every write of the state byte goes through set_attempt_status or a
//   compare-and-swap from a known state: a state below 10 never replaces 9
//   (cancelling); 10 (cancelled), 11 (failed) and 12 (closed) always win;
// - `cancel_requested` and `holds_gate_count` change only by atomic swap,
//   so each is set (and the gate count taken or given back) once;
// - the permit is taken out under `permit_mutex` and released outside it;
//   dropping the record releases a permit still held.
//
// Lock order: the host's slot mutex before `permit_mutex`; no other two of
// these mutexes are held together. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/admission_gate.h"
#include "base/poison_mutex.h"
#include "domain/outcome_codes.h"
#include "infrastructure/source/source_content.h"
#include "platform/clock.h"

namespace tovren::import_host {

// The attempt state byte, named as the attempt status reports it.
namespace attempt_state {
inline constexpr std::uint8_t kProcessing = 0;
inline constexpr std::uint8_t kDuplicateSource = 1;
inline constexpr std::uint8_t kPreview = 2;
inline constexpr std::uint8_t kAcknowledged = 3;
inline constexpr std::uint8_t kCommitting = 4;
inline constexpr std::uint8_t kCommitted = 5;
inline constexpr std::uint8_t kRolledBack = 6;
inline constexpr std::uint8_t kStale = 7;
inline constexpr std::uint8_t kUnknown = 8;
inline constexpr std::uint8_t kCancelling = 9;
inline constexpr std::uint8_t kCancelled = 10;
inline constexpr std::uint8_t kFailed = 11;
inline constexpr std::uint8_t kClosed = 12;  // any value from 12 up reads as closed
}  // namespace attempt_state

// The phase byte: 0 identifying, 1 staging, 2 classifying, 3 sealing, 4
// committing.
namespace attempt_phase {
inline constexpr std::uint8_t kIdentifying = 0;
inline constexpr std::uint8_t kStaging = 1;
inline constexpr std::uint8_t kClassifying = 2;
inline constexpr std::uint8_t kSealing = 3;
inline constexpr std::uint8_t kCommitting = 4;
}  // namespace attempt_phase

inline constexpr std::uint64_t kProgressTotalUnknown = ~std::uint64_t{0};

struct AttemptShared {
  AttemptShared(std::string preview, std::uint64_t token, std::optional<app::AdmissionPermit> permit,
                std::shared_ptr<void> service_reference, source::SourceKind kind = source::SourceKind::Workbook)
      : source_kind(kind),
        preview_handle(std::move(preview)),
        service(std::move(service_reference)),
        admission_token(token),
        admission_permit(std::move(permit)) {}
  AttemptShared(const AttemptShared&) = delete;
  AttemptShared& operator=(const AttemptShared&) = delete;
  ~AttemptShared();

  const platform::MonotonicClock::time_point created_at = platform::monotonic_now();
  // What the user chose to import: a statement workbook or a contact file.
  const source::SourceKind source_kind;
  // Set once by the cancel; polled by the pipeline's steps (the attempt
  // record shares the same flag) and read by the settle.
  const std::shared_ptr<std::atomic<std::uint8_t>> cancel_requested = std::make_shared<std::atomic<std::uint8_t>>(0);

  PoisonMutex preview_mutex;  // guards preview_handle
  std::string preview_handle;

  std::atomic<std::uint64_t> progress_done{0};
  std::atomic<std::uint64_t> progress_total{kProgressTotalUnknown};
  // The records (statement rows or contact cards) the staging has read so
  // far, whatever the phase: once the read has ended, the count it reached,
  // which the later phases keep (their own counts are units of their work).
  std::atomic<std::uint64_t> records_read{0};

  PoisonMutex outcome_mutex;  // guards outcome
  std::optional<domain::ImportError> outcome;

  // Kept for the attempt's life; what it refers to belongs to whoever spawned
  // the attempt (none so far).
  const std::shared_ptr<void> service;
  const std::uint64_t admission_token;

  PoisonMutex permit_mutex;  // guards admission_permit
  std::optional<app::AdmissionPermit> admission_permit;

  std::atomic<std::uint8_t> restoration_choice_pending{0};
  std::atomic<std::uint8_t> state{attempt_state::kProcessing};
  std::atomic<std::uint8_t> phase{attempt_phase::kIdentifying};
  std::atomic<std::uint8_t> closed{0};
  std::atomic<std::uint8_t> outcome_settled{0};
  std::atomic<std::uint8_t> abandon_requested{0};
  std::atomic<std::uint8_t> holds_gate_count{0};
  // A failure left the attempt's staging in place (reported by the status).
  std::atomic<std::uint8_t> cleanup_pending{0};
  // The host thread has ended (normally or not); nothing will run a job of
  // this attempt any more.
  std::atomic<std::uint8_t> host_finished{0};

  bool cancelled() const noexcept { return cancel_requested->load(std::memory_order_acquire) != 0; }
};

// Replaces the outcome (kept as it was when its mutex is poisoned; the state
// is written anyway) and writes the state by the rule above. Answers the
// state that was replaced, or that blocked the write.
std::uint8_t set_attempt_status(AttemptShared& shared, std::uint8_t new_state,
                                std::optional<domain::ImportError> outcome);

// The progress of a commit, as the status reports it while the state is
// committing. `begin_commit_progress`: nothing done, the work not known yet,
// the phase committing; a confirm calls it before it moves the state to
// committing, so that no status of the commit carries the counts of the check
// that came before it. `report_commit_progress`: the units done of the units
// in all (0: not known yet); the total is stored before the count, so that a
// status that reads the new count reads its total too. `finish_commit_progress`:
// a committed import has done all its work.
void begin_commit_progress(AttemptShared& shared);
void report_commit_progress(AttemptShared& shared, std::uint64_t done, std::uint64_t total);
void finish_commit_progress(AttemptShared& shared);

// The staging's count of the records read: `records_read`, then the phase's
// progress count (so that a status that reads the count first never finds
// fewer records read). The read reports its count as it goes and once more,
// the count reached, when it ends.
void report_records_read(AttemptShared& shared, std::uint64_t records);

// The host status code of an attempt (1 to 11; see ImportHost::status).
std::uint8_t attempt_host_status(const AttemptShared& shared);

// Takes the permit out and releases it at the gate (outside the mutex). A
// poisoned mutex is used anyway: the permit is released exactly once.
void release_attempt_permit(AttemptShared& shared);

// The ImportError of a code with its user message (no cause, step, reason
// or finding).
domain::ImportError import_error(std::string_view code);

}  // namespace tovren::import_host
