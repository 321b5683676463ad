// Evaluation of the phone rules. Invariants kept here: rules run in their
// fixed order and the first that applies returns; after PN-06 the working
// value holds only ASCII digits and "+"; a key is made only from an N9 that
// was checked with is_n9 first.
#include "domain/phone_rules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "domain/invariant.h"
#include "domain/unicode_categories.h"
#include "domain/utf8.h"

namespace tovren::domain {
namespace {

// Decides whether a raw phone text yields a key and, if not, gives the reason. Both public
// evaluations run evaluate, which screens the raw text, applies the version's character rule and
// passes digits and "+" to classify_working_value. Refusals are built by refuse and acceptances by
// eligible. The kReasons table supplies the state of each refusal as well as the public name and
// rule lookups.
enum class RuleVersion { V1, V2 };

constexpr std::array<std::string_view, 4> kStateNames = {"Valid", "Invalid", "UnsupportedFormat",
                                                         "Ambiguous"};

struct ReasonInfo {
  std::string_view name;
  PhoneState state;
  std::string_view rule;
};

// Indexed by PhoneReason value, which is not rule order: MalformedPlus (PN-07) stands before
// ServiceOrDialCode (PN-05). Moving an entry without its enumerator would change the state, name
// and rule of a reason together.
constexpr std::array<ReasonInfo, 13> kReasons = {{
    {"Eligible", PhoneState::Valid, "PN-09"},
    {"Empty", PhoneState::Invalid, "PN-01"},
    {"ControlCharacter", PhoneState::Invalid, "PN-02"},
    {"NoDigits", PhoneState::Invalid, "PN-03"},
    {"ContainsLetters", PhoneState::Invalid, "PN-04"},
    {"MalformedPlus", PhoneState::Invalid, "PN-07"},
    {"ServiceOrDialCode", PhoneState::UnsupportedFormat, "PN-05"},
    {"UnsupportedCharacters", PhoneState::UnsupportedFormat, "PN-06"},
    {"TooFewDigits", PhoneState::UnsupportedFormat, "PN-08"},
    {"ForeignNumber", PhoneState::UnsupportedFormat, "PN-12"},
    {"UnrecognizedForm", PhoneState::UnsupportedFormat, "PN-13"},
    {"MissingInternationalPrefix", PhoneState::Ambiguous, "PN-10"},
    {"TrunkPrefixAfterCountryCode", PhoneState::Ambiguous, "PN-11"},
}};

// ASCII only, unlike contains_decimal_digit: a digit of another script that is classed Nd
// satisfies PN-03 but is refused at PN-06 as UnsupportedCharacters.
bool is_latin_digit(char c) { return c >= '0' && c <= '9'; }

// The loop has no step of its own; next_code_point moves `pos` forward. The scan stops at the
// first code point the predicate accepts.
template <typename Pred>
bool any_code_point(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (pred(class_of(next_code_point(text, pos)))) return true;
  }
  return false;
}

// Takes the state from the table, so a reason and its state cannot disagree, and leaves the key
// empty.
PhoneEvaluation refuse(PhoneReason reason) {
  return {phone_reason_state(reason), reason, std::nullopt};
}

// Callers test the slice with is_n9 before coming here, so a failure of either check means a
// programming error, not bad input.
PhoneEvaluation eligible(std::string_view n9) {
  if (!is_n9(n9)) invariant_failure("eligible N9 slice must form valid NormalizedPhoneKey");
  auto key = normalized_key_from_n9(n9);
  if (!key) invariant_failure("eligible N9 slice must form valid NormalizedPhoneKey");
  return {PhoneState::Valid, PhoneReason::Eligible, *key};
}

bool starts_with_country_code(std::string_view digits) {
  return digits.starts_with("970") || digits.starts_with("972");
}

// PN-06 in the current version: the raw text holds only ASCII digits, "+"
// and "-"; it starts with a digit or "+"; every "-" stands between two ASCII
// digits.
bool passes_pn06_v2(std::string_view raw) {
  // front() needs a non-empty text, which evaluate ensures by returning Empty first.
  if (!is_latin_digit(raw.front()) && raw.front() != '+') return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '-') {
      // The end positions are tested before the neighbours are read. "012-345-6789" passes;
      // "012--3456789" fails because the first "-" has another "-" on its right.
      if (i == 0 || i + 1 == raw.size() || !is_latin_digit(raw[i - 1]) ||
          !is_latin_digit(raw[i + 1]))
        return false;
    } else if (!is_latin_digit(c) && c != '+') {
      return false;
    }
  }
  return true;
}

