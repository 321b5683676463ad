// Instant-sale review and frequent-number notice commands: argument checks,
// the port calls and the replies.
#include "commands/instant_sale.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/decimal_text.h"
#include "base/hex.h"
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

// Limit on the page argument of a history request, measured in bytes on its JSON text before its
// members are read. It does not limit the reply.
constexpr std::size_t kMaxHistoryPageBytes = 4096;
// The same kind of limit for the array of transaction ids: a text of 65,536 bytes passes, one byte
// more is refused.
constexpr std::size_t kMaxSelectionBytes = 65'536;
constexpr std::size_t kMaxCursorBytes = 4096;
// The largest unsigned 32-bit value, so that the later cast of the notice limit to uint32_t loses
// nothing.
constexpr std::int64_t kMaxU32Argument = 4'294'967'295;
// Makes sure that a history limit fits 32 bits. The narrower range, 1 to kMaxHistoryPageLimit, is
// checked later in parse_history_arguments.
constexpr std::int64_t kMaxHistoryLimitArgument = 4'294'967'295;

std::unexpected<ViewError> refuse(std::string_view code) { return std::unexpected(domain::view_error(code)); }

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The value under `key` of an object payload, JSON null when the key is
// missing; nothing (after the shell's argument text) for a payload that is
// not an object.
std::optional<Json> optional_argument(app::CommandRequest& request, std::string_view key) {
  const Json& args = request.args();
  // This is the one failure here and it depends on the payload, not on the key. In a command that
  // reads several arguments the first call therefore reports it, under its own key, and the later
  // calls cannot fail.
  if (!args.is_object()) {
    reject_argument(request, key);
    return std::nullopt;
  }
  const auto it = args.find(std::string(key));
  // The value is copied out, so it lives on after the request is moved away. A missing key and an
  // explicit null look the same to the caller; one that must tell them apart has to ask the
  // payload itself, as frequent_notice_candidates does.
  return it == args.end() ? Json(nullptr) : *it;
}

// The page of a history request: offset and limit as given.
std::optional<std::pair<std::int64_t, std::int64_t>> history_page_of(const Json& page) {
  // The object and the array form both end in these two pointers into page, so the numbers are
  // checked in one place below.
  const Json* offset = nullptr;
  const Json* limit = nullptr;
  if (page.is_object()) {
    // With exactly two members and any other name refused, an object that passes the loop has
    // named offset and limit.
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
  // Shape and 32-bit fit are checked here, not the final range: [-1, 50] and [0, 0] pass and are
  // refused later by parse_history_arguments. The split matters for the answer, because the
  // transaction's range is checked in between: with transaction 0, limit -1 gives INVALID_PAGE but
  // offset -1 gives INVALID_FILTER.
  if (!o || !l || *l < 0 || *l > kMaxHistoryLimitArgument) return std::nullopt;
  return std::pair{*o, *l};
}

// Absent optional members are written as null, not left out, so each event has the same eleven
// members.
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
  // Started as an array, so a page without events is written as [] and not as null. The events
  // keep the order of the page.
  Json events = Json::array();
  for (const committed::ReviewEventRow& event : page.events) events.push_back(review_event_json(event));
  Json out = Json::object();
  out["transaction_id"] = page.transaction_id;
  out["events"] = std::move(events);
  out["review_state"] = domain::review_state_name(page.review_state);
  out["revision"] = page.revision;
  // Null when the page carries no next offset, so a client can tell the end without a further
  // request.
  out["next_offset"] = page.next_offset ? Json(*page.next_offset) : Json(nullptr);
  return out;
}

// The revision arrives as text and is written as such. It must be the one read together with the
// counts, since the reply presents the two as one state.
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
  // Derived from the count: 3 rows that are not current give true, 0 gives false. A filter that
  // uses the match state is refused earlier when stale results are found, so the flag chiefly
  // informs requests with other filters.
  out["has_stale"] = counts.not_current > 0;
  return out;
}

