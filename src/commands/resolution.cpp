// Shared-key conflict resolution commands: argument checks, the port calls
// and the paged replies.
#include "commands/resolution.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/account_views.h"
#include "commands/contact_views.h"
#include "commands/security_frame.h"
#include "commands/view_frame.h"
#include "domain/canonical_integer.h"
#include "domain/page_definition.h"
#include "domain/phone_key.h"
#include "domain/resolution_decision.h"

namespace tovren::commands {
namespace {

using committed_services::ResolutionViews;
using domain::ViewError;
using json::Json;

// Each command opens a port on the session, takes its arguments in a fixed order and hands the
// rest to run_view_command as a closure that owns what it needs; once request has been moved, no
// argument can be read from it. Inside the closure the filter, key or resolution request is
// checked before the port is called, so malformed input causes no read and no change. The four
// paged reads end in read_page, which parses the page, calls the port and builds the reply. The
// key review is sent whole under a size cap, and resolution_apply is the one command that works on
// the apply service. Failures come back as ViewError values.
std::unexpected<ViewError> invalid_filter() { return std::unexpected(domain::view_error("INVALID_FILTER")); }

// Only the verdict of the parser is used: the parsed value is dropped, and the caller passes the
// original text on to the port.
bool is_normalized_key(std::string_view text) { return domain::parse_phone_key(text).has_value(); }

// The compact text of a filter fits the cap.
bool filter_text_fits(const Json& filter) { return json::dump(filter).size() <= kMaxResolutionFilterBytes; }

// A filter field that is a text or null (absent); false for another type.
bool optional_text_field(const Json& value, std::optional<std::string>& out) {
  // A null leaves out as it was, so {"state": null} filters exactly like an object without that
  // field.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The position in names is cast straight to Enum, so a table must list its names in the order of
// the enum's values, counted from zero without gaps. The comparison is exact, including case: in
// kLedgerStates "NeedsReview" gives the value 1, while "needsreview" gives nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// The order must match committed::ResolutionStateFilter, because enum_of casts the index: "Active"
// becomes 1 and "NoResolutionOrRevoked" becomes 4. A name inserted in the middle without the same
// change in the enum would shift every name after it.
constexpr std::array<std::string_view, 5> kKeyStates = {"NoResolution", "Active", "NeedsReview", "Revoked",
                                                         "NoResolutionOrRevoked"};
// Tied in the same way to the order of committed::HolderCountFilter, so "OneOrMore" becomes 3.
constexpr std::array<std::string_view, 4> kHolderCounts = {"Zero", "One", "TwoOrMore", "OneOrMore"};
// Tied to the order of committed::LedgerStateFilter. "Active" is 0 here but 1 in kKeyStates, so
// the two tables cannot stand in for each other.
constexpr std::array<std::string_view, 4> kLedgerStates = {"Active", "NeedsReview", "Superseded", "Revoked"};

// Replies carry a revision as decimal text, and parse_resolution_request likewise expects text for
// it. A negative revision is written as "0".
std::string revision_text(std::int64_t revision) {
  // After the clamp to zero a signed 64-bit value has at most 19 digits, so the buffer is large
  // enough and the conversion needs no error check.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision < 0 ? 0 : revision);
  return std::string(buffer, written.ptr);
}

// An absent value becomes null, so the key stays in the object and a reader need not test for its
// presence.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

using ResolutionSession = PortSession<ResolutionViews>;

// The work over the port, as one view command.
template <typename Work>
void run_resolution_command(app::CommandRequest request, ResolutionSession opened, Work work) {
  // The closure owns the port and the work by move and refers to no local of the command. The
  // ticket is not captured; it comes from the session that run_view_command passes in.
  run_view_command(std::move(request), std::move(opened.session),
                   [views = std::move(opened.port), work = std::move(work)](const ViewSession& s) -> ViewReply {
                     return work(*views, s.ticket);
                   });
}

// A string argument; nothing (after the shell's argument text) when it is
// missing or not a JSON string.
std::optional<std::string> text_argument(app::CommandRequest& request, std::string_view key) {
  auto value = raw_view_argument(request, key);
  if (!value) return std::nullopt;
  // raw_view_argument has already answered for a missing argument, so only a wrong type is left to
  // refuse here.
  if (!value->is_string()) {
    reject_argument(request, key);
    return std::nullopt;
  }
  return value->get<std::string>();
}

// The page argument parsed, then `read` over it, and the reply of the page
// it read: its rows within the row budget, the count, the revision and where
// the next page starts.
template <typename Read, typename Write>
ResolutionReply read_page(const Json& page, Read&& read, Write&& write) {
  // The callers check their filter or key before they come here, so a request with both a bad
  // filter and a bad page reports the filter. The port is not called for a page that does not
  // parse.
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = read(*parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  // The offset of the requested page goes along because the start of the next page is counted from
  // it.
  return paged_rows_reply(result->rows, std::forward<Write>(write), result->total, revision_text(result->revision),
                          parsed_page->offset);
}

// The last argument, "page", taken; then `run` over the port with it, as one
// view command.
template <typename Run>
void run_paged_command(app::CommandRequest request, ResolutionSession opened, Run run) {
  // The page has to be taken before request is moved in the next statement. Since it is read last,
  // a missing page is reported only when the earlier arguments were accepted.
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_resolution_command(std::move(request), std::move(opened),
                         [run = std::move(run), page = std::move(*page)](const ResolutionViews& v,
                                                                         const app::SessionTicket& t) {
                           return run(v, t, page);
                         });
}

using FilterPageRun = ResolutionReply (*)(const ResolutionViews&, const app::SessionTicket&, const Json& filter,
                                          const Json& page);

// A command of the arguments "filter" and "page", in that order, answered by
// `run`.
void run_filter_command(app::CommandRequest request, FilterPageRun run) {
  // The port is opened before the arguments are looked at, so a request that cannot get one is
  // answered for that reason, whatever its arguments are.
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  run_paged_command(std::move(request), std::move(*opened),
                    [run, filter = std::move(*filter)](const ResolutionViews& v, const app::SessionTicket& t,
                                                       const Json& page) { return run(v, t, filter, page); });
}

}  // namespace

// Fields may be left out, and an empty object keeps the defaults of SharedKeyFilter. An unknown
// name refuses the whole filter, so a misspelt field cannot silently widen the result. The two
// enum texts are collected in the loop and translated after it: {"holders": "TwoOrMore"} passes as
// text and then becomes the value at index 2.
std::expected<committed::SharedKeyFilter, ViewError> parse_shared_key_filter(const Json& filter) {
  if (!filter_text_fits(filter)) return invalid_filter();
  if (!filter.is_object()) return invalid_filter();
  std::optional<std::string> state;
  std::optional<std::string> holders;
  committed::SharedKeyFilter parsed;
  for (const auto& [name, value] : filter.items()) {
    if (name == "resolution_state") {
      if (!optional_text_field(value, state)) return invalid_filter();
    } else if (name == "with_transactions_only") {
      // Unlike the text fields, this one does not accept null: it is true, false or left out.
      if (!value.is_boolean()) return invalid_filter();
      parsed.with_transactions_only = value.get<bool>();
    } else if (name == "key") {
      if (!optional_text_field(value, parsed.key)) return invalid_filter();
    } else if (name == "holders") {
      if (!optional_text_field(value, holders)) return invalid_filter();
    } else {
      return invalid_filter();
    }
  }
  if (state) {
    parsed.state = enum_of<committed::ResolutionStateFilter>(*state, kKeyStates);
    // An unknown name leaves parsed.state empty, which would otherwise pass for a filter without a
    // state.
    if (!parsed.state) return invalid_filter();
  }
  if (holders) {
    parsed.holders = enum_of<committed::HolderCountFilter>(*holders, kHolderCounts);
    if (!parsed.holders) return invalid_filter();
  }
  // The key is tested only when one was given; a null or missing key means no restriction by key.
  if (parsed.key && !is_normalized_key(*parsed.key)) return invalid_filter();
  return parsed;
}

// Accepts an object with named fields or an array with the same fields by position. Both forms
// fill the same two variables, so the checks after the branches apply to either.
std::expected<committed::LedgerFilter, ViewError> parse_ledger_filter(const Json& filter) {
  if (!filter_text_fits(filter)) return invalid_filter();
  std::optional<std::string> state;
  committed::LedgerFilter parsed;
  if (filter.is_object()) {
    for (const auto& [name, value] : filter.items()) {
      if (name == "state") {
        if (!optional_text_field(value, state)) return invalid_filter();
      } else if (name == "key") {
        if (!optional_text_field(value, parsed.key)) return invalid_filter();
      } else {
        return invalid_filter();
      }
    }
  } else if (filter.is_array()) {
    // Position 0 is the state and position 1 the key, and trailing positions may be left out.
    // ["Active"] sets only the state, a null in position 0 followed by a key sets only the key, []
    // sets neither, and three entries are refused.
    if (filter.size() > 2) return invalid_filter();
    if (filter.size() > 0 && !optional_text_field(filter[0], state)) return invalid_filter();
    if (filter.size() > 1 && !optional_text_field(filter[1], parsed.key)) return invalid_filter();
  } else {
    return invalid_filter();
  }
  if (state) {
    parsed.state = enum_of<committed::LedgerStateFilter>(*state, kLedgerStates);
    // As in the shared-key filter, a name outside the table must fail here and not turn into an
    // absent state.
    if (!parsed.state) return invalid_filter();
  }
  if (parsed.key && !is_normalized_key(*parsed.key)) return invalid_filter();
  return parsed;
}

Json shared_key_row_json(const committed::SharedKeyRow& row) {
  Json out = Json::object();
  out["key"] = row.key;
  out["holder_count"] = row.holder_count;
  out["state"] = row.state;
  out["selected_contact"] = optional_json(row.selected_contact);
  out["transaction_count"] = row.transaction_count;
  out["selected_contact_removed"] = row.selected_contact_removed;
  return out;
}

// The row carries both the id and the text of the selected contact. previous_decision_id is null
// when the row has no earlier decision.
Json ledger_row_json(const committed::LedgerRow& row) {
  Json out = Json::object();
  out["decision_id"] = row.decision_id;
  out["key"] = row.key;
  out["selected_contact_id"] = row.selected_contact_id;
  out["selected_contact"] = row.selected_contact;
  out["state"] = row.state;
  out["is_current"] = row.is_current;
  out["activated_at"] = row.activated_at;
  out["rule_version"] = row.rule_version;
  out["previous_decision_id"] = optional_json(row.previous_decision_id);
  out["snapshot_holders"] = row.snapshot_holders;
  out["current_holders"] = row.current_holders;
  return out;
}

// label, status, conflict_state and attributed_contact may be absent and are then written as null;
// the other fields are copied as the port gave them.
Json key_transaction_row_json(const committed::KeyTransactionRow& row) {
  Json out = Json::object();
  out["account_id"] = row.account_id;
  out["account"] = row.account;
  out["label"] = optional_json(row.label);
  out["role"] = row.role;
  out["transaction_number"] = row.transaction_number;
  out["timestamp"] = row.timestamp;
  out["transaction_type"] = row.transaction_type;
  out["direction"] = row.direction;
  out["amount"] = row.amount;
  out["current"] = row.current;
  out["status"] = optional_json(row.status);
  out["conflict_state"] = optional_json(row.conflict_state);
  out["attributed_contact"] = optional_json(row.attributed_contact);
  return out;
}

Json key_holder_row_json(const committed::KeyHolderRow& row) {
  Json out = Json::object();
  out["contact_id"] = row.contact_id;
  out["display_name"] = row.display_name;
  return out;
}

// The checks go from the outside in: size, shape, types, action, key, number ranges, and last
// whether a contact fits the action. Every failure gives the same error code, so a caller cannot
// tell which step refused the request. A result is returned only after all the steps have passed.
std::expected<committed::ResolutionRequest, ViewError> parse_resolution_request(const Json& request) {
  const auto refuse = [] { return std::unexpected(committed::resolution_error("INVALID_RESOLUTION_REQUEST")); };
  // 1.
  if (json::dump(request).size() > kMaxResolutionRequestBytes) return refuse();
  // 2.
  const Json* key = nullptr;
  const Json* action = nullptr;
  const Json* contact = nullptr;
  const Json* generation = nullptr;
  const Json* revision = nullptr;
  // The five pointers refer to values inside request, so nothing is copied yet. A null pointer
  // means that the field has not been seen.
  if (request.is_object()) {
    // Each name is paired with the address of its pointer, which lets one loop fill any of the
    // five and recognise a repeated name.
    const std::array<std::pair<std::string_view, const Json**>, 5> fields = {{{"key", &key},
                                                                              {"action", &action},
                                                                              {"contact_id", &contact},
                                                                              {"generation", &generation},
                                                                              {"revision", &revision}}};
    for (const auto& [name, value] : request.items()) {
      bool known = false;
      for (const auto& [field, slot] : fields) {
        if (name != field) continue;
        // A slot that is already filled means the name came twice, and the request is refused
        // instead of letting the later value win.
        if (*slot != nullptr) return refuse();
        *slot = &value;
        known = true;
      }
      if (!known) return refuse();
    }
    // contact_id is the one field an object may leave out. Whether it is needed depends on the
    // action, which is settled in step 7.
    if (!key || !action || !generation || !revision) return refuse();
  } else if (request.is_array() && request.size() == 5) {
    // The array form must have all five positions, so a request without a contact writes null in
    // the third one, where the object form may drop the field.
    key = &request[0];
    action = &request[1];
    contact = &request[2];
    generation = &request[3];
    revision = &request[4];
  } else {
    return refuse();
  }
  // The revision is expected as text while the generation is a JSON number, so the generation is
  // checked separately below.
  if (!key->is_string() || !action->is_string() || !revision->is_string()) return refuse();
  committed::ResolutionRequest parsed;
  const std::optional<std::int64_t> generation_value = json_int64(*generation);
  if (!generation_value) return refuse();
  // The pointer is null only for an object without contact_id. That case and an explicit null both
  // leave parsed.contact_id empty.
  if (contact && !contact->is_null()) {
    parsed.contact_id = json_int64(*contact);
    // A value that is not a signed 64-bit integer gives an empty result. Without this refusal it
    // would pass for a request that names no contact.
    if (!parsed.contact_id) return refuse();
  }
  // 3.
  const auto decided = domain::parse_decision_action(action->get_ref<const std::string&>());
  if (!decided) return refuse();
  // 4.
  parsed.key = key->get<std::string>();
  if (!is_normalized_key(parsed.key)) return refuse();
  // 5, 6.
  const auto revision_value = domain::parse_signed_nonnegative_i64(revision->get_ref<const std::string&>());
  // The revision is bounded by its parser, while the generation and a given contact must be at
  // least 1, so 0 is refused for both.
  if (!revision_value || *generation_value < 1 || (parsed.contact_id && *parsed.contact_id < 1)) return refuse();
  // 7.
  const bool selects = *decided == domain::DecisionAction::Activate || *decided == domain::DecisionAction::Change;
  // Activate and Change must name a contact, and any other action must not. Activate without one
  // compares true with false and is refused; another action with contact 7 compares false with
  // true and is refused as well.
  if (selects != parsed.contact_id.has_value()) return refuse();
  parsed.action = *decided;
  parsed.generation = *generation_value;
  parsed.revision = *revision_value;
  return parsed;
}

Json resolution_applied_json(const committed::ResolutionApplied& applied) {
  Json out = Json::object();
  out["code"] = "RESOLUTION_APPLIED";
  out["key"] = applied.key;
  out["action"] = domain::decision_action_name(applied.action);
  // Only two texts are possible here: "Revoked" for that state and "Active" for any other.
  out["state"] = applied.state == domain::ResolutionState::Revoked ? "Revoked" : "Active";
  out["decision_id"] = applied.decision_id;
  out["generation"] = applied.generation;
  out["revision"] = revision_text(applied.revision);
  out["transactions_updated"] = applied.transactions_updated;
  out["transactions_changed"] = applied.transactions_changed;
  out["transactions_staying_unmatched"] = applied.transactions_staying_unmatched;
  return out;
}

// Writes the whole review as one object with nested arrays, in the order in which the review holds
// its entries. Nothing is cut here: the truncated flags are copied from the review and describe
// what was already left out of it.
Json key_review_json(const committed::KeyReview& review) {
  Json out = Json::object();
  out["key"] = review.key;
  out["generation"] = review.generation;
  out["revision"] = revision_text(review.revision);
  out["rules_current"] = review.rules_current;
  out["holder_count"] = review.holder_count;
  out["state"] = review.state;
  out["current_decision_id"] = optional_json(review.current_decision_id);
  out["allowed_actions"] = review.allowed_actions;
  Json spellings = Json::array();
  for (const committed::KeySpelling& spelling : review.spellings) {
    Json item = Json::object();
    item["origin"] = spelling.origin;
    item["raw"] = spelling.raw;
    item["count"] = spelling.count;
    spellings.push_back(std::move(item));
  }
  out["spellings"] = std::move(spellings);
  out["spellings_truncated"] = review.spellings_truncated;
  Json holders = Json::array();
  for (const committed::KeyReviewHolder& holder : review.holders) {
    Json item = Json::object();
    item["contact_id"] = holder.contact_id;
    item["display_name"] = holder.display_name;
    item["additional"] = holder.additional;
    // The helper writes into item directly, so the field names of the phones are decided there and
    // not in this function.
    serialize_contact_phones(item, holder.phones);
    item["phones_truncated"] = holder.phones_truncated;
    item["same_name_contacts"] = holder.same_name_contacts;
    item["same_name_truncated"] = holder.same_name_truncated;
    holders.push_back(std::move(item));
  }
  out["holders"] = std::move(holders);
  out["holders_truncated"] = review.holders_truncated;
  Json accounts = Json::array();
  for (const committed::KeyReviewAccount& account : review.accounts) {
    Json item = Json::object();
    item["account_id"] = account.account_id;
    item["account"] = account.account;
    item["label"] = optional_json(account.label);
    item["role"] = account.role;
    item["count"] = account.count;
    accounts.push_back(std::move(item));
  }
  out["accounts"] = std::move(accounts);
  out["transaction_count"] = review.transaction_count;
  out["additional_holders"] = review.additional_holders;
  Json history = Json::array();
  for (const committed::DecisionHistoryEntry& entry : review.history) {
    Json item = Json::object();
    item["decision_id"] = entry.decision_id;
    item["selected_contact_id"] = entry.selected_contact_id;
    item["selected_contact"] = entry.selected_contact;
    item["state"] = entry.state;
    item["activated_at"] = entry.activated_at;
    item["rule_version"] = entry.rule_version;
    item["generation_id"] = entry.generation_id;
    item["previous_decision_id"] = optional_json(entry.previous_decision_id);
    item["holders"] = entry.holders;
    // Each decision gets its own array of events, which has to be moved into item before item
    // itself is moved into the history.
    Json events = Json::array();
    for (const committed::DecisionEventEntry& event : entry.events) {
      Json e = Json::object();
      e["event_id"] = event.event_id;
      e["event_type"] = event.event_type;
      e["state_after"] = event.state_after;
      e["cause_code"] = event.cause_code;
      e["occurred_at"] = event.occurred_at;
      e["rule_version"] = event.rule_version;
      e["generation_id"] = event.generation_id;
      events.push_back(std::move(e));
    }
    item["events"] = std::move(events);
    history.push_back(std::move(item));
  }
  out["history"] = std::move(history);
  out["history_truncated"] = review.history_truncated;
  // Starts as null and becomes an object only when the review has an impact, so the key
  // revoke_impact is present either way.
  Json revoke = nullptr;
  if (review.revoke_impact) {
    revoke = Json::object();
    revoke["transactions_changed"] = review.revoke_impact->changed;
    revoke["transactions_staying_unmatched"] = review.revoke_impact->staying_unmatched;
  }
  out["revoke_impact"] = std::move(revoke);
  return out;
}

ResolutionReply run_key_review(const ResolutionViews& views, const app::SessionTicket& ticket, std::string_view key) {
  // The key is tested inside the work and not when the argument is read, so a text that is no
  // valid key gives INVALID_FILTER and not an argument refusal.
  if (!is_normalized_key(key)) return invalid_filter();
  auto review = views.key_review(ticket, key);
  if (!review) return std::unexpected(std::move(review.error()));
  Json reply = key_review_json(*review);
  // A review is not paged, so the size of its full text is measured after it has been built. One
  // byte over the limit refuses the whole reply, while a reply of exactly the limit passes.
  if (json::dump(reply).size() > kMaxViewReplyBytes) return std::unexpected(domain::view_error("RESPONSE_TOO_LARGE"));
  return reply;
}

ResolutionReply run_conflicts_keys_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                        const Json& filter, const Json& page) {
  auto parsed_filter = parse_shared_key_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  // The lambda may capture by reference because read_page calls it before returning, while the
  // ticket and the parsed filter are still in scope.
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.conflict_keys_page(ticket, *parsed_filter, p); },
      shared_key_row_json);
}

