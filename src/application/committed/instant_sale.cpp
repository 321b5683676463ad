// The instant-sale review ports over the session's write transaction and
// read snapshot.
#include "application/committed/instant_sale.h"

#include <optional>
#include <utility>

#include "app/leased_read.h"
#include "app/workspace_lease.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/timestamp.h"

namespace tovren::committed_services {
namespace {

constexpr std::string_view kInstantSaleUnavailable = "PERSISTENCE_UNAVAILABLE";

}  // namespace

std::expected<domain::ReviewOutcome, domain::ViewError> InstantSaleReview::record_review(
    const domain::ReviewRequest& request, const committed::DecisionTime& decision_time) const {
  if (auto checked = domain::check_review_request(request); !checked) return std::unexpected(checked.error());
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W05,
      [&](sqlite::Connection& connection) {
        return committed::record_review_body(connection, *rules_, request, decision_time);
      },
      options_);
  if (outcome.committed() && outcome.value) return std::move(*outcome.value);
  if (outcome.body_error) return std::unexpected(*outcome.body_error);
  if (outcome.refusal) {
    const auto code = app::session_check_outcome_code(*outcome.refusal);
    return std::unexpected(domain::view_error(code ? *code : kInstantSaleUnavailable));
  }
  return std::unexpected(domain::view_error(outcome.busy() ? "WORKSPACE_BUSY" : kInstantSaleUnavailable));
}

std::expected<committed::HistoryPage, domain::ViewError> InstantSaleHistory::history_page(
    const app::SessionTicket& ticket, const committed::HistoryRequest& request) const {
  if (auto checked = committed::check_history_request(request); !checked) return std::unexpected(checked.error());
  std::optional<committed::HistoryPage> page;
  std::optional<domain::ViewError> body_error;
  // No gate here: the command holds it shared around the call.
  app::LeasedReadOptions options = app::committed_read_options(nullptr);
  auto done = app::run_leased_read(
      ticket, kInstantSaleUnavailable,
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto read = committed::read_history_page(snapshot.connection(), request);
        if (!read) {
          body_error = std::move(read.error());
          return std::unexpected(body_error->code);
        }
        page.emplace(std::move(*read));
        return {};
      },
      options);
  if (!done) {
    if (body_error && body_error->code == done.error()) return std::unexpected(std::move(*body_error));
    return std::unexpected(domain::view_error(done.error()));
  }
  if (!page) return std::unexpected(domain::persistence_unavailable());
  return std::move(*page);
}

committed::DecisionTime decision_timestamp(const InstantSaleService& service) {
  return [clock = service.clock]() -> std::expected<std::string, domain::ViewError> {
    auto reading = clock ? clock()
                         : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                               std::unexpected(platform::ClockUnavailable{}));
    if (!reading) return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
    return format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  };
}

}  // namespace tovren::committed_services
