// Hexadecimal text of byte sequences (lower case, and upper case where a
// reply shows a digest in capitals), and its strict reading.
// Every hexadecimal part of a generated file or folder name uses hex_lower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovren {

// Two digits per byte, most significant four bits first, digits 0-9 a-f.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same with the digits 0-9 A-F.
std::string hex_upper(std::span<const std::uint8_t> bytes);

// Writes 2 * bytes.size() digits into `out`, which must be at least that long.
// For secrets: the caller owns (and wipes) the destination buffer.
void hex_lower_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// Reads an even number of hexadecimal digits (either case); nullopt on any
// other character or an odd length.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Reads exactly out.size() bytes of lower-case digits; false when the text is
// not exactly 2 * out.size() lower-case hexadecimal digits.
bool hex_decode_lower_exact(std::string_view text, std::span<std::uint8_t> out);

// Exactly `length` characters, each one of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace tovren
