// Standard base64 (RFC 4648, section 4: the alphabet A-Z a-z 0-9 + /, with
// "=" padding) and its strict reading.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovren {

// Padded to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Reads padded standard base64: the length must be a multiple of four, "="
// may only close the text (at most two), and the bits a final group leaves
// over must be zero, so every byte sequence has exactly one accepted text.
// nullopt on any other character (white space included).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tovren