// Has no case for "-", so a hyphenated number is refused in this version.
bool passes_pn06_v1(std::string_view raw) {
  return std::ranges::all_of(raw, [](char c) { return is_latin_digit(c) || c == '+'; });
}

// PN-07 to PN-13 over a working value of ASCII digits and "+".
PhoneEvaluation classify_working_value(std::string_view working) {
  // A "+" may appear once and only in front, and "+0" is refused here, so "+00970..." never
  // reaches the prefix rules.
  const auto plus_count = std::ranges::count(working, '+');
  if (plus_count > 1 || (plus_count == 1 && working.front() != '+') || working.starts_with("+0"))
    return refuse(PhoneReason::MalformedPlus);

  const bool plus = working.starts_with('+');
  const std::string_view d = plus ? working.substr(1) : working;
  // Counts digits without the "+". The minimum of nine also keeps the later substr offsets within
  // the text.
  if (d.size() < 9) return refuse(PhoneReason::TooFewDigits);

  // PN-09: the eligible shapes.
  if (!plus) {
    // For example, 123456789, 0123456789 and 00970123456789 all give the key 0123456789; the slice
    // drops whatever stands before the nine digits.
    if (d.size() == 9 && is_n9(d)) return eligible(d);
    if (d.size() == 10 && d[0] == '0' && is_n9(d.substr(1))) return eligible(d.substr(1));
    if (d.size() == 14 && (d.starts_with("00970") || d.starts_with("00972")) && is_n9(d.substr(5)))
      return eligible(d.substr(5));
  } else if (d.size() == 12 && starts_with_country_code(d) && is_n9(d.substr(3))) {
    // The same number as +970123456789. Without the "+", these twelve digits fall to PN-10 and are
    // refused as ambiguous.
    return eligible(d.substr(3));
  }
  // PN-10: a country code without "+" or "00".
  if (!plus && d.size() == 12 && starts_with_country_code(d) && is_n9(d.substr(3)))
    return refuse(PhoneReason::MissingInternationalPrefix);
  // PN-11: a trunk "0" after the country code.
  if (plus && d.size() == 13 && (d.starts_with("9700") || d.starts_with("9720")) &&
      is_n9(d.substr(4)))
    return refuse(PhoneReason::TrunkPrefixAfterCountryCode);
  // The "00" spelling is two digits longer than the "+" one: 009700123456789 has 15 digits, and
  // its nine-digit part starts at index 6.
  if (!plus && d.size() == 15 && (d.starts_with("009700") || d.starts_with("009720")) &&
      is_n9(d.substr(6)))
    return refuse(PhoneReason::TrunkPrefixAfterCountryCode);
  // PN-12: an international form of another country.
  if (plus && !starts_with_country_code(d)) return refuse(PhoneReason::ForeignNumber);
  // 0011234567 is foreign, but 0097012345 carries a known country code with the wrong length and
  // so falls through to UnrecognizedForm.
  if (!plus && d.starts_with("00") && !starts_with_country_code(d.substr(2)))
    return refuse(PhoneReason::ForeignNumber);
  // PN-13.
  return refuse(PhoneReason::UnrecognizedForm);
}