// The revision and the membership digest are the values a later confirm takes back as its revision
// and membershipDigest arguments.
Json bulk_summary_json(const domain::BulkSummary& summary) {
  Json ineligible = Json::object();
  ineligible["not_eligible"] = summary.ineligible.not_eligible;
  ineligible["already_approved"] = summary.ineligible.already_approved;
  ineligible["stale"] = summary.ineligible.stale;
  ineligible["unknown_transaction"] = summary.ineligible.unknown_transaction;
  Json out = Json::object();
  out["count"] = summary.count;
  out["total_amount_minor"] = summary.total_amount_minor;
  out["revision"] = summary.revision;
  out["membership_digest"] = summary.membership_digest;
  out["eligible"] = summary.eligible;
  out["ineligible"] = std::move(ineligible);
  return out;
}

Json bulk_confirmation_json(const domain::BulkConfirmation& confirmation) {
  // An approval of nothing is written as an empty array, not as null.
  Json approved = Json::array();
  for (const std::int64_t id : confirmation.approved) approved.push_back(id);
  Json out = Json::object();
  out["batch_id"] = confirmation.batch_id;
  out["approved"] = std::move(approved);
  out["revision"] = confirmation.revision;
  out["already_applied"] = confirmation.already_applied;
  return out;
}

Json notice_page_json(const committed::NoticePage& page) {
  Json candidates = Json::array();
  for (const committed::NoticeCandidate& candidate : page.candidates) {
    Json row = Json::object();
    row["phone_key"] = candidate.phone_key;
    row["approved_transaction_count"] = candidate.approved_transaction_count;
    candidates.push_back(std::move(row));
  }
  Json out = Json::object();
  out["candidates"] = std::move(candidates);
  out["revision"] = page.revision;
  // The object uses the names count and key, which notice_cursor_of accepts, so a client can send
  // it back unchanged as the after argument of the next page. On the last page the member is
  // present with null.
  if (page.next_after) {
    Json next = Json::object();
    next["count"] = page.next_after->count;
    next["key"] = page.next_after->key;
    out["next_after"] = std::move(next);
  } else {
    out["next_after"] = nullptr;
  }
  return out;
}

// The cursor of a candidate page: count and key as given.
std::optional<std::pair<std::int64_t, std::string>> notice_cursor_of(const Json& after) {
  // Pointers into after, filled by either form; the values are read once, below, after both have
  // been found.
  const Json* count = nullptr;
  const Json* key = nullptr;
  if (after.is_object()) {
    if (after.size() != 2) return std::nullopt;
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (it.key() == "count" && count == nullptr) {
        count = &*it;
      } else if (it.key() == "key" && key == nullptr) {
        key = &*it;
      } else {
        return std::nullopt;
      }
    }
  } else if (after.is_array()) {
    if (after.size() != 2) return std::nullopt;
    count = &after[0];
    key = &after[1];
  } else {
    return std::nullopt;
  }
  // The type of the key is tested before get, which would throw on a value that is not text. A
  // count of 0 passes here; check_notice_request still has its say on the whole cursor.
  if (count == nullptr || key == nullptr || !key->is_string()) return std::nullopt;
  const auto n = json_int64(*count);
  if (!n || *n < 0) return std::nullopt;
  return std::pair{*n, key->get<std::string>()};
}

// approve and revoke: the service, the four arguments, the review.
void review_command(app::CommandRequest request, domain::ReviewAction action) {
  // The port is opened first, so a failure there is answered before any argument is read. The
  // arguments are then taken as raw JSON, and their values are checked inside the work by
  // run_review.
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
  // The work owns the port and copies of the arguments, since the request they came from is moved
  // into the same call.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account),
                    transaction = std::move(*transaction), revision = std::move(*revision),
                    request_id = std::move(*request_id), action](const ViewSession&) -> ViewReply {
                     return run_review(*service, account, transaction, revision, request_id, action);
                   });
}

}  // namespace

