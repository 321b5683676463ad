// Standard base64 with strict reading: one text per byte sequence.
#include "base/base64.h"

#include <array>

namespace tovren {
namespace {

// Converts between bytes and base64 text, three bytes to four characters. A character's position
// in this alphabet is its 6-bit value; the encoder indexes it directly, and the decoder uses a
// reverse table built from it at compile time, so the two directions cannot disagree.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, "=" among them, keep -1; "A" gets 0 and "/" gets 63.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // Plain char may be signed, so the cast prevents a negative index.
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The bytes "Man" form 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero: "M" alone gives 19 and 16, hence "TQ==".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty vector, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Counts two at most. In "A===" the second character is therefore read as data and refused.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be short, so an earlier "=" is looked up as data and fails.
    const std::size_t data_chars = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint32_t value = 0;
      if (j < data_chars) {
        const std::int8_t decoded = kValues[static_cast<unsigned char>(text[i + j])];
        if (decoded < 0) return std::nullopt;
        value = static_cast<std::uint32_t>(decoded);
      }
      // Padding shifts in zeros, so the group always spans 24 bits and the byte positions below
      // hold.
      group = (group << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(group));
    // Bits below the last decoded byte must be zero (one text per value).
    if (data_chars == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    // "TWE=" leaves zero bits and gives "Ma"; "TWF=" leaves 0x40 and is refused.
    if (data_chars == 3 && (group & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace tovren
