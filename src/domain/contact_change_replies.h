// The pieces several contact-change replies carry: the outcome of a change
// request with its impact counts and transaction result, a phone
// validation record with its shared holders, and the failed outcome of a
// request whose change was not written. Each writer builds a JSON value in
// the fields' declared order, an absent optional value written as null;
// replies reach the shell with their keys sorted by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tovren::domain::contact_change {

struct ContactChangeImpact {
  std::uint64_t contacts_affected = 0;
  std::uint64_t retained_phone_references = 0;
  std::uint64_t transactions_affected = 0;
  std::uint64_t transactions_becoming_unmatched = 0;
  std::uint64_t transactions_becoming_needs_review = 0;
  std::uint64_t decisions_becoming_needs_review = 0;
  std::uint64_t approved_sales_becoming_effective = 0;
  std::uint64_t approved_sales_remaining_suppressed = 0;
  bool operator==(const ContactChangeImpact&) const = default;
};

struct OutcomeTransaction {
  std::string transaction_number;
  std::int64_t account_id = 0;
  std::string status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> attributed_contact;
  bool operator==(const OutcomeTransaction&) const = default;
};

struct ContactChangeOutcome {
  std::string state;  // "Applied", "NoChange", "Failed", "Cancelled", "Unknown"
  std::string code;   // CONTACT_CHANGE_APPLIED ... COMMIT_OUTCOME_UNKNOWN
  std::string request_id;
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> revision;
  std::optional<std::int64_t> contact_id;
  std::optional<ContactChangeImpact> impact;
  std::optional<OutcomeTransaction> transaction;
  std::optional<std::string> failure_kind;  // "Persistence", "DiskFull", "SelfCheck"
  bool operator==(const ContactChangeOutcome&) const = default;
};

// The decimal text of a revision or count (optional minus, no leading zero).
std::string decimal_text(std::int64_t value);

// Failed, CONTACT_CHANGE_FAILED, the given request id, failure kind
// "Persistence", nothing else.
ContactChangeOutcome failed_contact_change_outcome(std::string_view request_id);

// The eight counts in declared order.
json::Json write_impact_json(const ContactChangeImpact& impact);
// The outcome object (transaction and impact nested, absent values null).
json::Json outcome_json(const ContactChangeOutcome& outcome);
// The outcome's compact text.
std::string write_outcome_json(const ContactChangeOutcome& outcome);
// Puts "outcome" (the object, or null) into `object`.
void write_outcome_member(json::Json& object, const std::optional<ContactChangeOutcome>& outcome);
// Puts "transaction" (the object, or null) into `object`.
void write_transaction_member(json::Json& object, const std::optional<OutcomeTransaction>& transaction);

// Another contact holding a validated phone's key.
struct SharedHolder {
  std::int64_t contact_id = 0;
  std::string display_name;
  bool operator==(const SharedHolder&) const = default;
};

// One phone text checked against the rules and the committed holders.
struct PhoneValidation {
  std::int64_t revision = 0;
  std::string raw_value;
  std::string state;
  std::string reason;
  std::optional<std::string> key;
  std::uint64_t shared_holder_count = 0;
  std::vector<SharedHolder> shared_holders;  // at most 20, ascending contact id
  bool shared_holders_truncated = false;
  bool operator==(const PhoneValidation&) const = default;
};

// [{contact_id, display_name}, ...].
json::Json write_shared_holders_json(const std::vector<SharedHolder>& holders);
// {revision (decimal text), current (true), raw_value, state, reason, key,
// shared_holder_count, shared_holders, shared_holders_truncated}.
json::Json phone_validation_json(const PhoneValidation& validation);
// Puts "phones" (an array of validation records, empty included).
void write_phones_member(json::Json& object, const std::vector<PhoneValidation>& phones);

}  // namespace tovren::domain::contact_change
