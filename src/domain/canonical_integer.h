// The canonical decimal text of a non-negative 64-bit integer, as the user
// interface sends revisions and other 64-bit values: one or more ASCII
// digits, no sign, no blank, no leading zero unless the text is "0", at most
// 9223372036854775807. And the looser signed form some requests accept.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovren::domain {

// The value, or none for any other text (the empty text included). Callers
// add their own range checks.
std::optional<std::int64_t> parse_canonical_i64(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits and nothing else
// (leading zeros allowed); the value must lie in the signed 64-bit range and
// not be negative ("-0" is 0). None for any other text.
std::optional<std::int64_t> parse_signed_nonnegative_i64(std::string_view text);

}  // namespace tovren::domain