ResolutionReply run_resolutions_ledger_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                            const Json& filter, const Json& page) {
  // The filter is parsed before read_page looks at the page, so the caller learns of a bad filter
  // first.
  auto parsed_filter = parse_ledger_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.resolutions_ledger_page(ticket, *parsed_filter, p); },
      ledger_row_json);
}

ResolutionReply run_key_transactions_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                          std::string_view key, std::optional<std::int64_t> account,
                                          const Json& page) {
  // An absent account places no restriction and skips the range test. A given account below 1 is
  // refused with the same code as a bad key, before the page is parsed.
  if (!is_normalized_key(key) || (account && *account < 1)) return invalid_filter();
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.key_transactions_page(ticket, key, account, p); },
      key_transaction_row_json);
}

ResolutionReply run_key_holders_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                     std::string_view key, const Json& page) {
  // read_page knows nothing of the key, so it must be checked here before the port can receive it.
  if (!is_normalized_key(key)) return invalid_filter();
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.key_holders_page(ticket, key, p); },
      key_holder_row_json);
}

void conflicts_key_holders_page(app::CommandRequest request) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto key = text_argument(request, "key");
  if (!key) return;
  run_paged_command(std::move(request), std::move(*opened),
                    [key = std::move(*key)](const ResolutionViews& v, const app::SessionTicket& t, const Json& page) {
                      return run_key_holders_page(v, t, key, page);
                    });
}

