// The contact-change port's read operations in the committed read frame.
#include "application/committed/contact_change_port.h"

#include <utility>
#include <variant>

#include "base/sqlite_query.h"

namespace tovren::committed_services {
namespace {

committed::ContactChangeError from_frame(const ViewError& error) {
  return committed::ContactChangeError{error.code, error.message, std::nullopt};
}

}  // namespace

ContactChangePort::ContactChangePort(std::shared_ptr<app::WorkspaceAccessGate> gate,
                                     std::shared_ptr<const domain::RuleSet> rules)
    : port_(CommittedReadPort::of(std::move(gate), std::move(rules))) {}

committed::ContactChangeResult<committed::PhoneValidation> ContactChangePort::validate_phone(
    const app::SessionTicket& ticket, std::int64_t revision, std::string_view text,
    std::optional<std::int64_t> contact_id) const {
  std::optional<committed::ContactChangeResult<committed::PhoneValidation>> answer;
  auto framed = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    answer = committed::validate_phone_reads(frame.snapshot.connection(), *port_.rule_set, revision, text, contact_id);
    return {};
  });
  // The frame's own refusal (a lost session replaces the reads' answer too).
  if (!framed) return std::unexpected(from_frame(framed.error()));
  if (!answer) return std::unexpected(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

committed::ContactChangeResult<ResolvedOutcome> ContactChangePort::resolve_outcome(const app::SessionTicket& ticket,
                                                                                 std::string_view request_id) const {
  const auto unknown = [](committed::ContactChangeError because) {
    return ResolvedOutcome{"Unknown", std::nullopt, std::move(because)};
  };
  std::optional<committed::ContactChangeResult<ResolvedOutcome>> answer;
  auto framed = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    sqlite::Connection& c = frame.snapshot.connection();
    const auto not_sound = [&] { answer = unknown(committed::contact_change_error("PERSISTENCE_UNAVAILABLE")); };
    auto integrity = sqlite::query_rows(c, "PRAGMA integrity_check");
    if (!integrity || integrity->size() != 1 || integrity->front().size() != 1 ||
        !std::holds_alternative<std::string>(integrity->front()[0]) ||
        std::get<std::string>(integrity->front()[0]) != "ok") {
      not_sound();
      return {};
    }
    auto foreign = sqlite::query_rows(c, "PRAGMA foreign_key_check");
    if (!foreign || !foreign->empty()) {
      not_sound();
      return {};
    }
    auto found = committed::find_batch_by_request(c, request_id, std::nullopt);
    if (!found) {
      if (found.error().code == "CONTACT_ACTION_INVALID") {
        answer = std::unexpected(found.error());
      } else {
        answer = unknown(found.error());
      }
    } else if (!*found) {
      answer = ResolvedOutcome{"NotApplied", std::nullopt, std::nullopt};
    } else {
      answer = ResolvedOutcome{"Applied", std::move((*found)->outcome), std::nullopt};
    }
    return {};
  });
  if (!framed) return unknown(from_frame(framed.error()));
  if (!answer) return unknown(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

committed::ContactChangeResult<committed::ContactHistoryPage> ContactChangePort::history_page(
    const app::SessionTicket& ticket, std::int64_t contact_id, const domain::contact_change::PageRequest& page) const {
  std::optional<committed::ContactChangeResult<committed::ContactHistoryPage>> answer;
  auto framed = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    answer = committed::read_contact_history_page(frame.snapshot.connection(), contact_id, page);
    return {};
  });
  if (!framed) return std::unexpected(from_frame(framed.error()));
  if (!answer) return std::unexpected(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

}  // namespace tovren::committed_services
