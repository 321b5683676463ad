// Strict JSON reading and compact writing for command arguments, replies and
// durable records. Objects keep member order (ordered_json). Only the forward
// declarations of nlohmann::json are included here; files that build or read
// values include <nlohmann/json.hpp> themselves.
//
// parse_strict accepts exactly one JSON text (RFC 8259) and refuses:
//   - input longer than limits.max_bytes, measured on the exact bytes given,
//     before any parsing (TooLarge);
//   - a key repeated within one object, at any depth (DuplicateKey);
//   - arrays/objects nested deeper than limits.max_depth (TooDeep);
//   - bytes that are not UTF-8, and \u escapes that leave a surrogate unpaired
//     (InvalidUtf8);
//   - anything else that is not JSON: trailing data, a byte-order mark,
//     comments, non-finite numbers, empty input (Syntax).
// Numbers keep their written form's kind: a number without fraction or
// exponent is an integer (number_unsigned when non-negative, number_integer
// when negative; "-0" is the integer 0); one with a fraction or exponent
// ("1.0", "1e2") is a float; an integer beyond the 64-bit ranges is a float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tovren::json {

using Json = nlohmann::ordered_json;

enum class JsonErrorKind { TooLarge, Syntax, DuplicateKey, TooDeep, InvalidUtf8 };

// byte_offset: where the fault was found. TooLarge: max_bytes. Syntax: the
// byte at which the text stopped being JSON (bytes.size() when it ended too
// early). DuplicateKey: just past the repeated key's closing quote. TooDeep:
// the bracket that opened one level too many. InvalidUtf8: the first byte of
// the bad sequence, or the backslash of the unpaired escape.
struct JsonError {
  JsonErrorKind kind;
  std::size_t byte_offset;
};

struct ParseLimits {
  std::size_t max_bytes;
  std::size_t max_depth = 64;  // a scalar has depth 0, "[]" depth 1
};

std::expected<Json, JsonError> parse_strict(std::string_view bytes, const ParseLimits& limits);

// Compact text (no white space), members in stored order, non-ASCII written as
// raw UTF-8. Does not throw on malformed strings: a string that holds invalid
// UTF-8 (only possible for values built in code, never for parsed ones) has
// each bad byte written as U+FFFD.
std::string dump(const Json& value);

std::string_view json_error_kind_name(JsonErrorKind kind) noexcept;

// Typed reads for strict argument decoding; nullopt when the value is not of
// the exact kind.
// An integer (never a float, even 1.0) that is not negative.
std::optional<std::uint64_t> as_unsigned(const Json& value) noexcept;
// An integer (never a float) within the signed 64-bit range.
std::optional<std::int64_t> as_signed(const Json& value) noexcept;
// A string; the view points into `value` and lives as long as it is unchanged.
std::optional<std::string_view> as_string(const Json& value) noexcept;
std::optional<bool> as_bool(const Json& value) noexcept;

}  // namespace tovren::json