void conflicts_key_review(app::CommandRequest request) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto key = text_argument(request, "key");
  if (!key) return;
  // The review takes no page argument, so this command goes straight to run_resolution_command and
  // not through run_paged_command.
  run_resolution_command(std::move(request), std::move(*opened),
                         [key = std::move(*key)](const ResolutionViews& v, const app::SessionTicket& t) {
                           return run_key_review(v, t, key);
                         });
}

void conflicts_key_transactions_page(app::CommandRequest request) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto key = text_argument(request, "key");
  if (!key) return;
  // An absent or null account is every account; another value must be a
  // JSON integer in the signed 64-bit range.
  std::optional<std::int64_t> account;
  // The arguments are searched directly because raw_view_argument would answer the request when
  // the argument is missing, and here that is a valid case.
  const Json& args = request.args();
  if (auto it = args.find("account"); it != args.end() && !it->is_null()) {
    account = json_int64(*it);
    // An empty result at this point means a value of the wrong kind, not an absent one. The text
    // "5" is refused here as an argument, whereas the number 0 passes and gets INVALID_FILTER
    // later from run_key_transactions_page.
    if (!account) {
      reject_argument(request, "account");
      return;
    }
  }
  run_paged_command(
      std::move(request), std::move(*opened),
      [key = std::move(*key), account](const ResolutionViews& v, const app::SessionTicket& t, const Json& page) {
        return run_key_transactions_page(v, t, key, account, page);
      });
}

