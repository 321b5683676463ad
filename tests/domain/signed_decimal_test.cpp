// Stored minor-unit texts read back as exact signed integers.
#include "domain/signed_decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren::domain {
namespace {

TEST(ParseMinorUnits, AcceptsOnlySignedDigitTexts) {
  const std::string longest(kMaxMinorUnitDigits, '7');
  const struct {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"00120", "120"},    {"-5", "-5"},
      {"-0", "0"},         {"-000", "0"},
      {"0", "0"},          {"+5", {}},
      {"1.5", {}},         {"", {}},
      {"-", {}},           {" 5", {}},
      {"5 ", {}},          {longest, longest},
      {longest + "7", {}}, {"-" + longest, "-" + longest},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_minor_units(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text.substr(0, 12);
    if (parsed) {
      EXPECT_EQ(parsed->text(), *c.value);
    }
  }
}

// Sums and differences in place give the same canonical values as the
// plain operators: carries past the first digit, signs that change or stay,
// zero on either side and values that cancel.
TEST(SignedDecimalArithmetic, InPlaceSumsAndDifferencesAreExact) {
  const struct {
    const char* a;
    const char* b;
    const char* sum;
    const char* difference;
  } cases[] = {
      {"0", "0", "0", "0"},          {"0", "7", "7", "-7"},        {"0", "-7", "-7", "7"},
      {"7", "0", "7", "7"},          {"-7", "0", "-7", "-7"},      {"999", "1", "1000", "998"},
      {"1", "999", "1000", "-998"},  {"-999", "-1", "-1000", "-998"}, {"5", "-5", "0", "10"},
      {"-5", "5", "0", "-10"},       {"12", "-30", "-18", "42"},   {"-12", "30", "18", "-42"},
      {"99999999999999999999", "1", "100000000000000000000", "99999999999999999998"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    const SignedDecimal a = *SignedDecimal::parse(c.a);
    const SignedDecimal b = *SignedDecimal::parse(c.b);
    SignedDecimal sum = a;
    sum += b;
    SignedDecimal difference = a;
    difference -= b;
    EXPECT_EQ(sum.text(), c.sum);
    EXPECT_EQ(difference.text(), c.difference);
    EXPECT_EQ(sum, a + b);
    EXPECT_EQ(difference, a - b);
  }
}

}  // namespace
}  // namespace tovren::domain
