// Text tests and measures the contact reader applies to UTF-8 bytes: strict
// UTF-8 validation, ASCII tests, ASCII case-insensitive comparison, UTF-16
// length, and the white-space collapsing used for card search names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovren::vcf {

// Well-formed UTF-8: shortest forms only, no surrogates, at most U+10FFFF.
bool is_utf8(std::string_view bytes);

// True when no byte is 0x80 or above.
bool is_ascii_text(std::string_view bytes);

// ASCII letters compared without case; every other byte compared exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// UTF-16 code units of valid UTF-8 text: two for a 4-byte sequence, one for
// every other character.
std::uint64_t utf16_length(std::string_view utf8);

// True for the Unicode White_Space characters.
bool is_unicode_white_space(char32_t c);

// True when the text is empty or only Unicode White_Space.
bool is_blank(std::string_view utf8);

// Drops every White_Space run, writing one U+0020 between the words that
// remain; no leading or trailing white space. Input must be valid UTF-8.
std::string collapse_whitespace(std::string_view utf8);

}  // namespace tovren::vcf