void conflicts_keys_page(app::CommandRequest request) {
  run_filter_command(std::move(request), run_conflicts_keys_page);
}

void resolution_apply(app::CommandRequest request) {
  using committed_services::ResolutionApplyService;
  // The port is the apply service and not ResolutionViews, so this command calls run_view_command
  // itself; run_resolution_command accepts only the views.
  auto opened = open_view_port<ResolutionApplyService>(request);
  if (!opened) return;
  // The message belongs to the session object, so it has to be set before that object is moved
  // into run_view_command below.
  opened->session.message = domain::kResolutionFailedMessage;
  auto value = raw_view_argument(request, "request");
  if (!value) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), value = std::move(*value)](const ViewSession&) -> ViewReply {
                     // Parsing inside the work lets a malformed request return its ViewError along
                     // the same path as a failure of the service. In that case apply is not
                     // called.
                     auto parsed = parse_resolution_request(value);
                     if (!parsed) return std::unexpected(std::move(parsed.error()));
                     auto applied = service->apply(*parsed);
                     if (!applied) return std::unexpected(std::move(applied.error()));
                     return resolution_applied_json(*applied);
                   });
}

void resolutions_ledger_page(app::CommandRequest request) {
  // The filter argument may be an object or an array here, whereas conflicts_keys_page accepts
  // only an object.
  run_filter_command(std::move(request), run_resolutions_ledger_page);
}

}  // namespace tovren::commands