// Accepts integers from 1 to kMaxReviewIdentifier. Missing arguments arrive as JSON null and give
// nothing, as 0 and negative numbers do.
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
  // A missing, mistyped or out-of-range account gives this one code, and it wins over faults in
  // the other arguments because it is checked first.
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  // 2 to 4.
  const auto transaction = json_int64(transaction_id);
  // Types are settled here because get_ref below throws when the value is not a string. The
  // transaction's range is not yet looked at.
  if (!transaction || !revision.is_string() || !request_id.is_string()) return refuse("INVALID_FILTER");
  // The revision must be text in canonical integer form; a JSON number is already refused above.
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
  // Arguments are checked before the gate is asked for, so a malformed request is refused even
  // while the workspace is busy and does not hold up other work.
  auto parsed = parse_review_arguments(account_id, transaction_id, revision, request_id, action);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 5 to 7: the gate (beside the short reads) is left whatever the
  // review answered.
  auto hold = app::acquire_write_access(service.gate);
  // A gate that cannot be entered and a service without a review port give the same code.
  if (!hold || !service.review) return refuse("WORKSPACE_BUSY");
  // The timestamp is taken once the gate is held, so it does not include the time spent getting
  // in.
  auto outcome = service.review->record_review(*parsed, committed_services::decision_timestamp(service));
  // Given up before the outcome is examined, so a refusal and a success leave the gate at the same
  // point; the reply is built from values already in hand.
  hold->release();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // 8.
  Json out = Json::object();
  out["transaction_id"] = outcome->transaction_id;
  out["review_state"] = domain::review_state_name(outcome->review_state);
  out["operational_classification"] = domain::operational_classification_name(outcome->operational_classification);
  out["revision"] = outcome->revision;
  return out;
}

std::expected<domain::BulkApprovalRequest, ViewError> parse_bulk_arguments(const Json& account_id,
                                                                          const Json& transaction_ids,
                                                                          const Json& revision, const Json* batch_id,
                                                                          const Json* membership_digest) {
  // The two pointers choose the form: the summary passes null for both, the confirm passes both.
  // If one were null, the other would be ignored and the request handled as a summary.
  const bool confirm = batch_id != nullptr && membership_digest != nullptr;
  // 1.
  const auto account = json_review_id(account_id);
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  // 2.
  if (!transaction_ids.is_array()) return refuse("INSTANT_SALE_DUPLICATE_IDENTITY");
  // Bounds the text before a number is read or the vector is reserved, so the reservation is
  // limited too. Each element after the first costs at least a digit and a comma, which keeps the
  // count near half the byte limit at most.
  if (json::dump(transaction_ids).size() > kMaxSelectionBytes) return refuse("INVALID_FILTER");
  domain::BulkApprovalRequest request;
  request.transaction_ids.reserve(transaction_ids.size());
  for (const Json& element : transaction_ids) {
    const auto id = json_int64(element);
    // A single element that is not an integer refuses the whole selection, with the same code as a
    // value that is not an array; nothing is skipped.
    if (!id) return refuse("INSTANT_SALE_DUPLICATE_IDENTITY");
    request.transaction_ids.push_back(*id);
  }
  // Runs on the ids in the order given, before the revision and the confirm's strings are looked
  // at, so a selection error wins over those. Its own error is passed on unchanged.
  if (auto selection = domain::check_bulk_selection(request.transaction_ids); !selection) {
    return std::unexpected(std::move(selection.error()));
  }
  // 3 (the confirm's three strings), 4.
  if (!revision.is_string() || (confirm && (!batch_id->is_string() || !membership_digest->is_string()))) {
    return refuse("INVALID_FILTER");
  }
  const auto parsed_revision = domain::parse_canonical_i64(revision.get_ref<const std::string&>());
  if (!parsed_revision) return refuse("INVALID_FILTER");
  // Makes the request independent of the order in which the client listed the ids: 9, 4, 7 and 7,
  // 9, 4 both become 4, 7, 9.
  std::sort(request.transaction_ids.begin(), request.transaction_ids.end());
  request.account_id = *account;
  request.revision = *parsed_revision;
  // 5.
  if (confirm) {
    // Copied first and tested in place; on refusal the request is dropped, so a bad value does not
    // leave this method. The types were checked together with the revision's, so get cannot throw
    // here.
    request.batch_id = batch_id->get<std::string>();
    request.membership_digest = membership_digest->get<std::string>();
    if (!domain::is_review_key(request.batch_id) ||
        !is_lower_hex(request.membership_digest, domain::kMembershipDigestLength)) {
      return refuse("INVALID_FILTER");
    }
  }
  return request;
}

