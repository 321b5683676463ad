#include "base/decimal_text.h"

#include <cmath>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace tovren {
namespace {

// Both ways of reading (std::from_chars, and the strtod_l form of the fuzz
// configuration's library) answer this table alike.
TEST(DecimalText, ReadsWholeNumbersOnly) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"12.50", 12.5},
      {"-0.01", -0.01},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {".5", 0.5},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"+1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"12abc", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(read_decimal_double(c.text), c.value);
  }
  const std::optional<double> infinite = read_decimal_double("inf");
  ASSERT_TRUE(infinite);
  EXPECT_TRUE(std::isinf(*infinite));
}

}  // namespace
}  // namespace tovren
