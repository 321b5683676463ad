// Big-endian encodings and the byte stream that length framing feeds into a
// digest.
#include <string>

#include <gtest/gtest.h>

#include "base/framing.h"
#include "base/hex.h"

namespace tovren {
namespace {

TEST(Framing, BigEndianRoundTrip) {
  EXPECT_EQ(hex_lower(be_u32(0x01020304u)), "01020304");
  EXPECT_EQ(hex_lower(be_u64(0x0102030405060708ull)), "0102030405060708");
  // The top bit of this value is set, so a reader that sign-extended a byte while shifting would
  // give back a different number.
  EXPECT_EQ(read_be_u32(be_u32(0xfedcba98u)), 0xfedcba98u);
  EXPECT_EQ(read_be_u64(be_u64(0xfedcba9876543210ull)), 0xfedcba9876543210ull);
}

TEST(Framing, FeedsLengthThenBytes) {
  Sha256 framed;
  open_labelled(framed, "tovren.test.v1");
  frame_u64_be(framed, "abc");
  // An empty part still feeds its length, eight zero bytes, so it is not the same stream as
  // leaving the part out.
  frame_u64_be(framed, std::string_view{});
  frame_u32_be(framed, "de");

  // The literals contain NULs, so their lengths are passed explicitly; the label is 14 bytes,
  // hence 0x0e.
  const std::string expected = std::string("\x00\x00\x00\x0e", 4)
                                   .append("tovren.test.v1")
                                   .append("\x00\x00\x00\x00\x00\x00\x00\x03", 8)
                                   .append("abc")
                                   .append(8, '\0')
                                   .append("\x00\x00\x00\x02", 4)
                                   .append("de");
  EXPECT_EQ(framed.finish(), sha256(expected));
}

}  // namespace
}  // namespace tovren