std::expected<Json, ViewError> run_bulk_summary(const InstantSaleService& service, const Json& account_id,
                                                const Json& transaction_ids, const Json& revision) {
  // The two null pointers select the summary form, which leaves batch_id and membership_digest of
  // the request at their defaults.
  auto parsed = parse_bulk_arguments(account_id, transaction_ids, revision, nullptr, nullptr);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 5, 6: the gate is left whatever the summary answered.
  app::AccessGateHold hold(service.gate, app::AccessGateHold::Mode::Shared);
  // The summary reads and takes the gate in shared mode, while the confirm goes through
  // acquire_write_access.
  if (!hold.held() || !service.review) return refuse("WORKSPACE_BUSY");
  auto summary = service.review->bulk_summary(*parsed);
  hold.release();
  // The gate has been given up by now; both the error and the reply use values that no longer need
  // it.
  if (!summary) return std::unexpected(std::move(summary.error()));
  return bulk_summary_json(*summary);
}

std::expected<Json, ViewError> run_bulk_confirm(const InstantSaleService& service, const Json& account_id,
                                                const Json& transaction_ids, const Json& batch_id,
                                                const Json& membership_digest, const Json& revision) {
  // The order differs between the two signatures: here revision comes last, there it is third. All
  // are Json, so the compiler would not notice a swap.
  auto parsed = parse_bulk_arguments(account_id, transaction_ids, revision, &batch_id, &membership_digest);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 6, 7.
  auto hold = app::acquire_write_access(service.gate);
  if (!hold || !service.review) return refuse("WORKSPACE_BUSY");
  // The service receives the sorted ids, the revision, the batch id and the digest together in one
  // request, and decides on them while the gate is held.
  auto confirmation = service.review->bulk_confirm(*parsed, committed_services::decision_timestamp(service));
  hold->release();
  if (!confirmation) return std::unexpected(std::move(confirmation.error()));
  // The reply tells through already_applied whether the service reports the batch as applied
  // before, so a repeated confirm can be told from a first one.
  return bulk_confirmation_json(*confirmation);
}

