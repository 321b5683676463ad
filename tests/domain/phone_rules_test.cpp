// The phone rules PN-01 to PN-13 under both rule versions, the key parser
// and the stored names of states and reasons.
#include "domain/phone_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "domain/phone_key.h"

namespace tovren::domain {
namespace {

using S = PhoneState;
using PR = PhoneReason;

// One expected outcome. The fields are views, so the texts behind them must outlive the case,
// which the string literals in the tables below do.
struct PhoneCase {
  std::string_view raw;
  PhoneState state;
  PhoneReason reason;
  std::string_view key;  // empty when no key
};

// Compares states and reasons by their names, so a failed check prints a readable word and not a
// bare number. The helper returns void because ASSERT_TRUE needs that. A failed assert leaves this
// call alone, and the caller's loop goes on to its next case.
void expect_evaluation(const PhoneEvaluation& got, const PhoneCase& c, std::string_view version) {
  // The brackets make blanks at either end visible in a failure message, as in "0501234567 ".
  SCOPED_TRACE(std::string(version) + " raw=[" + std::string(c.raw) + "]");
  EXPECT_EQ(phone_state_name(got.state), phone_state_name(c.state));
  EXPECT_EQ(phone_reason_name(got.reason), phone_reason_name(c.reason));
  if (c.key.empty()) {
    EXPECT_FALSE(got.key.has_value());
  } else {
    // The key is dereferenced next, so its absence has to end the call here.
    ASSERT_TRUE(got.key.has_value());
    EXPECT_EQ(got.key->text(), c.key);
  }
  // Holds for every case whatever its table row says: a key exists exactly when the state is
  // Valid.
  EXPECT_EQ(got.key.has_value(), got.state == PhoneState::Valid);
  // The reason alone determines the state, so the mapping from reason to state must agree with
  // what the evaluation returned.
  EXPECT_EQ(phone_reason_state(got.reason), got.state);
}

// Texts on which both rule versions agree.
const PhoneCase kBothVersions[] = {
    {"0501234567", S::Valid, PR::Eligible, "0501234567"},
    {"501234567", S::Valid, PR::Eligible, "0501234567"},
    {"+972501234567", S::Valid, PR::Eligible, "0501234567"},
    {"00972501234567", S::Valid, PR::Eligible, "0501234567"},
    {"+970599123456", S::Valid, PR::Eligible, "0599123456"},
    {"00970599123456", S::Valid, PR::Eligible, "0599123456"},
    {"972501234567", S::Ambiguous, PR::MissingInternationalPrefix, ""},
    {"970501234567", S::Ambiguous, PR::MissingInternationalPrefix, ""},
    {"+9720501234567", S::Ambiguous, PR::TrunkPrefixAfterCountryCode, ""},
    {"009720501234567", S::Ambiguous, PR::TrunkPrefixAfterCountryCode, ""},
    {"+9700501234567", S::Ambiguous, PR::TrunkPrefixAfterCountryCode, ""},
    {"+14155552671", S::UnsupportedFormat, PR::ForeignNumber, ""},
    {"0012345678901", S::UnsupportedFormat, PR::ForeignNumber, ""},
    {"1234567890", S::UnsupportedFormat, PR::UnrecognizedForm, ""},
    {"012345678", S::UnsupportedFormat, PR::UnrecognizedForm, ""},
    {"+970012345678", S::UnsupportedFormat, PR::UnrecognizedForm, ""},
    {"0097250123456", S::UnsupportedFormat, PR::UnrecognizedForm, ""},
    {"9725012345678", S::UnsupportedFormat, PR::UnrecognizedForm, ""},
    {"12345678", S::UnsupportedFormat, PR::TooFewDigits, ""},
    {"+12345678", S::UnsupportedFormat, PR::TooFewDigits, ""},
    {"0+501234567", S::Invalid, PR::MalformedPlus, ""},
    {"++972501234567", S::Invalid, PR::MalformedPlus, ""},
    {"+0501234567", S::Invalid, PR::MalformedPlus, ""},
    {"0501234567 ", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
    {" 0501234567", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
    {"\xD9\xA0\xD9\xA5\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7",
     S::UnsupportedFormat, PR::UnsupportedCharacters, ""},  // Arabic-Indic digits
    {"050\t1234567", S::Invalid, PR::ControlCharacter, ""},
    {"0501234567\xE2\x80\x8F", S::Invalid, PR::ControlCharacter, ""},  // U+200F is Cf
    {"abc", S::Invalid, PR::NoDigits, ""},
    {"+", S::Invalid, PR::NoDigits, ""},
    {"abc1", S::Invalid, PR::ContainsLetters, ""},
    {"*123#", S::UnsupportedFormat, PR::ServiceOrDialCode, ""},
    {"", S::Invalid, PR::Empty, ""},
};

// Texts with a "-": the current version removes dashes between digits, the
// earlier one refuses every "-".
struct DashCase {
  // The text stands here once because both expectations share it. The raw fields inside v2 and v1
  // stay empty in the table and are filled in by the test.
  std::string_view raw;
  PhoneCase v2;
  PhoneCase v1;
};

// In "1-2345678" the dash stands between digits, so v2 drops it and finds 8 digits, which is too
// few. In "0-0+50123456" dropping the dash leaves "00+50123456", whose plus is not at the front.
// In "050--1234567" neither dash has a digit on both sides, so both stay and are refused.
// "0-+501234567" keeps its dash too, and the unsupported character is reported ahead of the
// misplaced plus.
const DashCase kDashCases[] = {
    {"050-123-4567",
     {"", S::Valid, PR::Eligible, "0501234567"},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"+972-50-123-4567",
     {"", S::Valid, PR::Eligible, "0501234567"},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"0-+501234567",
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"050--1234567",
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"-0501234567",
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"0501234567-",
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"1-2345678",
     {"", S::UnsupportedFormat, PR::TooFewDigits, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
    {"0-0+50123456",
     {"", S::Invalid, PR::MalformedPlus, ""},
     {"", S::UnsupportedFormat, PR::UnsupportedCharacters, ""}},
};

// Several rows also fix which reason wins when more than one fits. "abc" has letters but is
// reported as NoDigits, while "abc1" has a digit and so gets as far as ContainsLetters.
TEST(PhoneRules, BothVersionsAgree) {
  for (const PhoneCase& c : kBothVersions) {
    expect_evaluation(evaluate_phone_number(c.raw), c, "phone-v2");
    // Whatever its name suggests, this call returns a whole evaluation with state and reason, so
    // the same helper can check it.
    expect_evaluation(eligible_n9_key(c.raw), c, "phone-v1");
  }
}

TEST(PhoneRules, DashStepOnlyInCurrentVersion) {
  for (const DashCase& c : kDashCases) {
    // The table is const, so the text is put into copies. The helper reads it only for the trace
    // message.
    PhoneCase v2 = c.v2;
    PhoneCase v1 = c.v1;
    v2.raw = v1.raw = c.raw;
    expect_evaluation(evaluate_phone_number(c.raw), v2, "phone-v2");
    expect_evaluation(eligible_n9_key(c.raw), v1, "phone-v1");
  }
}

TEST(PhoneRules, FirstCharacterMustBeDigitOrPlusInCurrentVersion) {
  // "-" first fails the first-character test of PN-06 before any dash test.
  EXPECT_EQ(evaluate_phone_number("-5").reason, PR::UnsupportedCharacters);
}

TEST(PhoneRules, IllFormedUtf8NeverYieldsAKey) {
  // The byte 0xFF occurs nowhere in well-formed UTF-8, so the text cannot be decoded to its end,
  // although its first nine bytes are plain digits.
  const PhoneEvaluation e = evaluate_phone_number("050123456\xFF");
  EXPECT_EQ(e.reason, PR::UnsupportedCharacters);
  EXPECT_FALSE(e.key);
}

// The thirteen reasons and the thirteen rules pair off one to one. Acceptance has a rule of its
// own, PN-09, so an eligible number can name its rule just as a refused one can.
TEST(PhoneRules, RuleOfEachReason) {
  const std::pair<PhoneReason, std::string_view> cases[] = {
      {PR::Eligible, "PN-09"},
      {PR::Empty, "PN-01"},
      {PR::ControlCharacter, "PN-02"},
      {PR::NoDigits, "PN-03"},
      {PR::ContainsLetters, "PN-04"},
      {PR::MalformedPlus, "PN-07"},
      {PR::ServiceOrDialCode, "PN-05"},
      {PR::UnsupportedCharacters, "PN-06"},
      {PR::TooFewDigits, "PN-08"},
      {PR::ForeignNumber, "PN-12"},
      {PR::UnrecognizedForm, "PN-13"},
      {PR::MissingInternationalPrefix, "PN-10"},
      {PR::TrunkPrefixAfterCountryCode, "PN-11"}};
  for (const auto& [reason, rule] : cases) EXPECT_EQ(phone_reason_rule(reason), rule);
}

TEST(PhoneKey, ParseChecksInOrder) {
  // No error stands for a text that must parse. Length is tested first: "x0x" has letters too, yet
  // reports its length. "1012345678" has a wrong first digit and a zero after it, and the first
  // digit is what gets reported.
  const std::pair<std::string_view, std::optional<PhoneKeyError>> cases[] = {
      {"0501234567", std::nullopt},
      {"050123456", PhoneKeyError::InvalidLength},
      {"05012345678", PhoneKeyError::InvalidLength},
      {"1501234567", PhoneKeyError::InvalidLeadingDigit},
      {"0012345678", PhoneKeyError::LeadingZeroAfterTrunk},
      {"05012345a7", PhoneKeyError::NonAsciiDigit},
      {"0a01234567", PhoneKeyError::NonAsciiDigit},
      {"x0x", PhoneKeyError::InvalidLength},
      {"1012345678", PhoneKeyError::InvalidLeadingDigit},  // first test wins
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(std::string(text));
    const auto key = parse_phone_key(text);
    if (error) {
      // Asserted first so that error() is read only from a parse that failed.
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), *error);
    } else {
      ASSERT_TRUE(key);
      // The parser accepts a key as it stands and does not rewrite it, so the text comes back
      // unchanged.
      EXPECT_EQ(key->text(), text);
    }
  }
}

// The short form is nine ASCII digits that do not start with zero. The key is that form with a "0"
// in front, so "501234567" becomes "0501234567".
TEST(PhoneKey, FromN9) {
  EXPECT_TRUE(is_n9("501234567"));
  EXPECT_FALSE(is_n9("012345678"));
  EXPECT_FALSE(is_n9("50123456"));
  EXPECT_FALSE(is_n9("50123456a"));
  EXPECT_EQ(normalized_key_from_n9("501234567")->text(), "0501234567");
  // With the "0" in front this would read "0012345678", and the error is the one the key parser
  // gives for that text.
  EXPECT_EQ(normalized_key_from_n9("012345678").error(), PhoneKeyError::LeadingZeroAfterTrunk);
  EXPECT_EQ(normalized_key_from_n9("5012a4567").error(), PhoneKeyError::NonAsciiDigit);
}

TEST(PhoneNames, RoundTripAndExactMatch) {
  // The loop relies on the states being numbered 0 to 3 without gaps. The bound is written by
  // hand, so a new state is covered only once it is raised; the same goes for the 13 reasons
  // below.
  for (unsigned i = 0; i < 4; ++i) {
    const auto state = static_cast<PhoneState>(i);
    EXPECT_EQ(parse_phone_state(phone_state_name(state)), state);
  }
  for (unsigned i = 0; i < 13; ++i) {
    const auto reason = static_cast<PhoneReason>(i);
    EXPECT_EQ(parse_phone_reason(phone_reason_name(reason)), reason);
  }
  // A round trip would still pass if a name and its parser changed together. Comparing with
  // literals pins the spelling itself.
  EXPECT_EQ(phone_state_name(S::UnsupportedFormat), "UnsupportedFormat");
  EXPECT_EQ(phone_reason_name(PR::TrunkPrefixAfterCountryCode), "TrunkPrefixAfterCountryCode");
  for (const std::string_view bad : {"valid", "Valid ", "", "VALID"}) {
    const auto state = parse_phone_state(bad);
    ASSERT_FALSE(state);
    // The error carries the refused text unchanged, the trailing blank of "Valid " included.
    EXPECT_EQ(state.error().text, bad);
  }
  EXPECT_EQ(parse_phone_reason("eligible").error().text, "eligible");
}

}  // namespace
}  // namespace tovren::domain
