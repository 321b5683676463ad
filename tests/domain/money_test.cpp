// Money parsing: exact minor units, and every refusal with its exact message
// and its place in the order of checks.
#include "domain/money.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovren::domain {
namespace {

TEST(Money, ParsesExactMinorUnits) {
  // One fractional digit is padded, so 12.5 becomes 1250 and not 125. Leading zeros are dropped,
  // so 007.50 becomes 750, and zero in any spelling is a single 0. The 40-digit amounts exceed
  // every built-in integer type and show that no digit is lost or rounded.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"12.5", "1250"},
      {"12.05", "1205"},
      {"12", "1200"},
      {"0", "0"},
      {"0.00", "0"},
      {"007.50", "750"},
      {"0.05", "5"},
      {"0.5", "50"},
      {"000", "0"},
      {"1.99", "199"},
      {"1234567890123456789012345678901234567890", "123456789012345678901234567890123456789000"},
      {"1234567890123456789012345678901234567890.07", "123456789012345678901234567890123456789007"},
  };
  for (const auto& [text, minor] : cases) {
    const auto value = parse_money(text);
    ASSERT_TRUE(value) << text;
    // The text is kept exactly as written, leading zeros included; only the minor units are
    // normalized.
    EXPECT_EQ(value->text, text);
    EXPECT_EQ(value->minor.digits(), minor) << text;
  }
}

TEST(Money, RefusalMessages) {
  // Several inputs break two rules and so fix the order: " 1,000" is refused for its space before
  // its comma, and ".5." for its two dots before the leading one. A form feed counts as whitespace
  // at the edges but as a disallowed character inside, and a vertical tab is disallowed in both
  // places. One literal is split because the zeros after \xA0 would otherwise be read as part of
  // the escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty monetary value"},
      {"\xD9\xA1", "contains non-ASCII characters"},
      {"5\xC2\xA0"
       "000",
       "contains non-ASCII characters"},
      {"1,0 \xC2\xA0", "contains non-ASCII characters"},
      {" 5", "leading or trailing whitespace is not allowed"},
      {"5\n", "leading or trailing whitespace is not allowed"},
      {"\f5", "leading or trailing whitespace is not allowed"},
      {" 1,000", "leading or trailing whitespace is not allowed"},
      {"-5", "sign (+ or -) is not allowed"},
      {"+5", "sign (+ or -) is not allowed"},
      {"5-3", "sign (+ or -) is not allowed"},
      {"5 000", "whitespace is not allowed"},
      {"5\t0", "whitespace is not allowed"},
      {"5\r0", "whitespace is not allowed"},
      {"$5", "currency symbol is not allowed"},
      {"1,000", "decimal comma or thousands separator is not allowed"},
      {"1e3", "exponent notation is not allowed"},
      {"1E3", "exponent notation is not allowed"},
      {"5%", "disallowed character in monetary value"},
      {"5_000", "disallowed character in monetary value"},
      {"12a", "disallowed character in monetary value"},
      {"5\f0", "disallowed character in monetary value"},
      {"5\v0", "disallowed character in monetary value"},
      {"\v5", "disallowed character in monetary value"},
      {"1..2", "multiple decimal dots are not allowed"},
      {".5.", "multiple decimal dots are not allowed"},
      {".5", "value begins with a dot (missing integer part)"},
      {".", "value begins with a dot (missing integer part)"},
      {"12.", "value ends with a dot (missing fractional digits)"},
      {"12.345", "three or more fractional digits are not allowed (maximum scale is 2)"},
      {"1.5,0", "decimal comma or thousands separator is not allowed"},  // characters before dots
  };
  for (const auto& [text, message] : cases) {
    const auto value = parse_money(text);
    // Fatal, because the error is read on the next line and exists only when parsing failed.
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(money_error_message(value.error()), message) << text;
  }
}

TEST(Money, MinorUnitsCompareAsNumbers) {
  const auto m = [](std::string_view d) { return *MinorUnits::from_canonical(d); };
  // Compared as text, "99" would come after "100", so the number of digits has to count before the
  // digits do. The long pair below tests the same with a smaller first digit.
  EXPECT_LT(m("99"), m("100"));
  EXPECT_LT(m("100"), m("101"));
  EXPECT_EQ(m("0"), MinorUnits());
  EXPECT_GT(m("123456789012345678901234567890"), m("99999999999999999999999999999"));
  // Each number has a single canonical spelling, so empty text, leading zeros, signs and spaces
  // are refused, not cleaned up.
  for (const std::string_view bad : {"", "01", "00", "1a", "-1", " 1"})
    EXPECT_FALSE(MinorUnits::from_canonical(bad)) << bad;
}

}  // namespace
}  // namespace tovren::domain