std::expected<NoticeArguments, ViewError> parse_notice_arguments(const Json& limit, const std::optional<Json>& after) {
  // A.1.
  const auto l = json_int64(limit);
  // Zero passes this check, which guards the cast below; the limits that belong to the query are
  // applied by check_notice_request at the end.
  if (!l || *l < 0 || *l > kMaxU32Argument) return refuse("INVALID_FILTER");
  NoticeArguments parsed;
  parsed.limit = static_cast<std::uint32_t>(*l);
  // A.2.
  if (after) {
    // An empty optional means the first page and skips this block. An optional holding JSON null
    // does enter it and is refused, because notice_cursor_of accepts just an object or an array.
    if (json::dump(*after).size() > kMaxCursorBytes) return refuse("INVALID_FILTER");
    auto cursor = notice_cursor_of(*after);
    if (!cursor) return refuse("INVALID_FILTER");
    // The key is moved out of the decoded pair, which is not used again.
    parsed.after = committed::NoticeCursor{cursor->first, std::move(cursor->second)};
  }
  // A.3.
  if (auto checked = committed::check_notice_request(parsed.limit, parsed.after); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return parsed;
}

std::expected<Json, ViewError> run_notice_candidates(const committed_services::FrequentNoticeService& service,
                                                     const Json& limit, const std::optional<Json>& after) {
  // Done before the gate is asked for, as in the review commands; run_notice_ignore goes the other
  // way round.
  auto parsed = parse_notice_arguments(limit, after);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A.4 to A.6: the gate is held until the reply has been measured.
  app::AccessGateHold hold(service.gate, app::AccessGateHold::Mode::Shared);
  if (!hold.held() || !service.notices) return refuse("WORKSPACE_BUSY");
  auto page = service.notices->notice_candidates(parsed->limit, parsed->after);
  // There is no release call in this method: the hold lasts as long as its scope, past the size
  // check below.
  if (!page) return std::unexpected(std::move(page.error()));
  Json reply = notice_page_json(*page);
  // The finished reply is checked as JSON, after it has been built in full; if it does not fit,
  // the client gets the error and no part of the page.
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

std::expected<std::string, ViewError> parse_notice_key(const Json& phone_key) {
  // The type test must stand first, because get_ref throws on a value that is not a string.
  // Missing, mistyped and malformed keys give the same code.
  if (!phone_key.is_string() || !committed::is_notice_key(phone_key.get_ref<const std::string&>())) {
    return refuse("INVALID_FILTER");
  }
  return phone_key.get<std::string>();
}

std::expected<Json, ViewError> run_notice_ignore(const committed_services::FrequentNoticeService& service,
                                                 const Json& phone_key) {
  // A.1: the gate (beside the short reads) before the key is looked
  // at.
  auto hold = app::acquire_write_access(service.gate);
  // Since the gate comes first, a malformed key sent while the workspace is busy is answered
  // WORKSPACE_BUSY, not INVALID_FILTER. Moving the key check up would change that answer.
  if (!hold || !service.notices) return refuse("WORKSPACE_BUSY");
  // A.2.
  auto key = parse_notice_key(phone_key);
  if (!key) return std::unexpected(std::move(key.error()));
  // A.3.
  auto done = service.notices->ignore_number(*key, committed_services::decision_timestamp(service.clock));
  // The result is held in done, so the gate can be given up before success or failure is known to
  // the caller.
  hold->release();
  if (!done) return std::unexpected(std::move(done.error()));
  Json out = Json::object();
  out["phone_key"] = done->phone_key;
  out["ignored"] = done->ignored;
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
  // Only the type is settled here; the range follows after the page and the revision, so
  // transaction 0 with a malformed page gives INVALID_PAGE.
  if (!transaction) return refuse("INVALID_FILTER");
  // 3, 4.
  if (json::dump(page).size() > kMaxHistoryPageBytes) return refuse("INVALID_PAGE");
  // The first member of the pair is the offset, the second the limit.
  const auto window = history_page_of(page);
  if (!window) return refuse("INVALID_PAGE");
  // 5, 6.
  std::optional<std::int64_t> pinned;
  // No revision and a null one both mean that the request is not pinned. Any other value must be
  // canonical integer text, and a bad one gives INVALID_PAGE, not INVALID_FILTER.
  if (revision && !revision->is_null()) {
    if (!revision->is_string()) return refuse("INVALID_PAGE");
    pinned = domain::parse_canonical_i64(revision->get_ref<const std::string&>());
    if (!pinned) return refuse("INVALID_PAGE");
  }
  // 7, 8.
  if (*transaction < 1 || *transaction > domain::kMaxReviewIdentifier) return refuse("INVALID_FILTER");
  // Completes what history_page_of let through: a limit of 0, a limit above kMaxHistoryPageLimit
  // and a negative offset are refused here.
  if (window->second < 1 || window->second > committed::kMaxHistoryPageLimit || window->first < 0) {
    return refuse("INVALID_PAGE");
  }
  committed::HistoryRequest parsed;
  parsed.revision = pinned;
  parsed.account_id = *account;
  parsed.transaction_id = *transaction;
  parsed.offset = window->first;
  // The limit has been proved to lie between 1 and kMaxHistoryPageLimit, so the narrowing keeps
  // its value.
  parsed.limit = static_cast<std::uint32_t>(window->second);
  return parsed;
}

std::expected<Json, ViewError> run_history(const InstantSaleService& service, const app::SessionTicket& ticket,
                                           const Json& account_id, const Json& transaction_id, const Json& page,
                                           const std::optional<Json>& revision) {
  // Everything that depends on the arguments alone is settled before the gate; the ticket is not
  // part of the parsing and goes to the history port as received.
  auto parsed = parse_history_arguments(account_id, transaction_id, page, revision);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // 9 to 12: the gate is held until the reply has been measured.
  app::AccessGateHold hold(service.gate, app::AccessGateHold::Mode::Shared);
  if (!hold.held() || !service.history) return refuse("WORKSPACE_BUSY");
  auto read = service.history->history_page(ticket, *parsed);
  if (!read) return std::unexpected(std::move(read.error()));
  // Built and checked while the shared hold is still in scope, so the gate is left after the reply
  // is complete.
  Json reply = history_page_json(*read);
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

std::expected<Json, ViewError> read_operational_counts(committed::CommittedQueries& queries, std::int64_t account_id,
                                                       const domain::CommittedFilter& filter,
                                                       std::optional<std::int64_t> pinned_revision) {
  // C1.
  domain::CommittedFilter account_only;
  // A filter with nothing but the account separates an account problem from a problem in the
  // client's own filter, which is checked at C5.
  account_only.accounts = std::vector<std::int64_t>{account_id};
  if (auto known = queries.check_results_filter(account_only); !known) {
    // The probe holds just the account, so INVALID_FILTER can concern nothing else and is renamed.
    // Other errors are passed on as they are.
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
  // Without a pin any state is accepted. With pin 41 and a workspace at 42 the request ends here,
  // before the filter is checked or anything is counted.
  if (pinned_revision && *pinned_revision != *revision) return refuse("VIEW_STALE");
  // C5.
  if (auto checked = queries.check_results_filter(filter); !checked) return std::unexpected(checked.error());
  // C6: the transactions the filter's match-independent members select; the
  // section is one of the members left out, the direction it implies too.
  if (filter_uses_match_state(filter)) {
    // A copy, because the counts at C7 need the section that is reset here.
    domain::CommittedFilter unsectioned = filter;
    unsectioned.section.reset();
    auto stale = queries.has_stale_results(unsectioned);
    if (!stale) return std::unexpected(stale.error());
    // One stale result in the selection refuses the whole request, so buckets that depend on the
    // match state are not counted from outdated results.
    if (*stale) return refuse("MATCH_STATE_NOT_CURRENT");
  }
  // C7, C8.
  auto counts = queries.operational_bucket_counts(filter);
  if (!counts) return std::unexpected(counts.error());
  // The revision read at C3 goes out as text beside the counts made through the same queries
  // object.
  return operational_counts_json(integer_text(*revision), *counts);
}

std::expected<OperationalCountsArguments, ViewError> parse_operational_counts_arguments(const Json& account_id,
                                                                                      const Json& filter,
                                                                                      const Json& pin) {
  // 1, 2.
  const auto account = json_review_id(account_id);
  if (!account) return refuse("ACCOUNT_SCOPE_REQUIRED");
  if (!filter.is_object()) return refuse("ACCOUNT_SCOPE_REQUIRED");
  const auto accounts = filter.find("accounts");
  // The tests run left to right and each protects the next: the iterator is used once it is known
  // to be valid, and element 0 is read once the size is 1. Whether that id equals accountId is not
  // checked here; accountId 5 with accounts [7] passes and is refused at C2 as
  // INSTANT_SALE_ACCOUNT_MISMATCH.
  if (accounts == filter.end() || !accounts->is_array() || accounts->size() != 1 || !json_review_id((*accounts)[0])) {
    return refuse("ACCOUNT_SCOPE_REQUIRED");
  }
  // 3.
  auto parsed = domain::parse_account_scoped_filter(filter);
  // The parser's own code goes to the client, unlike the fixed codes used around it.
  if (!parsed) return refuse(parsed.error().code_text());
  // 4 to 6.
  const Json pin_value = pin.is_null() ? Json::object() : pin;
  // A null pin was replaced by an empty object, so it takes the same path as a pin without
  // members; the size is measured on that replacement.
  if (json::dump(pin_value).size() > domain::kMaxPinJsonBytes) return refuse("INVALID_PAGE");
  auto definition = domain::RevisionPinDefinition::parse(pin_value);
  if (!definition) return refuse("INVALID_PAGE");
  // Parsing the definition and taking the revision from it can fail separately, and both give
  // INVALID_PAGE. The revision itself may be absent, which leaves the request unpinned.
  auto pinned = definition->pinned_revision();
  if (!pinned) return refuse("INVALID_PAGE");
  // 7.
  if (!domain::FilterDefinition::validate(*parsed)) return refuse("INVALID_FILTER");
  return OperationalCountsArguments{*account, std::move(*parsed), *pinned};
}

std::expected<Json, ViewError> run_operational_counts(const committed_services::CommittedReader& reader,
                                                      const app::SessionTicket& ticket, const Json& account_id,
                                                      const Json& filter, const Json& pin) {
  // Parsed before the reader is used, so a refused request runs no query.
  const auto parsed = parse_operational_counts_arguments(account_id, filter, pin);
  if (!parsed) return std::unexpected(parsed.error());
  // 8, 9.
  return committed_services::read_committed_query<Json>(reader, ticket, [&](committed::CommittedQueries& queries) {
    // The lambda borrows parsed by reference, which holds because the result of the read is
    // returned directly and parsed lives until then.
    return read_operational_counts(queries, parsed->account_id, parsed->filter, parsed->pinned_revision);
  });
}

void frequent_notice_candidates(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::FrequentNoticeService>(request);
  if (!opened) return;
  auto limit = optional_argument(request, "limit");
  if (!limit) return;
  auto after = optional_argument(request, "after");
  if (!after) return;
  // An absent cursor is the first page; a null one is refused.
  const bool has_after = request.args().contains("after");
  // has_after had to be read from the payload before this point, because the request is moved away
  // here.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), limit = std::move(*limit), after = std::move(*after),
                    has_after](const ViewSession&) -> ViewReply {
                     // Restores the difference that optional_argument loses: a missing key becomes
                     // an empty optional, while an explicit null stays a value and is refused by
                     // parse_notice_arguments.
                     const std::optional<Json> cursor = has_after ? std::optional<Json>(after) : std::nullopt;
                     return run_notice_candidates(*service, limit, cursor);
                   });
}

void frequent_notice_ignore(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::FrequentNoticeService>(request);
  if (!opened) return;
  // A missing phoneKey arrives as JSON null and is refused in the work with INVALID_FILTER, after
  // the gate.
  auto key = optional_argument(request, "phoneKey");
  if (!key) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), key = std::move(*key)](const ViewSession&) -> ViewReply {
                     return run_notice_ignore(*service, key);
                   });
}

