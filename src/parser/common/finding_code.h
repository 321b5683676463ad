// The closed list of finding and outcome codes (one byte, values 0 to 58) and
// their fixed names. A code's number is its identity inside the program; outside
// it a code always travels as its upper-case name. The readers use the first six.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovren {

enum class FindingCode : std::uint8_t {
  UNSUPPORTED_FILE = 0,
  UNSUPPORTED_ENCODING = 1,
  MALFORMED_FILE = 2,
  LAYOUT_MISMATCH = 3,
  HEADER_MISMATCH = 4,
  RESOURCE_LIMIT_EXCEEDED = 5,
  SOURCE_UNREADABLE = 6,
  SOURCE_REPLAY_MISMATCH = 7,
  MULTIPLE_ACCOUNTS_IN_FILE = 8,
  MALFORMED_TRANSACTION = 9,
  MISSING_REQUIRED_FIELD = 10,
  INVALID_MONETARY_VALUE = 11,
  UNSUPPORTED_CURRENCY = 12,
  INVALID_DATE = 13,
  INVALID_DIRECTION = 14,
  UNKNOWN_TRANSACTION_TYPE = 15,
  UNSUPPORTED_REVERSAL = 16,
  MALFORMED_CONTACT = 17,
  TRANSACTION_ID_COLLISION = 18,
  DUPLICATE_SOURCE_FILE = 19,
  NOTHING_NEW = 20,
  IN_FILE_DUPLICATE = 21,
  POSSIBLE_DUPLICATE = 22,
  IDENTICAL_CONTACT_CONTENT = 23,
  UNEXPECTED_IDENTIFIER_SHAPE = 24,
  SIMILAR_ACCOUNT_IDENTITIES = 25,
  UNRECONCILED_BALANCE = 26,
  BALANCE_CHAIN_BREAK = 27,
  HIDDEN_CONTENT = 28,
  PHONE_INVALID = 29,
  PHONE_UNSUPPORTED = 30,
  PHONE_AMBIGUOUS = 31,
  SENDER_FIELDS_DIFFER = 32,
  ZERO_AMOUNT = 33,
  MATCHING_CONFLICT = 34,
  ADDITIONAL_KEY_HOLDERS = 35,
  UNOBSERVED_FIELD_POPULATED = 36,
  UNOBSERVED_FIELD_EMPTY = 37,
  UNOBSERVED_VALUE = 38,
  SENDER_ACCOUNT_DIFFERS = 39,
  AMOUNT_TOTAL_DIFFER = 40,
  DIRECTION_PATTERN_DEVIATION = 41,
  FEE_PATTERN_DEVIATION = 42,
  RECONCILIATION_UNVERIFIABLE = 43,
  EMPTY_ROW_SKIPPED = 44,
  EMPTY_CARD_SKIPPED = 45,
  UNKNOWN_VCARD_PROPERTY = 46,
  RESOLUTION_NEEDS_REVIEW = 47,
  IMPORT_IN_PROGRESS = 48,
  STALE_PREVIEW = 49,
  PERSISTENCE_FAILURE = 50,
  IMPORT_ROLLED_BACK = 51,
  IMPORT_CANCELLED = 52,
  IMPORT_COMMITTED = 53,
  MATCH_STATE_NOT_CURRENT = 54,
  EXPORT_COMPLETED = 55,
  EXPORT_CANCELLED = 56,
  EXPORT_FAILED = 57,
  EXPORT_LIMIT_EXCEEDED = 58,
};

inline constexpr std::size_t kFindingCodeCount = 59;

// The code's upper-case name ("MALFORMED_FILE"); static text, never fails.
std::string_view finding_code_name(FindingCode code);

// The code whose name equals `name` exactly (case-sensitive, whole text).
std::optional<FindingCode> finding_code_from_name(std::string_view name);

// The CamelCase variant name used in diagnostic text ("MalformedFile").
std::string finding_code_debug_name(FindingCode code);

}  // namespace tovren
