// The decision writer over the session's write transaction, and the service
// around it.
#include "application/committed/resolution_apply.h"

#include <utility>

#include "app/workspace_lease.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/timestamp.h"

namespace tovren::committed_services {

// Carries one decision from the command to the database in two layers. The service takes the
// exclusive hold, reads the clock and formats the time, then hands both request and time to the
// writer. The writer runs the decision body inside a single transaction and reduces the outcome to
// the applied result or one view error.
std::expected<committed::ResolutionApplied, domain::ViewError> ResolutionWriter::apply_resolution(
    const committed::ResolutionRequest& request, std::string_view decision_time) const {
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W04,
      [&](sqlite::Connection& connection) {
        return committed::apply_resolution_body(connection, *rules_, request, decision_time);
      },
      options_);
  if (outcome.committed() && outcome.value) return std::move(*outcome.value);
  // The body's own error goes out unchanged; refusal and busy are looked at only when the body
  // reported none.
  if (outcome.body_error) return std::unexpected(*outcome.body_error);
  if (outcome.refusal) {
    // A refusal that the session check gives no code for still answers an error,
    // PERSISTENCE_UNAVAILABLE.
    const auto code = app::session_check_outcome_code(*outcome.refusal);
    return std::unexpected(committed::resolution_error(code ? *code : "PERSISTENCE_UNAVAILABLE"));
  }
  return std::unexpected(committed::resolution_error(outcome.busy() ? "WORKSPACE_BUSY" : "PERSISTENCE_UNAVAILABLE"));
}

std::expected<committed::ResolutionApplied, domain::ViewError> ResolutionApplyService::apply(
    const committed::ResolutionRequest& request) const {
  // 8. No other write may be in the gate; the short reads go on beside this one.
  auto hold = app::acquire_write_access(gate_);
  // The hold is a local, so it lasts until the writer has returned and is released on every early
  // return too.
  if (!hold) return std::unexpected(committed::resolution_error("WORKSPACE_BUSY"));
  // 9, 10.
  auto reading = clock_ ? clock_()
                        : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                              std::unexpected(platform::ClockUnavailable{}));
  // An empty clock function counts as a failed reading, and nothing has been written at this
  // point.
  if (!reading) return std::unexpected(committed::resolution_error("CLOCK_UNAVAILABLE"));
  const std::string decision_time = format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  // 11.
  return writer_->apply_resolution(request, decision_time);
}

}  // namespace tovren::committed_services
