// UTF-8 encoding of single code points, checked against the decoder at the
// boundaries of every sequence length.
#include "domain/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren::domain {
namespace {

TEST(Utf8, EncodesWhatTheDecoderReads) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {0x0, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},  // not scalar values: U+FFFD
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    append_utf8(out, cp);
    EXPECT_EQ(out.substr(1), bytes) << static_cast<std::uint32_t>(cp);
    std::size_t pos = 1;
    EXPECT_EQ(next_code_point(out, pos), cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacementCharacter : cp);
    EXPECT_EQ(pos, out.size());
  }
}

}  // namespace
}  // namespace tovren::domain
