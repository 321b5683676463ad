// The session event log's append and the two background job runners.
#include "app/session_events.h"

#include <utility>

namespace tovren::app {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kOutcomeUnknownCode = "COMMIT_OUTCOME_UNKNOWN";
constexpr std::string_view kCancelledCode = "CONTACT_CHANGE_CANCELLED";

ContactChangeOutcome unknown_outcome() {
  return ContactChangeOutcome{{}, std::string(kUnknown), std::string(kOutcomeUnknownCode), std::nullopt};
}

ContactChangeOutcome map_change_result(const ContactChangeResult& result) {
  if (result) {
    if (!result->has_value()) return unknown_outcome();
    return ContactChangeOutcome{{}, (*result)->status, (*result)->code, std::nullopt};
  }
  const ContactChangeFailure& failure = result.error();
  if (failure.code == kOutcomeUnknownCode) return unknown_outcome();
  if (failure.code == kCancelledCode) {
    return ContactChangeOutcome{{}, "Cancelled", std::string(kCancelledCode), std::nullopt};
  }
  return ContactChangeOutcome{{}, "Failed", "CONTACT_CHANGE_FAILED",
                              failure.message ? *failure.message : std::string("Persistence")};
}

}  // namespace

void record_session_event(SessionController& controller, std::optional<std::uint64_t> epoch, std::uint8_t outcome,
                          std::vector<std::string> codes) {
  controller.record_session_event(SessionEvent{epoch, outcome, std::move(codes)});
}

void run_operation_job(OperationJob job, std::shared_ptr<OperationRecord> record, AccessGateHold hold,
                       std::uint64_t admitted_epoch, std::uint64_t session_epoch) {
  OperationOutcome outcome;
  if (admitted_epoch != session_epoch || !record) {
    outcome.code = "WORKSPACE_LOCKED";
    outcome.state = kOperationStateFailed;
  } else {
    try {
      OperationJobResult result = job(record);
      outcome.code = std::move(result.code);
      outcome.state = result.state <= 2 ? static_cast<std::uint8_t>(result.state | 4U) : kOperationStateFailed;
    } catch (...) {
      outcome.code = "JOB_PANICKED";
      outcome.state = kOperationStateFailed;
    }
  }
  // What the job owned, and its hold of the access gate, end before anyone
  // can see that the operation ended.
  job = nullptr;
  hold.release();
  if (!record) return;
  // The outcome and the terminal phase change together under the record's
  // mutex: whoever reads both under it never sees an outcome beside a
  // running phase, and whoever sees the terminal phase finds the outcome.
  // A completed operation has done all of its work: a known total is
  // reached with the phase, and not before.
  {
    PoisonGuard guard(record->mutex);
    const std::uint8_t state = outcome.state;
    const std::uint64_t total = record->progress_total.load(std::memory_order_acquire);
    if (state == operation_phase::kCompleted && total != kOperationTotalUnknown)
      record->progress_done.store(total, std::memory_order_release);
    outcome.kind = record->kind;
    record->outcome = std::move(outcome);
    record->state.store(state, std::memory_order_release);
  }
  record.reset();
}

void run_contact_change_job(std::vector<std::uint8_t> request_id, ContactChangeServiceState& service,
                            ContactChangeOperation change, std::uint64_t admitted_epoch,
                            const std::function<std::optional<std::uint64_t>()>& session_epoch) {
  const auto epochs_match = [&] {
    if (!session_epoch) return false;
    const std::optional<std::uint64_t> current = session_epoch();
    return current && *current == admitted_epoch;
  };
  ContactChangeOutcome outcome = unknown_outcome();
  if (epochs_match()) {
    std::optional<ContactChangeOutcome> mapped;
    try {
      mapped = map_change_result(change());
    } catch (...) {
      // The change may have written before it failed: its outcome is not known.
      mapped.reset();
    }
    change = nullptr;
    // A result of a session that ended meanwhile is not trusted.
    if (mapped && epochs_match()) outcome = std::move(*mapped);
  }
  outcome.request_id = std::move(request_id);
  std::shared_ptr<void> released;
  {
    PoisonGuard guard(service.mutex);
    const bool unknown = outcome.status == kUnknown;
    service.current = std::move(outcome);
    if (!unknown) released = std::move(service.running_resources);
  }
  service.published.notify_one();
  // The request's resources are let go outside the service's lock.
  released.reset();
}

}  // namespace tovren::app
