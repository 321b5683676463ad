// UTF-8 decoding for the rules that look at code points, and the encoding of
// one code point. The decoder never
// fails: an ill-formed sequence yields U+FFFD for its first byte and decoding
// goes on after it, so a rule that walks a text always terminates and never
// reads past its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovren::domain {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at `pos` and advances `pos` past it.
// `pos` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Number of code points (ill-formed bytes count one each).
std::size_t code_point_count(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value; a surrogate or a value
// above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tovren::domain
