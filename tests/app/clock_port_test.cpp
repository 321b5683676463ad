// The export clock's text: zero padding, the minute boundary, seconds
// dropped, and a clock before 1970.
#include "app/clock_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/timestamp.h"

namespace tovren::app {
namespace {

// Checks the export clock's text by giving known instants to format_utc_minute and, through an
// injected source, to SystemClock, and then checks the shape of the text from the real system
// clock. The instants are built from civil dates: 1970-01-02 00:01 plus 5 ms gives 86'400'000 +
// 60'000 + 5 = 86'460'005.
std::int64_t unix_ms_of(std::int64_t year, unsigned month, unsigned day, std::int64_t hour, std::int64_t minute,
                        std::int64_t ms_in_minute) {
  return days_from_civil(year, month, day) * 86'400'000 + hour * 3'600'000 + minute * 60'000 + ms_in_minute;
}

TEST(SystemClockTest, FormatsUtcToTheMinute) {
  struct Case {
    std::int64_t unix_ms;
    const char* text;
  };
  const Case cases[] = {
      {unix_ms_of(2026, 1, 5, 9, 5, 0), "2026-01-05 09:05 UTC"},
      {unix_ms_of(2026, 1, 5, 9, 5, 59'999), "2026-01-05 09:05 UTC"},  // seconds dropped, not rounded
      {unix_ms_of(2024, 2, 29, 23, 59, 30'000), "2024-02-29 23:59 UTC"},
      {unix_ms_of(2025, 12, 31, 0, 0, 0), "2025-12-31 00:00 UTC"},
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1970-01-01 00:00 UTC"},  // before 1970 reads as the epoch
      {unix_ms_of(1969, 7, 20, 20, 17, 0), "1970-01-01 00:00 UTC"},
      {unix_ms_of(9999, 12, 31, 23, 59, 0), "9999-12-31 23:59 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_utc_minute(c.unix_ms), c.text) << c.unix_ms;
    EXPECT_EQ(SystemClock([&] { return c.unix_ms; }).now(), c.text);
  }
}

TEST(SystemClockTest, SystemSourceGivesWellFormedText) {
  const std::string text = SystemClock().now();
  // Ten characters of date, a space, five of time and four of " UTC" make 20. ASSERT stops here on
  // another length, before the fixed positions below are read.
  ASSERT_EQ(text.size(), 20u) << text;
  EXPECT_EQ(text.substr(16), " UTC");
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  // Comparing as text works because the year comes first with four digits.
  EXPECT_GE(text.substr(0, 4), "2024");
}

}  // namespace
}  // namespace tovren::app
