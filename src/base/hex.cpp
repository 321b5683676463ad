// Hexadecimal text, written and read without the C locale.
#include "base/hex.h"

namespace tovren {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Answers 0 to 15, or -1 for a character that is no digit; with lower_only set, capitals count as
// no digit.
int digit_value(char c, bool lower_only) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (!lower_only && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void hex_lower_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
  std::size_t j = 0;
  for (std::uint8_t b : bytes) {
    // The high four bits go first: 0xA7 becomes 'a', then '7'.
    out[j++] = kDigits[b >> 4];
    out[j++] = kDigits[b & 0x0f];
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  // Sized in full beforehand, because hex_lower_into writes by index and does not grow its target.
  std::string text(bytes.size() * 2, '\0');
  hex_lower_into(bytes, text);
  return text;
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(kUpperDigits[b >> 4]);
    text.push_back(kUpperDigits[b & 0x0f]);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // An even length keeps the index 2 * i + 1 below inside the text. Empty text passes and gives an
  // empty vector.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = digit_value(text[2 * i], false);
    int lo = digit_value(text[2 * i + 1], false);
    // Tested before the two halves are combined, as -1 would otherwise be merged into the byte as
    // set bits.
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return bytes;
}

bool hex_decode_lower_exact(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit_value(text[2 * i], true);
    int lo = digit_value(text[2 * i + 1], true);
    // Pairs before the bad one are already written, so the contents of out are meaningful only
    // after true.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tovren
