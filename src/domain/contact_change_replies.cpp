// The JSON forms of the contact-change reply pieces.
#include "domain/contact_change_replies.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace tovren::domain::contact_change {
namespace {

using json::Json;

// An empty optional becomes JSON null, so its key stays in the reply instead of vanishing.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Without a transaction the whole value is null. Within one, conflict_state and attributed_contact
// can each be null on their own.
Json transaction_json(const std::optional<OutcomeTransaction>& t) {
  if (!t) return nullptr;
  Json out = Json::object();
  out["transaction_number"] = t->transaction_number;
  out["account_id"] = t->account_id;
  out["status"] = t->status;
  out["conflict_state"] = optional_json(t->conflict_state);
  out["attributed_contact"] = optional_json(t->attributed_contact);
  return out;
}

}  // namespace

std::string decimal_text(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer always suffices
  // and the result needs no error check. to_chars writes no terminating zero, so the length must
  // come from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Sets only these four fields and leaves the others at their defaults. The request id is copied,
// so the view need not outlive the call.
ContactChangeOutcome failed_contact_change_outcome(std::string_view request_id) {
  ContactChangeOutcome out;
  out.state = "Failed";
  out.code = "CONTACT_CHANGE_FAILED";
  out.request_id = std::string(request_id);
  out.failure_kind = "Persistence";
  return out;
}

Json write_impact_json(const ContactChangeImpact& impact) {
  Json out = Json::object();
  out["contacts_affected"] = impact.contacts_affected;
  out["retained_phone_references"] = impact.retained_phone_references;
  out["transactions_affected"] = impact.transactions_affected;
  out["transactions_becoming_unmatched"] = impact.transactions_becoming_unmatched;
  out["transactions_becoming_needs_review"] = impact.transactions_becoming_needs_review;
  out["decisions_becoming_needs_review"] = impact.decisions_becoming_needs_review;
  out["approved_sales_becoming_effective"] = impact.approved_sales_becoming_effective;
  out["approved_sales_remaining_suppressed"] = impact.approved_sales_remaining_suppressed;
  return out;
}

// Writes the same nine keys for every outcome, successful or failed; absent parts show as null.
Json outcome_json(const ContactChangeOutcome& o) {
  Json out = Json::object();
  out["state"] = o.state;
  out["code"] = o.code;
  out["request_id"] = o.request_id;
  out["batch_id"] = optional_json(o.batch_id);
  out["revision"] = optional_json(o.revision);
  out["contact_id"] = optional_json(o.contact_id);
  out["impact"] = o.impact ? write_impact_json(*o.impact) : Json(nullptr);
  out["transaction"] = transaction_json(o.transaction);
  out["failure_kind"] = optional_json(o.failure_kind);
  return out;
}

std::string write_outcome_json(const ContactChangeOutcome& outcome) { return json::dump(outcome_json(outcome)); }

// Sets or replaces "outcome" in the caller's object and leaves its other members alone. No outcome
// is written as null, not skipped.
void write_outcome_member(Json& object, const std::optional<ContactChangeOutcome>& outcome) {
  object["outcome"] = outcome ? outcome_json(*outcome) : Json(nullptr);
}

void write_transaction_member(Json& object, const std::optional<OutcomeTransaction>& transaction) {
  object["transaction"] = transaction_json(transaction);
}

Json write_shared_holders_json(const std::vector<SharedHolder>& holders) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const SharedHolder& holder : holders) {
    Json row = Json::object();
    row["contact_id"] = holder.contact_id;
    row["display_name"] = holder.display_name;
    out.push_back(std::move(row));
  }
  return out;
}

Json phone_validation_json(const PhoneValidation& v) {
  Json out = Json::object();
  // Sent as text because a reader that holds numbers as doubles would round large values:
  // 9007199254740993 would become 9007199254740992. For a non-negative revision this is exactly
  // the form parse_canonical_i64 accepts.
  out["revision"] = decimal_text(v.revision);
  // A constant of this form, not taken from `v`.
  out["current"] = true;
  out["raw_value"] = v.raw_value;
  out["state"] = v.state;
  out["reason"] = v.reason;
  out["key"] = optional_json(v.key);
  // Copied from `v` and not counted from the list below, so it need not equal the number of
  // holders listed.
  out["shared_holder_count"] = v.shared_holder_count;
  out["shared_holders"] = write_shared_holders_json(v.shared_holders);
  out["shared_holders_truncated"] = v.shared_holders_truncated;
  return out;
}

void write_phones_member(Json& object, const std::vector<PhoneValidation>& phones) {
  // No phones gives [], so the member is an array in every case.
  Json list = Json::array();
  for (const PhoneValidation& phone : phones) list.push_back(phone_validation_json(phone));
  object["phones"] = std::move(list);
}

}  // namespace tovren::domain::contact_change
