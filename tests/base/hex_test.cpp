/*
 * Pins hex text in both directions: two digits per byte when writing, and a refusal instead of a
 * guess when the text does not fit.
 */
#include "base/hex.h"

#include <array>

#include <gtest/gtest.h>

namespace tovren {
namespace {

TEST(Hex, WritesEitherCaseHighNibbleFirst) {
  std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(hex_lower({}), "");
  EXPECT_EQ(hex_upper(bytes), "000FA5FF");
  EXPECT_EQ(hex_upper({}), "");
}

TEST(Hex, DecodesEitherCaseAndRefusesBadText) {
  EXPECT_EQ(hex_decode("00Af"), (std::vector<std::uint8_t>{0x00, 0xaf}));
  // Three digits cannot form whole bytes.
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(hex_decode_lower_exact("0aff", out));
  EXPECT_EQ(out[1], 0xff);
  EXPECT_FALSE(hex_decode_lower_exact("0AFF", out));
  // Six digits are three bytes, one more than the output holds.
  EXPECT_FALSE(hex_decode_lower_exact("0aff00", out));
}

}  // namespace
}  // namespace tovren
