// Instant-sale review commands: argument checks, the port calls and the
// replies; the notice and bulk commands are placeholders.
#include "commands/instant_sale.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/not_available.h"
#include "base/decimal_text.h"
#include "commands/account_views.h"
#include "commands/security_frame.h"
#include "commands/view_frame.h"
#include "domain/canonical_integer.h"
#include "domain/committed_filter.h"
#include "domain/revision_pin.h"

namespace tovren::commands {
namespace {

using committed_services::InstantSaleService;
using domain::ViewError;
using json::Json;

constexpr std::size_t kMaxHistoryPageBytes = 4096;
constexpr std::int64_t kMaxHistoryLimitArgument = 4'294'967'295;

std::unexpected<ViewError> refuse(std::string_view code) { return std::unexpected(domain::view_error(code)); }

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The value under `key` of an object payload, JSON null when the key is
// missing; nothing (after the shell's argument text) for a payload that is
// not an object.
std::optional<Json> optional_argument(app::CommandRequest& request, std::string_view key) {
  const Json& args = request.args();
  if (!args.is_object()) {
    reject_argument(request, key);
    return std::nullopt;
  }
  const auto it = args.find(std::string(key));
  return it == args.end() ? Json(nullptr) : *it;
}

// The page of a history request: offset and limit as given.
std::optional<std::pair<std::int64_t, std::int64_t>> history_page_of(const Json& page) {
  const Json* offset = nullptr;
  const Json* limit = nullptr;
  if (page.is_object()) {
    if (page.size() != 2) return std::nullopt;
    for (auto it = page.begin(); it != page.end(); ++it) {
      if (it.key() == "offset") {
        offset = &*it;
      } else if (it.key() == "limit") {
        limit = &*it;
      } else {
        return std::nullopt;
      }
    }
  } else if (page.is_array()) {
    if (page.size() != 2) return std::nullopt;
    offset = &page[0];
    limit = &page[1];
  } else {
    return std::nullopt;
  }
  if (offset == nullptr || limit == nullptr) return std::nullopt;
  const auto o = json_int64(*offset);
  const auto l = json_int64(*limit);
  if (!o || !l || *l < 0 || *l > kMaxHistoryLimitArgument) return std::nullopt;
  return std::pair{*o, *l};
}

Json review_event_json(const committed::ReviewEventRow& event) {
  Json out = Json::object();
  out["event_id"] = event.event_id;
  out["kind"] = domain::review_state_name(event.kind);
  out["reason"] = event.reason;
  out["batch_id"] = optional_text_json(event.batch_id);
  out["request_id"] = optional_text_json(event.request_id);
  out["decided_at"] = event.decided_at;
  out["underlying_status"] = event.underlying_status;
  out["underlying_conflict_state"] = optional_text_json(event.underlying_conflict_state);
  out["underlying_reason"] = event.underlying_reason;
  out["phone_key"] = optional_text_json(event.phone_key);
  out["rule_version"] = event.rule_version;
  return out;
}

Json history_page_json(const committed::HistoryPage& page) {
  Json events = Json::array();
  for (const committed::ReviewEventRow& event : page.events) events.push_back(review_event_json(event));
  Json out = Json::object();
  out["transaction_id"] = page.transaction_id;
  out["events"] = std::move(events);
  out["review_state"] = domain::review_state_name(page.review_state);
  out["revision"] = page.revision;
  out["next_offset"] = page.next_offset ? Json(*page.next_offset) : Json(nullptr);
  return out;
}

Json operational_counts_json(const std::string& revision, const committed::OperationalBucketCounts& counts) {
  Json c = Json::object();
  c["all"] = counts.total;
  c["contact_matched"] = counts.contact_matched;
  c["resolved_by_decision"] = counts.resolved_by_decision;
  c["conflict"] = counts.conflict;
  c["completed_instant_sale"] = counts.completed_instant_sale;
  c["completed_total"] = counts.completed_total;
  c["awaiting_decision"] = counts.awaiting_decision;
  c["not_matchable_neutral"] = counts.not_matchable_neutral;
  c["no_matching_needed"] = counts.no_matching_needed;
  c["not_current"] = counts.not_current;
  Json out = Json::object();
  out["revision"] = revision;
  out["counts"] = std::move(c);
  out["has_stale"] = counts.not_current > 0;
  return out;
}

// approve and revoke: the service, the four arguments, the review.
void review_command(app::CommandRequest request, domain::ReviewAction action) {
  auto opened = open_view_port<InstantSaleService>(request);
  if (!opened) return;
  auto account = optional_argument(request, "accountId");
  if (!account) return;
  auto transaction = optional_argument(request, "transactionId");
  if (!transaction) return;
  auto revision = optional_argument(request, "revision");
  if (!revision) return;
  auto request_id = optional_argument(request, "requestId");
  if (!request_id) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account),
                    transaction = std::move(*transaction), revision = std::move(*revision),
                    request_id = std::move(*request_id), action](const ViewSession&) -> ViewReply {
                     return run_review(*service, account, transaction, revision, request_id, action);
                   });
}

}  // namespace

