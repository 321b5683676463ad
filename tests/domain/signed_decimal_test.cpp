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

}  // namespace
}  // namespace tovren::domain
