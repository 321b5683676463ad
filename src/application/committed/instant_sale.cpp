// The instant-sale review ports over the session's write transaction and
// read snapshot.
#include "application/committed/instant_sale.h"

#include <optional>
#include <utility>

#include "app/leased_read.h"
#include "app/workspace_lease.h"
#include "application/committed/view_value_read.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/timestamp.h"

namespace tovren::committed_services {
namespace {

// Turns each review, bulk approval, notice or history call into one write transaction or one read
// snapshot on a session ticket. Writes check the request first, then build a fresh admission from
// the stored ticket, run a committed body inside the transaction and map its outcome through
// write_answer. Reads check their request too and go through snapshot_read, which passes the
// read's answer on. The rule set and write options are shared state that these calls only read,
// and decision times come from a callable made over the service's clock.
constexpr std::string_view kInstantSaleUnavailable = "PERSISTENCE_UNAVAILABLE";

// A write transaction's outcome as the review ports answer it.
template <typename T, typename Outcome>
std::expected<T, domain::ViewError> write_answer(Outcome& outcome) {
  // Both conditions count: a value whose transaction did not commit must not be reported as done,
  // so it falls through to the error cases below.
  if (outcome.committed() && outcome.value) return std::move(*outcome.value);
  // The body's own error goes before the refusal and the busy test, so a caller sees the specific
  // domain code rather than a general one.
  if (outcome.body_error) return std::unexpected(*outcome.body_error);
  if (outcome.refusal) {
    // Not every refusal has a code of its own; one without falls back to the unavailable code.
    const auto code = app::session_check_outcome_code(*outcome.refusal);
    return std::unexpected(domain::view_error(code ? *code : kInstantSaleUnavailable));
  }
  return std::unexpected(domain::view_error(outcome.busy() ? "WORKSPACE_BUSY" : kInstantSaleUnavailable));
}

// One read on a snapshot of the ticket's session, without the gate (the
// command holds it): the read's own error is answered unchanged.
template <typename T, typename Read>
std::expected<T, domain::ViewError> snapshot_read(const app::SessionTicket& ticket, Read read) {
  return read_view_value<T>(ticket, kInstantSaleUnavailable, app::committed_read_options(nullptr), read);
}

}  // namespace

std::expected<domain::ReviewOutcome, domain::ViewError> InstantSaleReview::record_review(
    const domain::ReviewRequest& request, const committed::DecisionTime& decision_time) const {
  if (auto checked = domain::check_review_request(request); !checked) return std::unexpected(checked.error());
  // Built only after the request passed its check, so a malformed request never reaches the
  // session or the database. The admission is a local that outlives the transaction call below.
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W05,
      [&](sqlite::Connection& connection) {
        return committed::record_review_body(connection, *rules_, request, decision_time);
      },
      options_);
  return write_answer<domain::ReviewOutcome>(outcome);
}

std::expected<domain::BulkSummary, domain::ViewError> InstantSaleReview::bulk_summary(
    const domain::BulkApprovalRequest& request) const {
  // The false flag asks for the lighter check: a summary needs no batch id or digest yet, while
  // bulk_confirm passes true and demands them.
  if (auto checked = domain::check_bulk_request(request, false); !checked) return std::unexpected(checked.error());
  return snapshot_read<domain::BulkSummary>(
      ticket_, [&](sqlite::Connection& connection) -> std::expected<domain::BulkSummary, domain::ViewError> {
        // Checked before the members, so an unknown account answers its own error instead of a
        // stale view or an empty summary.
        if (auto exists = committed::account_exists(connection, request.account_id); !exists) {
          return std::unexpected(exists.error());
        }
        // Members and revision come from one evaluation on one snapshot. If the request names
        // revision 7 and the snapshot holds 8, the caller gets VIEW_STALE and no summary, even
        // though the members were evaluated without error.
        auto evaluated = committed::evaluate_bulk_members(connection, request, *rules_);
        if (!evaluated) return std::unexpected(evaluated.error());
        // The revision read with the members is the one the snapshot holds.
        if (evaluated->revision != request.revision) return std::unexpected(domain::view_error("VIEW_STALE"));
        return domain::summarize_bulk_members(request, evaluated->revision, evaluated->members);
      });
}

std::expected<domain::BulkConfirmation, domain::ViewError> InstantSaleReview::bulk_confirm(
    const domain::BulkApprovalRequest& request, const committed::DecisionTime& decision_time) const {
  if (auto checked = domain::check_bulk_request(request, true); !checked) return std::unexpected(checked.error());
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W06,
      [&](sqlite::Connection& connection) {
        // The request and the decision time are captured by reference, so this body has to run
        // before bulk_confirm returns.
        return committed::confirm_bulk_approval(connection, *rules_, request, decision_time);
      },
      options_);
  return write_answer<domain::BulkConfirmation>(outcome);
}

std::expected<committed::NoticePage, domain::ViewError> FrequentNotices::notice_candidates(
    std::uint32_t limit, const std::optional<committed::NoticeCursor>& after) const {
  if (auto checked = committed::check_notice_request(limit, after); !checked) return std::unexpected(checked.error());
  return snapshot_read<committed::NoticePage>(ticket_, [&](sqlite::Connection& connection) {
    return committed::read_notice_candidates(connection, *rules_, limit, after);
  });
}

std::expected<committed::NoticeIgnoreResult, domain::ViewError> FrequentNotices::ignore_number(
    std::string_view phone_key, const committed::DecisionTime& decision_time) const {
  // The key is tested here because the body receives it as plain text; a malformed key ends as
  // INVALID_FILTER without a transaction.
  if (!committed::is_notice_key(phone_key)) return std::unexpected(domain::view_error("INVALID_FILTER"));
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W09,
      [&](sqlite::Connection& connection) { return committed::ignore_number_body(connection, phone_key, decision_time); },
      options_);
  return write_answer<committed::NoticeIgnoreResult>(outcome);
}

// This class keeps no ticket or rules, so the session is chosen by the ticket of each call.
std::expected<committed::HistoryPage, domain::ViewError> InstantSaleHistory::history_page(
    const app::SessionTicket& ticket, const committed::HistoryRequest& request) const {
  if (auto checked = committed::check_history_request(request); !checked) return std::unexpected(checked.error());
  // No gate here: the command holds it shared around the call.
  return snapshot_read<committed::HistoryPage>(
      ticket, [&](sqlite::Connection& connection) { return committed::read_history_page(connection, request); });
}

committed::DecisionTime decision_timestamp(const InstantSaleClock& clock) {
  // The clock is captured by value, so the callable stays usable after the service it came from is
  // gone. Nothing is read until it is called, and two calls can give two different times.
  return [clock]() -> std::expected<std::string, domain::ViewError> {
    // Calling an empty std::function throws, so a missing clock is turned into the same failed
    // reading as a clock that cannot answer.
    auto reading = clock ? clock()
                         : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                               std::unexpected(platform::ClockUnavailable{}));
    if (!reading) return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
    // The time and the offset come from one reading, so they belong to the same instant even if
    // the local offset changes between calls.
    return format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  };
}

}  // namespace tovren::committed_services