std::optional<std::int64_t> json_review_id(const Json& value) {
  const auto number = json_int64(value);
  if (!number || *number < 1 || *number > domain::kMaxReviewIdentifier) return std::nullopt;
  return number;
}

std::expected<domain::ReviewRequest, ViewError> parse_review_arguments(const Json& account_id,
                                                                      const Json& transaction_id,
                                                                      const Json& revision, const Json& request_id,
                                                                      domain::ReviewAction action) {
  // 1.
  const auto account = json_review_id(account_id);
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  // 2 to 4.
  const auto transaction = json_int64(transaction_id);
  if (!transaction || !revision.is_string() || !request_id.is_string()) return refuse("INVALID_FILTER");
  const auto parsed_revision = domain::parse_canonical_i64(revision.get_ref<const std::string&>());
  const std::string& key = request_id.get_ref<const std::string&>();
  if (!parsed_revision || key.size() != domain::kReviewKeyLength) return refuse("INVALID_FILTER");
  if (*transaction < 1 || *transaction > domain::kMaxReviewIdentifier || !domain::is_review_key(key)) {
    return refuse("INVALID_FILTER");
  }
  return domain::ReviewRequest{key, *account, *transaction, *parsed_revision, action};
}

std::expected<Json, ViewError> run_review(const InstantSaleService& service, const Json& account_id,
                                          const Json& transaction_id, const Json& revision, const Json& request_id,
                                          domain::ReviewAction action) {
  auto parsed = parse_review_arguments(account_id, transaction_id, revision, request_id, action);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 5 to 7: the gate is left whatever the review answered.
  app::AccessGateHold hold(service.gate, app::AccessGateHold::Mode::Exclusive);
  if (!hold.held() || !service.review) return refuse("WORKSPACE_BUSY");
  auto outcome = service.review->record_review(*parsed, committed_services::decision_timestamp(service));
  hold.release();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // 8.
  Json out = Json::object();
  out["transaction_id"] = outcome->transaction_id;
  out["review_state"] = domain::review_state_name(outcome->review_state);
  out["operational_classification"] = domain::operational_classification_name(outcome->operational_classification);
  out["revision"] = outcome->revision;
  return out;
}

std::expected<committed::HistoryRequest, ViewError> parse_history_arguments(const Json& account_id,
                                                                           const Json& transaction_id,
                                                                           const Json& page,
                                                                           const std::optional<Json>& revision) {
  // 1, 2.
  const auto account = json_review_id(account_id);
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  const auto transaction = json_int64(transaction_id);
  if (!transaction) return refuse("INVALID_FILTER");
  // 3, 4.
  if (json::dump(page).size() > kMaxHistoryPageBytes) return refuse("INVALID_PAGE");
  const auto window = history_page_of(page);
  if (!window) return refuse("INVALID_PAGE");
  // 5, 6.
  std::optional<std::int64_t> pinned;
  if (revision && !revision->is_null()) {
    if (!revision->is_string()) return refuse("INVALID_PAGE");
    pinned = domain::parse_canonical_i64(revision->get_ref<const std::string&>());
    if (!pinned) return refuse("INVALID_PAGE");
  }
  // 7, 8.
  if (*transaction < 1 || *transaction > domain::kMaxReviewIdentifier) return refuse("INVALID_FILTER");
  if (window->second < 1 || window->second > committed::kMaxHistoryPageLimit || window->first < 0) {
    return refuse("INVALID_PAGE");
  }
  committed::HistoryRequest parsed;
  parsed.revision = pinned;
  parsed.account_id = *account;
  parsed.transaction_id = *transaction;
  parsed.offset = window->first;
  parsed.limit = static_cast<std::uint32_t>(window->second);
  return parsed;
}

