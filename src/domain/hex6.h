// Reading of a six-digit upper-case hexadecimal code point, the field form of
// the embedded Unicode tables.
#pragma once

#include <optional>
#include <string_view>

namespace tovren::domain {

// The value of exactly six characters "0"-"9" / "A"-"F"; nullopt for any
// other length or character (lower-case letters included).
std::optional<char32_t> parse_hex6(std::string_view six);

}  // namespace tovren::domain
