// The timestamp text: a moment as local wall-clock time with milliseconds and
// the signed offset from UTC, "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" (29 characters).
// This is the one definition of that text; shorter forms (the first 19
// characters, names fit for files) are cut from it by their users.
//
// Pure calendar arithmetic on the proleptic Gregorian calendar; no locale, no
// time-zone database, no system calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovren {

// Length of the timestamp text for years 0 to 9999.
inline constexpr std::size_t kTimestampTextLength = 29;

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back. Valid for
// every date whose day count fits comfortably in 64 bits (any year a 64-bit
// millisecond count can reach).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// Renders `unix_ms` shifted by `offset_minutes` as the timestamp text. Never
// fails and takes any offset unchanged (the clamp to +-840 belongs to the clock
// reading). The year is taken modulo 65536: years 0..9999 give 29 characters,
// years 10000..65535 give 30. An offset of 100 hours or more (never produced by
// the clock) writes its hours with as many digits as they need.
std::string format_timestamp_with_offset(std::int64_t unix_ms, std::int32_t offset_minutes);

// The instant and offset a stored timestamp text denotes.
struct TimestampWithOffset {
  std::int64_t unix_ms = 0;
  std::int32_t offset_minutes = 0;
  friend bool operator==(const TimestampWithOffset&, const TimestampWithOffset&) = default;
};

enum class TimestampTextError {
  kWrongLength,     // not exactly 29 bytes
  kBadCharacter,    // a separator or digit position holds something else
  kFieldOutOfRange  // year 0000, month, day of that month, hour, minute,
                    // second, or offset outside 00:00..14:00
};

// True exactly for 29 bytes of the timestamp text's shape: separators "-"
// "-" "T" ":" ":" "." at positions 4, 7, 10, 13, 16, 19; "+" or "-" at 23;
// ":" at 26; ASCII digits everywhere else. Says nothing of the calendar.
bool has_timestamp_shape(std::string_view text);

// Strict reading of the 29-character text: separators "-" "-" "T" ":" ":" "."
// at positions 4, 7, 10, 13, 16, 19; "+" or "-" at 23; ":" at 26; ASCII digits
// everywhere else. Year 0001..9999, a real calendar day (29 February only in
// leap years), hour <= 23, minute and second <= 59, any milliseconds, offset
// hours <= 14 and minutes <= 59, and exactly 00 minutes with 14 hours. "-00:00"
// is accepted and reads as offset 0. Nothing else is accepted: no "Z", no
// surrounding blanks, no missing zeros.
std::expected<TimestampWithOffset, TimestampTextError> parse_timestamp_with_offset(
    std::string_view text);

}  // namespace tovren
