// The statement's local-minute text: accepted dates and the first fault in
// the order of checks; the year-first form and the sort key.
#include "domain/statement_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovren::domain {
namespace {

using TimeKind = StatementTimeError::Kind;

// The leap days cover the rules: 2024 is divisible by 4, 2000 by 400, and year 0 counts as a leap
// year as well, so the lowest year is accepted.
TEST(StatementTime, Accepts) {
  const std::pair<std::string_view, StatementTime> cases[] = {
      {"29/02/2024 00:00", {2024, 2, 29, 0, 0}}, {"29/02/2000 23:59", {2000, 2, 29, 23, 59}},
      {"29/02/0000 12:30", {0, 2, 29, 12, 30}},  {"31/12/9999 23:59", {9999, 12, 31, 23, 59}},
      {"01/01/2025 07:05", {2025, 1, 1, 7, 5}},
  };
  for (const auto& [text, time] : cases) EXPECT_EQ(parse_statement_timestamp(text), time) << text;
}

// Length is tested first, then separators, then digits, then the ranges. "x9/02/2024 00-00" is
// wrong at positions 0 and 13 and reports 13.
TEST(StatementTime, Refusals) {
  const struct {
    std::string_view text;
    TimeKind kind;
    // A zero-based byte position for BadByte, otherwise the offending number. For Length that is
    // the length found, such as 15.
    std::size_t position_or_value;
  } cases[] = {
      {"29/02/2024 0:00", TimeKind::Length, 15},
      {"29/02/2024 00:000", TimeKind::Length, 17},
      {"2024-02-29T00:00", TimeKind::BadByte, 2},
      {"29-02/2024 00:00", TimeKind::BadByte, 2},
      {"29/02/20x4 00:00", TimeKind::BadByte, 8},
      {"x9/02/2024 00-00", TimeKind::BadByte, 13},  // separators before digits
      {"29/00/2024 00:00", TimeKind::Month, 0},
      {"29/13/2024 00:00", TimeKind::Month, 13},
      {"00/01/2024 00:00", TimeKind::Day, 0},
      {"29/02/1900 00:00", TimeKind::Day, 29},
      {"29/02/2023 00:00", TimeKind::Day, 29},
      {"31/06/2024 00:00", TimeKind::Day, 31},
      {"01/01/2024 24:00", TimeKind::Hour, 24},
      {"01/01/2024 00:60", TimeKind::Minute, 60},
      {"\xD9\xA1"
       "1/01/2024 00:0",
       TimeKind::BadByte, 2},  // the multi-byte digit shifts "/"
  };
  // Length is counted in bytes. The last row has a two-byte digit and 14 more bytes, so it passes
  // at 16 and fails at position 2, where "1" stands in place of "/".
  for (const auto& c : cases) {
    const auto parsed = parse_statement_timestamp(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    const std::size_t got = c.kind == TimeKind::BadByte ? parsed.error().position : parsed.error().value;
    EXPECT_EQ(got, c.position_or_value) << c.text;
  }
  // A day fault also reports month and year, because the limit depends on them: the 29th fits
  // February 2024 but not February 2023.
  const auto day = parse_statement_timestamp("29/02/2023 00:00").error();
  EXPECT_EQ(day.month, 2);
  EXPECT_EQ(day.year, 2023);
  EXPECT_EQ(parse_statement_timestamp("29-02/2024 00:00").error().byte, '-');
}

TEST(StatementTime, YearFirstFormAndSortKey) {
  // The key is the digits of year, month, day, hour and minute read as one number, so 2024-02-29
  // 10:05 gives 202402291005. Each part has a fixed width, so comparing keys compares times.
  // Leading zeros vanish, which turns year 0 into 229'0000.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"2024-02-29 10:05", 202402291005}, {"0000-02-29 00:00", 229'0000},  {"9999-12-31 23:59", 999912312359},
      {"2023-02-29 10:05", std::nullopt}, {"1900-02-29 10:05", std::nullopt}, {"2024-04-31 10:05", std::nullopt},
      {"2024-13-01 10:05", std::nullopt}, {"2024-00-01 10:05", std::nullopt}, {"2024-01-01 24:00", std::nullopt},
      {"2024-01-01 00:60", std::nullopt}, {"2024-01-01T00:00", std::nullopt}, {"2024/01/01 00:00", std::nullopt},
      {"2024-1-01 00:00", std::nullopt},  {"24-01-01 00:00", std::nullopt},   {"29/02/2024 10:05", std::nullopt},
      {"2024-01-0x 00:00", std::nullopt}, {"2024-01-01 00:00 ", std::nullopt},
  };
  for (const auto& [text, key] : cases) {
    const auto parsed = parse_year_first_minute(text);
    EXPECT_EQ(parsed.has_value(), key.has_value()) << text;
    // The check above does not stop the test when it fails, so both sides are tested again before
    // they are dereferenced.
    if (parsed && key) {
      EXPECT_EQ(timestamp_sort_key(*parsed), *key) << text;
      EXPECT_EQ(year_first_minute_text(*parsed), text);
    }
  }
  // The user's day-first minute is stored year first.
  EXPECT_EQ(year_first_minute_text(*parse_statement_timestamp("05/03/2024 09:07")), "2024-03-05 09:07");
  // Both forms of one minute give one key.
  EXPECT_EQ(timestamp_sort_key(*parse_statement_timestamp("29/02/2024 10:05")),
            timestamp_sort_key(*parse_year_first_minute("2024-02-29 10:05")));
}

}  // namespace
}  // namespace tovren::domain
