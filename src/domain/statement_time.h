// The statement's local minute "DD/MM/YYYY hh:mm" (16 bytes, ASCII digits,
// a real calendar date), the year-first form some committed texts carry, and
// the integer sort key of a minute. Parsing is pure and allocates nothing; the
// statement form reports the first fault in a fixed order of checks.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovren::domain {

struct StatementTime {
  std::uint16_t year = 0;   // 0-9999
  std::uint8_t month = 1;   // 1-12
  std::uint8_t day = 1;     // 1 to the month's length
  std::uint8_t hour = 0;    // 0-23
  std::uint8_t minute = 0;  // 0-59
  // Members compare in declaration order: chronological order.
  auto operator<=>(const StatementTime&) const = default;
};

struct StatementTimeError {
  enum class Kind : std::uint8_t {
    Length = 0,   // carries the length (`value`)
    BadByte = 1,  // carries the byte (`byte`) and its position (`position`)
    Month = 2,    // carries the month as read
    Day = 3,      // carries the day as read, the month and the year
    Hour = 4,     // carries the hour as read, the month and the year
    Minute = 5,   // carries the minute as read, the month and the year
  };
  Kind kind = Kind::Length;
  std::size_t value = 0;     // the length, or the month/day/hour/minute as read
  char byte = 0;             // BadByte only
  std::size_t position = 0;  // BadByte only
  std::uint8_t month = 0;    // Day, Hour, Minute
  std::uint16_t year = 0;    // Day, Hour, Minute
  bool operator==(const StatementTimeError&) const = default;
};

// Checks in this order: length 16; the separators at 2 "/", 5 "/", 10 " ",
// 13 ":"; the digits at 0,1,3,4,6-9,11,12,14,15; month 1-12; day within the
// month (Gregorian leap years); hour at most 23; minute at most 59.
std::expected<StatementTime, StatementTimeError> parse_statement_timestamp(std::string_view text);

// The year-first minute "YYYY-MM-DD hh:mm" (16 bytes: "-" at 4 and 7, a blank
// at 10, ":" at 13, ASCII digits elsewhere, a real calendar date, any
// four-digit year); none for any other text.
std::optional<StatementTime> parse_year_first_minute(std::string_view text);

// A statement-form text rewritten as the year-first minute the workspace
// stores ("05/03/2024 14:07" becomes "2024-03-05 14:07"); the parse failure of
// parse_statement_timestamp otherwise.
std::expected<std::string, StatementTimeError> format_statement_minute(std::string_view text);

// A minute written in the year-first form the workspace stores
// ("YYYY-MM-DD hh:mm", every field zero-padded).
std::string year_first_minute_text(const StatementTime& time);

// The sort key of a minute: the integer YYYYMMDDhhmm.
std::int64_t timestamp_sort_key(const StatementTime& time);

}  // namespace tovren::domain