void instant_sale_bulk_summary(app::CommandRequest request) {
  auto opened = open_view_port<InstantSaleService>(request);
  if (!opened) return;
  auto account = optional_argument(request, "accountId");
  if (!account) return;
  auto ids = optional_argument(request, "transactionIds");
  if (!ids) return;
  auto revision = optional_argument(request, "revision");
  if (!revision) return;
  // Takes no batch id or digest; they belong to the confirm, which sends the digest this summary
  // returned.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account), ids = std::move(*ids),
                    revision = std::move(*revision)](const ViewSession&) -> ViewReply {
                     return run_bulk_summary(*service, account, ids, revision);
                   });
}

void instant_sale_bulk_confirm(app::CommandRequest request) {
  auto opened = open_view_port<InstantSaleService>(request);
  if (!opened) return;
  auto account = optional_argument(request, "accountId");
  if (!account) return;
  auto ids = optional_argument(request, "transactionIds");
  if (!ids) return;
  auto batch = optional_argument(request, "batchId");
  if (!batch) return;
  auto digest = optional_argument(request, "membershipDigest");
  if (!digest) return;
  auto revision = optional_argument(request, "revision");
  if (!revision) return;
  // The ids are sent again in full and not remembered from the summary, so each confirm is checked
  // from its own arguments.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), account = std::move(*account), ids = std::move(*ids),
                    batch = std::move(*batch), digest = std::move(*digest),
                    revision = std::move(*revision)](const ViewSession&) -> ViewReply {
                     return run_bulk_confirm(*service, account, ids, batch, digest, revision);
                   });
}

void instant_sale_approve(app::CommandRequest request) {
  // Approve and revoke differ in this one value; arguments, checks, gate and reply are shared
  // through review_command.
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
                     // Here null and a missing key are meant to be the same, so both become an
                     // empty optional and leave the history unpinned. The notice cursor, by
                     // contrast, keeps them apart.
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
  // The pin is passed on as raw JSON, with null for a missing one, which the parser turns into an
  // empty pin. A missing filter also arrives as null but is refused there with
  // ACCOUNT_SCOPE_REQUIRED.
  run_view_command(std::move(request), std::move(opened->session),
                   [reader = std::move(opened->port), account = std::move(*account), filter = std::move(*filter),
                    pin = std::move(*pin)](const ViewSession& session) -> ViewReply {
                     return run_operational_counts(*reader, session.ticket, account, filter, pin);
                   });
}

}  // namespace tovren::commands
