// UTF-8 validation and the white-space rules of card names.
#include "parser/vcf/text.h"

namespace tovren::vcf {
namespace {

// Checks, compares and measures text byte by byte, and decodes whole characters only for the
// white-space functions. Those rely on well-formed UTF-8, so is_utf8 has to accept the text before
// is_blank or collapse_whitespace is given it.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Decodes the character at i of valid UTF-8 and advances i past it.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const std::uint8_t b0 = byte_at(s, i);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // Keeps the reads inside the text when the last sequence is cut short.
  if (i + len > s.size()) len = s.size() - i;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte_at(s, i + k) & 0x3Fu);
  i += len;
  return c;
}

}  // namespace

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b0 = byte_at(s, i);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be
      // a surrogate.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    const std::uint8_t b1 = byte_at(s, i + 1);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const std::uint8_t b = byte_at(s, i + k);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

bool is_ascii_text(std::string_view s) {
  for (char c : s)
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::uint64_t utf16_length(std::string_view s) {
  std::uint64_t units = 0;
  for (char ch : s) {
    const std::uint8_t b = static_cast<std::uint8_t>(ch);
    // Continuation bytes add nothing: C3 A9 counts 1, E2 82 AC counts 1 and F0 9F 98 80 counts 2.
    if ((b & 0xC0u) != 0x80u) units += 1;  // a leading byte starts a character
    if (b >= 0xF0) units += 1;             // four-byte sequences need a surrogate pair
  }
  return units;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!is_unicode_white_space(decode_at(s, i))) return false;
  return true;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  // Enough for the result, since a run of white space shrinks to one byte or none.
  out.reserve(s.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = decode_at(s, i);
    if (is_unicode_white_space(c)) {
      gap = true;
      continue;
    }
    // The space is written only when another word follows, so "  a  b " becomes "a b" with nothing
    // at either end.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace tovren::vcf
