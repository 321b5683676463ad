// Blank texts: empty, or made only of Unicode White_Space characters
// (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Pure.
#pragma once

#include <string_view>

namespace tovren::domain::interpretation {

bool is_white_space(char32_t cp);
bool is_blank_text(std::string_view text);

}  // namespace tovren::domain::interpretation
