// Names, severities and argument decoding of the finding codes.
#include "domain/finding_codes.h"

#include <array>
#include <nlohmann/json.hpp>

#include "domain/invariant.h"

namespace tovren::domain {
namespace {

// Translates finding codes to and from their names and derives a severity from the code's number.
// The table is indexed by that number, so its order must match the enum exactly; both directions
// of the translation and the decoder rest on it. Decoding reduces a JSON value to a name, looks it
// up here, and lists the whole table in the error when the lookup fails.
constexpr std::array<std::string_view, kFindingCodeCount> kNames = {
    "UNSUPPORTED_FILE",
    "UNSUPPORTED_ENCODING",
    "MALFORMED_FILE",
    "LAYOUT_MISMATCH",
    "HEADER_MISMATCH",
    "RESOURCE_LIMIT_EXCEEDED",
    "SOURCE_UNREADABLE",
    "SOURCE_REPLAY_MISMATCH",
    "MULTIPLE_ACCOUNTS_IN_FILE",
    "MALFORMED_TRANSACTION",
    "MISSING_REQUIRED_FIELD",
    "INVALID_MONETARY_VALUE",
    "UNSUPPORTED_CURRENCY",
    "INVALID_DATE",
    "INVALID_DIRECTION",
    "UNKNOWN_TRANSACTION_TYPE",
    "UNSUPPORTED_REVERSAL",
    "MALFORMED_CONTACT",
    "TRANSACTION_ID_COLLISION",
    "DUPLICATE_SOURCE_FILE",
    "NOTHING_NEW",
    "IN_FILE_DUPLICATE",
    "POSSIBLE_DUPLICATE",
    "IDENTICAL_CONTACT_CONTENT",
    "UNEXPECTED_IDENTIFIER_SHAPE",
    "SIMILAR_ACCOUNT_IDENTITIES",
    "UNRECONCILED_BALANCE",
    "BALANCE_CHAIN_BREAK",
    "HIDDEN_CONTENT",
    "PHONE_INVALID",
    "PHONE_UNSUPPORTED",
    "PHONE_AMBIGUOUS",
    "SENDER_FIELDS_DIFFER",
    "ZERO_AMOUNT",
    "MATCHING_CONFLICT",
    "ADDITIONAL_KEY_HOLDERS",
    "UNOBSERVED_FIELD_POPULATED",
    "UNOBSERVED_FIELD_EMPTY",
    "UNOBSERVED_VALUE",
    "SENDER_ACCOUNT_DIFFERS",
    "AMOUNT_TOTAL_DIFFER",
    "DIRECTION_PATTERN_DEVIATION",
    "FEE_PATTERN_DEVIATION",
    "RECONCILIATION_UNVERIFIABLE",
    "EMPTY_ROW_SKIPPED",
    "EMPTY_CARD_SKIPPED",
    "UNKNOWN_VCARD_PROPERTY",
    "RESOLUTION_NEEDS_REVIEW",
    "IMPORT_IN_PROGRESS",
    "STALE_PREVIEW",
    "PERSISTENCE_FAILURE",
    "IMPORT_ROLLED_BACK",
    "IMPORT_CANCELLED",
    "IMPORT_COMMITTED",
    "MATCH_STATE_NOT_CURRENT",
    "EXPORT_COMPLETED",
    "EXPORT_CANCELLED",
    "EXPORT_FAILED",
    "EXPORT_LIMIT_EXCEEDED",
};

// Built from the table on each call, so the error text follows any change to the names.
std::string accepted_names() {
  std::string list;
  for (const std::string_view name : kNames) {
    if (!list.empty()) list += ", ";
    list += '`';
    list += name;
    list += '`';
  }
  return list;
}

FindingCodeDecodeError unknown_value(std::string_view name) {
  return {FindingCodeDecodeError::Kind::UnknownValue,
          "unknown variant `" + std::string(name) + "`, expected one of " + accepted_names()};
}

FindingCodeDecodeError type_mismatch() {
  return {FindingCodeDecodeError::Kind::TypeMismatch, "invalid type: expected a finding code name"};
}

}  // namespace

// The number indexes the table without a range check, so the caller must pass one of the listed
// enumerators.
std::string_view finding_code_name(FindingCode code) {
  return kNames[static_cast<std::size_t>(code)];
}

// The position of the match is the code's number: "MALFORMED_FILE" sits at index 2 and gives
// MalformedFile.
std::expected<FindingCode, UnknownName> finding_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<FindingCode>(i);
  }
  return std::unexpected(UnknownName{std::string(name)});
}

// The bound 46 repeats the last range of finding_severity; the two must change together.
bool finding_code_has_severity(FindingCode code) { return static_cast<unsigned>(code) <= 46; }

FindingSeverity finding_severity(FindingCode code) {
  const auto n = static_cast<unsigned>(code);
  // Each test relies on the earlier ones having returned, so only upper bounds appear. Code 18
  // fails the first and passes the second, giving RecordBlocking; code 19 falls through to
  // Warning.
  if (n <= 8) return FindingSeverity::FileBlocking;
  if (n <= 18) return FindingSeverity::RecordBlocking;
  if (n <= 33) return FindingSeverity::Warning;
  if (n <= 46) return FindingSeverity::Info;
  invariant_failure("interpretation findings always carry a severity");
}

std::string_view finding_severity_name(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::FileBlocking: return "FileBlocking";
    case FindingSeverity::RecordBlocking: return "RecordBlocking";
    case FindingSeverity::Warning: return "Warning";
    case FindingSeverity::Info: return "Info";
  }
  // Reached only by a value that is none of the four enumerators.
  return "FileBlocking";
}

// Both accepted JSON forms end as a pointer to a name, so one lookup serves them. The pointer
// borrows from the value, which outlives its use here.
std::expected<FindingCode, FindingCodeDecodeError> deserialize_finding_code(
    const nlohmann::ordered_json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1) {
    const auto member = value.begin();
    // Tested before the name is looked up, so an unknown name paired with a number is a type
    // mismatch, not an unknown value.
    if (!member.value().is_null()) return std::unexpected(type_mismatch());
    name = &member.key();
  } else {
    return std::unexpected(type_mismatch());
  }
  auto code = finding_code_from_name(*name);
  if (!code) return std::unexpected(unknown_value(*name));
  return *code;
}

}  // namespace tovren::domain