PhoneEvaluation evaluate(std::string_view raw, RuleVersion version) {
  // The order decides the reason when several rules apply: "abc" is NoDigits, not ContainsLetters,
  // and "1a#" is ContainsLetters, not ServiceOrDialCode.
  if (raw.empty()) return refuse(PhoneReason::Empty);
  if (contains_control_or_format(raw)) return refuse(PhoneReason::ControlCharacter);
  if (!contains_decimal_digit(raw)) return refuse(PhoneReason::NoDigits);
  if (contains_letter(raw)) return refuse(PhoneReason::ContainsLetters);
  // Must precede PN-06, which would refuse "*" and "#" as UnsupportedCharacters.
  if (raw.find_first_of("*#") != std::string_view::npos)
    return refuse(PhoneReason::ServiceOrDialCode);
  // V1 classifies the raw text as it stands; only V2 has hyphens to remove.
  if (version == RuleVersion::V1) {
    if (!passes_pn06_v1(raw)) return refuse(PhoneReason::UnsupportedCharacters);
    return classify_working_value(raw);
  }
  if (!passes_pn06_v2(raw)) return refuse(PhoneReason::UnsupportedCharacters);
  std::string working;
  working.reserve(raw.size());
  // Hyphens go only after their positions were checked, since the later rules count digits by
  // length. The key copies its digits, so the result does not depend on this local string.
  std::ranges::copy_if(raw, std::back_inserter(working), [](char c) { return c != '-'; });
  return classify_working_value(working);
}

// Tries values 0 to N-1 and compares their names exactly. N must not exceed the table's size,
// because name_of indexes without a check. The error carries its own copy of the refused text.
template <typename Enum, std::size_t N, typename NameOf>
std::expected<Enum, UnknownName> parse_name(std::string_view text, NameOf name_of) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto value = static_cast<Enum>(i);
    if (name_of(value) == text) return value;
  }
  return std::unexpected(UnknownName{std::string(text)});
}

}  // namespace

PhoneEvaluation evaluate_phone_number(std::string_view raw) {
  return evaluate(raw, RuleVersion::V2);
}

// Accepts every PN-09 shape, not just nine digits. It differs from evaluate_phone_number over
// hyphens: "012-3456789" is Valid there and UnsupportedCharacters here.
PhoneEvaluation eligible_n9_key(std::string_view text) { return evaluate(text, RuleVersion::V1); }

bool contains_control_or_format(std::string_view text) {
  // An empty class equals neither value, so a code point without a class does not count as a
  // match.
  return any_code_point(text, [](std::optional<UnicodeClass> c) {
    return c == UnicodeClass::Cc || c == UnicodeClass::Cf;
  });
}

bool contains_decimal_digit(std::string_view text) {
  return any_code_point(text, [](std::optional<UnicodeClass> c) { return c == UnicodeClass::Nd; });
}

bool contains_letter(std::string_view text) {
  return any_code_point(text, [](std::optional<UnicodeClass> c) { return c == UnicodeClass::L; });
}

std::string_view phone_state_name(PhoneState state) {
  // Unchecked index: the state must be one of the four declared values.
  return kStateNames[static_cast<std::size_t>(state)];
}

std::string_view phone_reason_name(PhoneReason reason) {
  return kReasons[static_cast<std::size_t>(reason)].name;
}

// refuse depends on this lookup, so an edit to a state in kReasons also changes what evaluation
// returns.
PhoneState phone_reason_state(PhoneReason reason) {
  return kReasons[static_cast<std::size_t>(reason)].state;
}

std::string_view phone_reason_rule(PhoneReason reason) {
  return kReasons[static_cast<std::size_t>(reason)].rule;
}

std::expected<PhoneState, UnknownName> parse_phone_state(std::string_view text) {
  return parse_name<PhoneState, kStateNames.size()>(text, phone_state_name);
}

// Searches through phone_reason_name, so a name changed in kReasons changes both directions and
// texts stored under the old name are no longer recognized.
std::expected<PhoneReason, UnknownName> parse_phone_reason(std::string_view text) {
  return parse_name<PhoneReason, kReasons.size()>(text, phone_reason_name);
}

}  // namespace tovren::domain
