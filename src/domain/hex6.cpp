// Six-digit upper-case hexadecimal code points.
#include "domain/hex6.h"

namespace tovren::domain {

// Shifts in four bits per character, so "00004A" gives 0x4A; results can reach 0xFFFFFF, above the
// last Unicode code point, 0x10FFFF.
std::optional<char32_t> parse_hex6(std::string_view six) {
  if (six.size() != 6) return std::nullopt;
  char32_t value = 0;
  for (const char c : six) {
    char32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<char32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace tovren::domain
