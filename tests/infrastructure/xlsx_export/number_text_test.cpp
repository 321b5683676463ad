// Stored number texts: shortest round trip in positional notation, and the
// stored column width.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/worksheet_writer.h"

namespace tovren::xlsx_export {
namespace {

// Checks number_text and stored_column_width by exact comparison. A table pins the written form of
// chosen doubles, a loop over random bit patterns shows that each text parses back to the double
// it came from, and a second table pins stored widths. The tests share no state.
TEST(NumberTextTest, ShortestPositionalForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {46303.395833333336, "46303.395833333336"},
      {12.5, "12.5"},
      {45000, "45000"},
      {0.1, "0.1"},
      {-0.05, "-0.05"},
      {-0.0, "0"},
      {9999999999999.99, "9999999999999.99"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {61, "61"},
      {0.5, "0.5"},
  };
  // The text side is compared by content, so a stray trailing zero or a sign on zero fails.
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text);
}

TEST(NumberTextTest, EveryTextReadsBackAsTheSameDouble) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::uint64_t> bits;
  int checked = 0;
  while (checked < 20000) {
    const auto raw = bits(random);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    // Infinities and NaNs are skipped before the count, so 20000 finite values are really checked.
    if (!std::isfinite(value)) continue;
    const std::string text = number_text(value);
    // from_chars would accept an exponent too, so only this line enforces positional notation.
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc());
    // from_chars stops at the first character it can't use; without this check "12x" would pass as
    // 12.
    ASSERT_EQ(r.ptr, text.data() + text.size());
    ASSERT_EQ(back, value == 0.0 ? 0.0 : value) << text;
    ++checked;
  }
}

TEST(NumberTextTest, StoredColumnWidths) {
  struct Case {
    double width;
    double stored;
  };
  // round(7w) + 5 pixels, floor(pixels * 256 / 7) / 256.
  const Case cases[] = {{8, 8.7109375}, {21.4, 22.140625}, {15, 15.7109375}, {60, 60.7109375},
                        {24, 24.7109375}, {1, 1.7109375}, {8.5, 9.28515625}, {12.35, 13}};
  // Example: 8.5 gives 59.5, rounded to 60, plus 5 is 65 pixels; 65 * 256 / 7 floors to 2377, and
  // 2377 / 256 is 9.28515625.
  for (const Case& c : cases) EXPECT_EQ(stored_column_width(c.width), c.stored) << c.width;
}

}  // namespace
}  // namespace tovren::xlsx_export
