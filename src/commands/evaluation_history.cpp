// The re-evaluation history page and detail replies.
#include "commands/evaluation_history.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands/account_views.h"

namespace tovren::commands {
namespace {

using json::Json;
using committed::EvaluationKind;
using committed::TriggerKind;

// Faults in a trigger filter or an evaluation reference all end in this one code, so the caller
// cannot tell from the reply which check failed.
std::unexpected<domain::ViewError> invalid_filter_evaluations() {
  return std::unexpected(domain::view_error("INVALID_FILTER"));
}

// A value whose compact length cannot be determined counts as too long. The limit itself still
// passes: 4,096 bytes are accepted, 4,097 are not. Both parsers ask this before they look at the
// shape of the value.
bool too_long_evaluations(const Json& value) {
  auto length = compact_json_length(value);
  return !length || *length > kMaxEvaluationArgumentBytes;
}

// A name given as text or as a one-key object {name: null}.
std::optional<std::string> tag_text_evaluations(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The size test must come before begin() is read, since an empty object has no first member. The
  // key is the name here: {"Legacy": null} gives "Legacy", while {"Legacy": 1} gives nothing.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
  return std::nullopt;
}

// An absent value becomes an explicit null, so the key stays in the reply and the record keeps its
// full set of keys.
template <typename T>
Json nullable_evaluations(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Expects a count of zero or more: the cast would turn -1 into 2^64 - 1.
Json count_evaluations(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// The longest 64-bit value, the minimum with its sign, takes 20 characters, so to_chars always
// fits in the buffer and its error code needs no test. It writes no terminating zero, which is why
// the end pointer bounds the string.
std::string revision_evaluations(std::int64_t revision) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision);
  return std::string(buffer, written.ptr);
}

Json phone_state_counts_json(const committed::EvaluationPhoneCounts& c) {
  Json out = Json::object();
  out["valid"] = count_evaluations(c.valid);
  out["invalid"] = count_evaluations(c.invalid);
  out["unsupported"] = count_evaluations(c.unsupported);
  out["ambiguous"] = count_evaluations(c.ambiguous);
  out["unclassified"] = count_evaluations(c.unclassified);
  return out;
}

}  // namespace

// There are three outcomes to keep apart: an error, a success holding no kind (do not filter), and
// a success holding the kind to filter by.
std::expected<std::optional<TriggerKind>, domain::ViewError> parse_trigger_filter(const Json& value) {
  if (too_long_evaluations(value)) return invalid_filter_evaluations();
  const Json* trigger = nullptr;
  if (value.is_object()) {
    // An empty object never enters the loop and leaves the pointer null, which means no filter.
    // One foreign key refuses the whole filter, even next to a valid trigger.
    for (const auto& [key, member] : value.items()) {
      if (key != "trigger") return invalid_filter_evaluations();
      trigger = &member;
    }
  } else if (value.is_array()) {
    // Unlike the empty object, an empty array is refused: the array form has to spell out the
    // missing filter as [null].
    if (value.size() != 1) return invalid_filter_evaluations();
    trigger = &value[0];
  } else {
    return invalid_filter_evaluations();
  }
  // The pointer test has to come first, because a missing key leaves nothing to ask is_null of.
  if (trigger == nullptr || trigger->is_null()) return std::optional<TriggerKind>();
  const std::optional<std::string> name = tag_text_evaluations(*trigger);
  if (!name) return invalid_filter_evaluations();
  // An unknown name is an error and not an empty filter; otherwise a misspelt trigger would
  // quietly list the whole history.
  auto kind = committed::parse_trigger_kind(*name);
  if (!kind) return invalid_filter_evaluations();
  return std::optional<TriggerKind>(*kind);
}

std::expected<committed::EvaluationRef, domain::ViewError> parse_evaluation_ref(const Json& value) {
  if (too_long_evaluations(value)) return invalid_filter_evaluations();
  const Json* kind = nullptr;
  const Json* id = nullptr;
  if (value.is_object()) {
    // Two members that include both names leave no room for a third key, and they make the two
    // at() calls below certain to find theirs.
    if (value.size() != 2 || !value.contains("kind") || !value.contains("id")) return invalid_filter_evaluations();
    kind = &value.at("kind");
    id = &value.at("id");
  } else if (value.is_array()) {
    if (value.size() != 2) return invalid_filter_evaluations();
    kind = &value[0];
    id = &value[1];
  } else {
    return invalid_filter_evaluations();
  }
  // When the kind is no readable name, the optional is empty and equals neither text below, so it
  // ends in the same refusal as an unknown kind.
  const std::optional<std::string> name = tag_text_evaluations(*kind);
  committed::EvaluationRef ref;
  if (name == "Legacy") {
    ref.kind = EvaluationKind::Legacy;
  } else if (name == "ContactCorrection") {
    ref.kind = EvaluationKind::ContactCorrection;
  } else {
    return invalid_filter_evaluations();
  }
  // Both ends of the range are accepted: 1 passes and 0 does not. The port therefore never
  // receives an id outside it.
  const std::optional<std::int64_t> number = json_int64(*id);
  if (!number || *number < 1 || *number > committed::kMaxEvaluationId) return invalid_filter_evaluations();
  ref.id = *number;
  return ref;
}

Json reevaluation_row_json(const committed::ReevaluationHistoryRow& row) {
  Json out = Json::object();
  out["reevaluation_id"] = nullable_evaluations(row.reevaluation_id);
  Json ref = Json::object();
  ref["kind"] = std::string(committed::evaluation_kind_name(row.evaluation_ref.kind));
  ref["id"] = row.evaluation_ref.id;
  out["evaluation_ref"] = std::move(ref);
  out["contact_batch_id"] = nullable_evaluations(row.contact_batch_id);
  out["trigger"] = std::string(committed::trigger_kind_name(row.trigger));
  out["started_at"] = row.started_at;
  out["finished_at"] = row.finished_at;
  out["from_rule_version"] = row.from_rule_version;
  out["to_rule_version"] = row.to_rule_version;
  out["transactions_evaluated"] = count_evaluations(row.transactions_evaluated);
  out["phones_evaluated"] = count_evaluations(row.phones_evaluated);
  return out;
}

// Starts from the ten keys of the history row and adds sixteen, so a key added to or renamed in
// the row changes the detail reply as well.
Json reevaluation_detail_json(const committed::ReevaluationDetail& d) {
  Json out = reevaluation_row_json(d.row);
  const committed::EvaluationEffects& e = d.effects;
  out["trigger_import_id"] = nullable_evaluations(e.trigger_import_id);
  out["trigger_resolution_event_id"] = nullable_evaluations(e.trigger_resolution_event_id);
  out["legacy_reevaluation_id"] = nullable_evaluations(d.legacy_reevaluation_id);
  out["from_fingerprint"] = nullable_evaluations(e.from_fingerprint);
  out["to_fingerprint"] = e.to_fingerprint;
  out["from_preview_revision"] = count_evaluations(e.from_preview_revision);
  out["to_preview_revision"] = count_evaluations(e.to_preview_revision);
  out["phones_before"] = phone_state_counts_json(e.phones_before);
  out["phones_after"] = phone_state_counts_json(e.phones_after);
  Json counts = Json::array();
  for (const committed::AccountOutcomeCount& c : e.counts) {
    Json item = Json::object();
    item["account_id"] = c.account_id;
    item["account"] = c.account;
    item["label"] = nullable_evaluations(c.label);
    item["role"] = std::string(domain::account_role_name(c.role));
    item["side"] = c.side;
    item["status"] = c.status;
    item["conflict_state"] = c.conflict_state;
    item["record_count"] = count_evaluations(c.record_count);
    counts.push_back(std::move(item));
  }
  out["counts"] = std::move(counts);
  // The flag and the counts beside the lists are copied from the record, not worked out from the
  // length of the arrays built here.
  out["counts_truncated"] = e.counts_truncated;
  out["key_change_count"] = count_evaluations(e.key_change_count);
  Json keys = Json::array();
  for (const committed::EvaluationKeyChange& k : e.key_changes) {
    Json item = Json::object();
    item["key"] = k.key;
    item["from_generation_id"] = nullable_evaluations(k.from_generation_id);
    item["to_generation_id"] = k.to_generation_id;
    keys.push_back(std::move(item));
  }
  out["key_changes"] = std::move(keys);
  out["key_changes_truncated"] = e.key_changes_truncated;
  out["transaction_change_count"] = count_evaluations(e.transaction_change_count);
  out["revision"] = e.revision;
  return out;
}

// Both arguments are checked before the port is called, the filter first: when both are wrong, the
// filter's error is the one reported.
ViewReply run_reevaluations_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                 const Json& filter, const Json& page) {
  auto trigger = parse_trigger_filter(filter);
  if (!trigger) return std::unexpected(trigger.error());
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  // The dereference only opens the parse result; what is passed on is still an optional, empty
  // when there is no filter.
  auto result = views.reevaluations_page(ticket, *trigger, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  // The count comes from the port's total, not from the number of rows in this page, and the
  // offset is needed to work out where the next page starts.
  return paged_rows_reply(result->rows, reevaluation_row_json, result->total, revision_evaluations(result->revision),
                          parsed_page->offset);
}

ViewReply run_reevaluation_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                  const Json& reference) {
  auto ref = parse_evaluation_ref(reference);
  if (!ref) return std::unexpected(ref.error());
  // One port call serves both kinds of reference, as the kind travels inside it.
  auto detail = views.correction_batch_detail(ticket, *ref);
  if (!detail) return std::unexpected(std::move(detail.error()));
  Json reply = reevaluation_detail_json(*detail);
  // The size can only be judged on the finished record, so the whole detail is built first and
  // dropped if it does not fit.
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

}  // namespace tovren::commands
