// The attempt state's write rule, the host status of an attempt and the
// release of its permit.
#include "application/import/host/attempt_shared.h"

namespace tovren::import_host {

AttemptShared::~AttemptShared() = default;  // the optional permit releases itself

std::uint8_t set_attempt_status(AttemptShared& shared, std::uint8_t new_state,
                                std::optional<domain::ImportError> outcome) {
  {
    // The outcome goes in before the state, so a reader that sees the new state does not find the
    // outcome of the one before.
    PoisonGuard lock(shared.outcome_mutex);
    if (!lock.poisoned()) shared.outcome = std::move(outcome);
  }
  // Values from 10 up are written whatever is there, which is how settle_attempt gets an attempt
  // out of 9.
  if (new_state >= attempt_state::kCancelled) return shared.state.exchange(new_state, std::memory_order_seq_cst);
  std::uint8_t current = shared.state.load(std::memory_order_seq_cst);
  // Writing 4 over 2 returns 2. If a cancel got in first, nothing is written and 9 is returned, so
  // a caller can tell from a 9 that its write was blocked.
  while (current != attempt_state::kCancelling) {
    if (shared.state.compare_exchange_weak(current, new_state, std::memory_order_seq_cst)) return current;
  }
  return current;
}

void begin_commit_progress(AttemptShared& shared) {
  shared.progress_total.store(kProgressTotalUnknown);
  shared.progress_done.store(0);
  shared.phase.store(attempt_phase::kCommitting);
}

void report_records_read(AttemptShared& shared, std::uint64_t records) {
  shared.records_read.store(records);
  shared.progress_done.store(records);
}

void report_commit_progress(AttemptShared& shared, std::uint64_t done, std::uint64_t total) {
  // A total of 0 is stored as the unknown marker, so a call with 5 and 0 reads as 5 done of an
  // unknown total.
  shared.progress_total.store(total == 0 ? kProgressTotalUnknown : total);
  shared.progress_done.store(done);
}

void finish_commit_progress(AttemptShared& shared) {
  const std::uint64_t total = shared.progress_total.load();
  // Without this test an unknown total would copy the marker, the largest 64-bit value, into the
  // count.
  if (total != kProgressTotalUnknown) shared.progress_done.store(total);
}

std::uint8_t attempt_host_status(const AttemptShared& shared) {
  // The flag outranks the state byte: once it is set the answer is 11, even if the byte still
  // reads 5.
  if (shared.closed.load(std::memory_order_acquire) != 0) return 11;
  // Settling moves the three end states up by one: a failed attempt reports 9 before and 10 after.
  const bool settled = shared.outcome_settled.load(std::memory_order_acquire) != 0;
  switch (shared.state.load(std::memory_order_seq_cst)) {
    case attempt_state::kProcessing:
    case attempt_state::kDuplicateSource:
    case attempt_state::kPreview:
    case attempt_state::kAcknowledged:
    case attempt_state::kRolledBack:
    case attempt_state::kCancelling: return 1;
    case attempt_state::kStale: return 2;
    case attempt_state::kCommitting: return 3;
    case attempt_state::kUnknown: return 4;
    case attempt_state::kCommitted: return settled ? 6 : 5;
    case attempt_state::kCancelled: return settled ? 8 : 7;
    case attempt_state::kFailed: return settled ? 10 : 9;
    default: return 11;
  }
}

void release_attempt_permit(AttemptShared& shared) {
  std::optional<app::AdmissionPermit> taken;
  {
    PoisonGuard lock(shared.permit_mutex);
    taken = std::move(shared.admission_permit);
    // Moving from an optional leaves it engaged, so it is emptied explicitly; a second call then
    // takes nothing out and releases nothing.
    shared.admission_permit.reset();
  }
  taken.reset();
}

domain::ImportError import_error(std::string_view code) { return domain::user_message_for_code(code); }

}  // namespace tovren::import_host
