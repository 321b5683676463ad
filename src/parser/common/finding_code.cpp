// Name tables of the finding codes; the index of a name is the code's value.
#include "parser/common/finding_code.h"

#include <array>

namespace tovren {
namespace {

constexpr std::array<std::string_view, kFindingCodeCount> kNames = {
    "UNSUPPORTED_FILE", "UNSUPPORTED_ENCODING", "MALFORMED_FILE", "LAYOUT_MISMATCH",
    "HEADER_MISMATCH", "RESOURCE_LIMIT_EXCEEDED", "SOURCE_UNREADABLE", "SOURCE_REPLAY_MISMATCH",
    "MULTIPLE_ACCOUNTS_IN_FILE", "MALFORMED_TRANSACTION", "MISSING_REQUIRED_FIELD",
    "INVALID_MONETARY_VALUE", "UNSUPPORTED_CURRENCY", "INVALID_DATE", "INVALID_DIRECTION",
    "UNKNOWN_TRANSACTION_TYPE", "UNSUPPORTED_REVERSAL", "MALFORMED_CONTACT",
    "TRANSACTION_ID_COLLISION", "DUPLICATE_SOURCE_FILE", "NOTHING_NEW", "IN_FILE_DUPLICATE",
    "POSSIBLE_DUPLICATE", "IDENTICAL_CONTACT_CONTENT", "UNEXPECTED_IDENTIFIER_SHAPE",
    "SIMILAR_ACCOUNT_IDENTITIES", "UNRECONCILED_BALANCE", "BALANCE_CHAIN_BREAK", "HIDDEN_CONTENT",
    "PHONE_INVALID", "PHONE_UNSUPPORTED", "PHONE_AMBIGUOUS", "SENDER_FIELDS_DIFFER", "ZERO_AMOUNT",
    "MATCHING_CONFLICT", "ADDITIONAL_KEY_HOLDERS", "UNOBSERVED_FIELD_POPULATED",
    "UNOBSERVED_FIELD_EMPTY", "UNOBSERVED_VALUE", "SENDER_ACCOUNT_DIFFERS", "AMOUNT_TOTAL_DIFFER",
    "DIRECTION_PATTERN_DEVIATION", "FEE_PATTERN_DEVIATION", "RECONCILIATION_UNVERIFIABLE",
    "EMPTY_ROW_SKIPPED", "EMPTY_CARD_SKIPPED", "UNKNOWN_VCARD_PROPERTY", "RESOLUTION_NEEDS_REVIEW",
    "IMPORT_IN_PROGRESS", "STALE_PREVIEW", "PERSISTENCE_FAILURE", "IMPORT_ROLLED_BACK",
    "IMPORT_CANCELLED", "IMPORT_COMMITTED", "MATCH_STATE_NOT_CURRENT", "EXPORT_COMPLETED",
    "EXPORT_CANCELLED", "EXPORT_FAILED", "EXPORT_LIMIT_EXCEEDED",
};

}  // namespace

std::string_view finding_code_name(FindingCode code) {
  auto index = static_cast<std::size_t>(code);
  return index < kNames.size() ? kNames[index] : std::string_view("UNKNOWN");
}

std::optional<FindingCode> finding_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<FindingCode>(i);
  }
  return std::nullopt;
}

std::string finding_code_debug_name(FindingCode code) {
  std::string out;
  bool upper = true;
  for (char c : finding_code_name(code)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? c : static_cast<char>(c - 'A' + 'a'));
    upper = false;
  }
  return out;
}

}  // namespace tovren
