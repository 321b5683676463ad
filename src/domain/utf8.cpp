// UTF-8 decoding (RFC 3629 well-formedness).
#include "domain/utf8.h"

#include <cstdint>

namespace tovren::domain {
namespace {

// Decodes one well-formed sequence at `pos`; answers its length, or 0 when
// the bytes there are not a well-formed sequence.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  // char may be signed, so without the cast a byte such as 0xE2 could compare as negative and pass
  // for ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards only values above U+10FFFF;
  // they and stray continuation bytes reach the final branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads length - 1 further bytes.
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3Fu);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800. ED A0 80 gives the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decode(text, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  const std::size_t length = decode(text, pos, cp);
  if (length == 0) {
    // Skips one byte, not the length the lead byte announced: E2 41 yields U+FFFD and then "A".
    ++pos;
    return kReplacementCharacter;
  }
  pos += length;
  return cp;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before encoding, so the bytes written for such a value are EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  const auto value = static_cast<std::uint32_t>(cp);
  if (value < 0x80) {
    put(value);
  } else if (value < 0x800) {
    put(0xC0u | (value >> 6));
    put(0x80u | (value & 0x3Fu));
  } else if (value < 0x10000) {
    // U+20AC takes this branch and is written as E2 82 AC, the reverse of the decoding above.
    put(0xE0u | (value >> 12));
    put(0x80u | ((value >> 6) & 0x3Fu));
    put(0x80u | (value & 0x3Fu));
  } else {
    put(0xF0u | (value >> 18));
    put(0x80u | ((value >> 12) & 0x3Fu));
    put(0x80u | ((value >> 6) & 0x3Fu));
    put(0x80u | (value & 0x3Fu));
  }
}

}  // namespace tovren::domain
