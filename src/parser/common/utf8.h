// Strict UTF-8 well-formedness (no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences). Pure; used for ZIP entry names.
#pragma once

#include <string_view>

namespace tovren {

bool is_valid_utf8(std::string_view bytes);

}  // namespace tovren