std::expected<Json, ViewError> run_history(const InstantSaleService& service, const app::SessionTicket& ticket,
                                           const Json& account_id, const Json& transaction_id, const Json& page,
                                           const std::optional<Json>& revision) {
  auto parsed = parse_history_arguments(account_id, transaction_id, page, revision);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 9 to 12: the gate is held until the reply has been measured.
  app::AccessGateHold hold(service.gate, app::AccessGateHold::Mode::Shared);
  if (!hold.held() || !service.history) return refuse("WORKSPACE_BUSY");
  auto read = service.history->history_page(ticket, *parsed);
  if (!read) return std::unexpected(std::move(read.error()));
  Json reply = history_page_json(*read);
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

std::expected<Json, ViewError> read_operational_counts(committed::CommittedQueries& queries, std::int64_t account_id,
                                                       const domain::CommittedFilter& filter,
                                                       std::optional<std::int64_t> pinned_revision) {
  // C1.
  domain::CommittedFilter account_only;
  account_only.accounts = std::vector<std::int64_t>{account_id};
  if (auto known = queries.check_results_filter(account_only); !known) {
    if (known.error().code == "INVALID_FILTER") return refuse("ACCOUNT_SCOPE_REQUIRED");
    return std::unexpected(known.error());
  }
  // C2.
  if (!filter.accounts || filter.accounts->size() != 1 || filter.accounts->front() != account_id) {
    return refuse("INSTANT_SALE_ACCOUNT_MISMATCH");
  }
  // C3, C4.
  auto revision = queries.workspace_state();
  if (!revision) return std::unexpected(revision.error());
  if (pinned_revision && *pinned_revision != *revision) return refuse("VIEW_STALE");
  // C5.
  if (auto checked = queries.check_results_filter(filter); !checked) return std::unexpected(checked.error());
  // C6: the transactions the filter's match-independent members select; the
  // section is one of the members left out, the direction it implies too.
  if (filter_uses_match_state(filter)) {
    domain::CommittedFilter unsectioned = filter;
    unsectioned.section.reset();
    auto stale = queries.has_stale_results(unsectioned);
    if (!stale) return std::unexpected(stale.error());
    if (*stale) return refuse("MATCH_STATE_NOT_CURRENT");
  }
  // C7, C8.
  auto counts = queries.operational_bucket_counts(filter);
  if (!counts) return std::unexpected(counts.error());
  return operational_counts_json(integer_text(*revision), *counts);
}

std::expected<Json, ViewError> run_operational_counts(const committed_services::CommittedReader& reader,
                                                      const app::SessionTicket& ticket, const Json& account_id,
                                                      const Json& filter, const Json& pin) {
  // 1, 2.
  const auto account = json_review_id(account_id);
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  if (!filter.is_object()) return refuse("ACCOUNT_SCOPE_REQUIRED");
  const auto accounts = filter.find("accounts");
  if (accounts == filter.end() || !accounts->is_array() || accounts->size() != 1 || !json_review_id((*accounts)[0])) {
    return refuse("ACCOUNT_SCOPE_REQUIRED");
  }
  // 3.
  auto parsed = domain::parse_account_scoped_filter(filter);
  if (!parsed) return refuse(parsed.error().code_text());
  // 4 to 6.
  const Json pin_value = pin.is_null() ? Json::object() : pin;
  if (json::dump(pin_value).size() > domain::kMaxPinJsonBytes) return refuse("INVALID_PAGE");
  auto definition = domain::RevisionPinDefinition::parse(pin_value);
  if (!definition) return refuse("INVALID_PAGE");
  auto pinned = definition->pinned_revision();
  if (!pinned) return refuse("INVALID_PAGE");
  // 7.
  if (!domain::FilterDefinition::validate(*parsed)) return refuse("INVALID_FILTER");
  // 8, 9.
  const domain::CommittedFilter& typed = *parsed;
  const std::optional<std::int64_t> revision = *pinned;
  const std::int64_t id = *account;
  return committed_services::read_committed_query<Json>(reader, ticket, [&](committed::CommittedQueries& queries) {
    return read_operational_counts(queries, id, typed, revision);
  });
}

void frequent_notice_candidates(app::CommandRequest request) { app::answer_not_available(request); }
void frequent_notice_ignore(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_bulk_confirm(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_bulk_summary(app::CommandRequest request) { app::answer_not_available(request); }

void instant_sale_approve(app::CommandRequest request) {
  review_command(std::move(request), domain::ReviewAction::Approve);
}

void instant_sale_revoke(app::CommandRequest request) {
  review_command(std::move(request), domain::ReviewAction::Revoke);
}

void instant_sale_history(app::CommandRequest request) {
  auto opened = open_view_port<InstantSaleService>(request);
  if (!opened) return;
  auto account = optional_argument(request, "accountId");
  if (!account) return;
  auto transaction = optional_argument(request, "transactionId");
  if (!transaction) return;
  auto page = optional_argument(request, "page");
  if (!page) return;
  auto revision = optional_argument(request, "revision");
  if (!revision) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account),
                    transaction = std::move(*transaction), page = std::move(*page),
                    revision = std::move(*revision)](const ViewSession& session) -> ViewReply {
                     const std::optional<Json> pinned =
                         revision.is_null() ? std::nullopt : std::optional<Json>(revision);
                     return run_history(*service, session.ticket, account, transaction, page, pinned);
                   });
}

void instant_sale_operational_counts(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::CommittedReader>(request);
  if (!opened) return;
  auto account = optional_argument(request, "accountId");
  if (!account) return;
  auto filter = optional_argument(request, "filter");
  if (!filter) return;
  auto pin = optional_argument(request, "pin");
  if (!pin) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [reader = std::move(opened->port), account = std::move(*account), filter = std::move(*filter),
                    pin = std::move(*pin)](const ViewSession& session) -> ViewReply {
                     return run_operational_counts(*reader, session.ticket, account, filter, pin);
                   });
}

}  // namespace tovren::commands
