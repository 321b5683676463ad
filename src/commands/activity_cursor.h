// The JSON forms of the activity filter and of the activity cursor.
//
// read_activity_filter reads the `filter` argument of activity_page and
// brings it to its normal form (kinds ascending, a period without bounds
// dropped); every refusal is INVALID_FILTER. The cursor is the compact JSON
// text {"version":1,"filter":...,"last":...} with each byte written as two
// lower-case hexadecimal digits; it carries no signature, only the checks
// decode_activity_cursor applies when it comes back (every refusal
// ACTIVITY_CURSOR_INVALID): a cursor works only with the very filter it was
// made for.
//
// Pure functions of their inputs; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "domain/activity_filter.h"
#include "domain/view_error.h"

namespace tovren::commands {

inline constexpr std::size_t kMaxActivityFilterBytes = 4'096;
inline constexpr std::size_t kMaxActivityCursorChars = 32'768;

std::expected<domain::ActivityFilter, domain::ViewError> read_activity_filter(const json::Json& value);

// The filter's JSON object in the cursor's member order.
json::Json activity_filter_json(const domain::ActivityFilter& filter);

std::expected<std::string, domain::ViewError> encode_activity_cursor(const domain::ActivityFilter& filter,
                                                                     const domain::ActivityKey& last);

// `filter` is the normal-form filter of the request the cursor came with.
std::expected<domain::ActivityCursor, domain::ViewError> decode_activity_cursor(std::string_view text,
                                                                                const domain::ActivityFilter& filter);

}  // namespace tovren::commands
