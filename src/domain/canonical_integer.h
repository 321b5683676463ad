// The canonical decimal text of a non-negative 64-bit integer, as the user
// interface sends revisions and other 64-bit values: one or more ASCII
// digits, no sign, no blank, no leading zero unless the text is "0", at most
// 9223372036854775807. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovren::domain {

// The value, or none for any other text (the empty text included). Callers
// add their own range checks.
std::optional<std::int64_t> parse_canonical_i64(std::string_view text);

}  // namespace tovren::domain
