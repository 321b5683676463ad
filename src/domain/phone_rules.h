// The phone-number rules PN-01 to PN-13: the one decision per raw phone text
// of whether it is a valid local mobile number, and if so its normalized key.
// The rules are pure functions of the text (taken exactly as given: never
// trimmed or case-folded); the first rule that applies decides, and only
// PN-09 ever makes a key. An evaluation holds a key exactly when its state is
// Valid, and each reason belongs to exactly one state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "domain/phone_key.h"
#include "domain/unknown_name.h"

namespace tovren::domain {

enum class PhoneState : std::uint8_t {
  Valid = 0,
  Invalid = 1,
  UnsupportedFormat = 2,
  Ambiguous = 3
};

enum class PhoneReason : std::uint8_t {
  Eligible = 0,
  Empty = 1,
  ControlCharacter = 2,
  NoDigits = 3,
  ContainsLetters = 4,
  MalformedPlus = 5,
  ServiceOrDialCode = 6,
  UnsupportedCharacters = 7,
  TooFewDigits = 8,
  ForeignNumber = 9,
  UnrecognizedForm = 10,
  MissingInternationalPrefix = 11,
  TrunkPrefixAfterCountryCode = 12,
};

struct PhoneEvaluation {
  PhoneState state = PhoneState::Invalid;
  PhoneReason reason = PhoneReason::Empty;
  std::optional<NormalizedPhoneKey> key;  // present exactly when state is Valid
  bool operator==(const PhoneEvaluation&) const = default;
};

// The rules of the current rule version ("phone-v2"): PN-06 admits "-"
// between two ASCII digits and removes it before PN-07.
PhoneEvaluation evaluate_phone_number(std::string_view raw);

// The same rules in the order of the earlier version ("phone-v1"): PN-06
// admits only ASCII digits and "+". For texts already reduced to digits and
// an optional leading "+" (phone search terms), both versions agree; a
// source text is evaluated with evaluate_phone_number.
PhoneEvaluation eligible_n9_key(std::string_view text);

// Whether some code point of the text has general category Cc or Cf / Nd /
// Lu, Ll, Lt, Lm or Lo, by the embedded Unicode table.
bool contains_control_or_format(std::string_view text);
bool contains_decimal_digit(std::string_view text);
bool contains_letter(std::string_view text);

// Stored names ("Valid", "UnsupportedFormat", "TooFewDigits", ...).
std::string_view phone_state_name(PhoneState state);
std::string_view phone_reason_name(PhoneReason reason);

// Exact, case-sensitive match of the whole text against the names.
std::expected<PhoneState, UnknownName> parse_phone_state(std::string_view text);
std::expected<PhoneReason, UnknownName> parse_phone_reason(std::string_view text);

// The state a reason belongs to, and the rule ("PN-01" ... "PN-13") that
// produces it.
PhoneState phone_reason_state(PhoneReason reason);
std::string_view phone_reason_rule(PhoneReason reason);

}  // namespace tovren::domain
