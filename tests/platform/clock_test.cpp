// Clock reading: truncation, the epoch floor, the offset clamp, the year range
// and the local offset of real time-zone rules.
#include "platform/clock.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/timestamp.h"

namespace tovren::platform {
namespace {

// One row: the raw clock value, the answer of the offset lookup, and the reading that must come
// out of them.
struct ClockCase {
  const char* what;
  std::int64_t seconds;
  std::int64_t nanoseconds;
  std::optional<std::int64_t> offset_seconds;  // what the lookup answers
  std::optional<ClockReading> expected;        // nullopt: ClockUnavailable
  std::int64_t looked_up_at;                   // the second the lookup must be asked for
};

TEST(ClockReadingFrom, Table) {
  // The day count up to 1 January 30828 in seconds, less one: the last second that is accepted.
  // The row after it adds 1 and must be refused.
  const std::int64_t last_second_30827 = (days_from_civil(30828, 1, 1) * 86400) - 1;
  // Worked rows: 1 s and 999,999,999 ns give 1000 + 999 = 1999 ms. An offset of -(330 * 60 + 59) =
  // -19,859 s gives -330 minutes, where rounding down would give -331. Offsets of 900 minutes stop
  // at 840, which is 14 hours.
  const ClockCase cases[] = {
      {"epoch", 0, 0, 0, ClockReading{0, 0}, 0},
      {"milliseconds are truncated", 1, 999'999'999, 0, ClockReading{1999, 0}, 1},
      {"sub-millisecond is dropped", 5, 999'999, 3600, ClockReading{5000, 60}, 5},
      {"before 1970 reads 0, offset of 1970-01-01", -86400, 500, 7200, ClockReading{0, 120}, 0},
      {"900 minutes ahead clamps", 1'700'000'000, 0, 900 * 60, ClockReading{1'700'000'000'000, 840}, 1'700'000'000},
      {"900 minutes behind clamps", 1'700'000'000, 0, -900 * 60, ClockReading{1'700'000'000'000, -840}, 1'700'000'000},
      {"offset seconds truncate toward zero", 10, 0, -(330 * 60 + 59), ClockReading{10'000, -330}, 10},
      {"lookup failure", 10, 0, std::nullopt, std::nullopt, 10},
      {"last second of 30827", last_second_30827, 0, 0, ClockReading{last_second_30827 * 1000, 0}, last_second_30827},
      {"year 30828", last_second_30827 + 1, 0, 0, std::nullopt, -1},
  };
  for (const ClockCase& c : cases) {
    // Stays -1 if the lookup is never called. The year 30828 row expects that, so the range check
    // has to come before the lookup.
    std::int64_t asked = -1;
    auto lookup = [&](std::int64_t unix_seconds) -> std::optional<std::int64_t> {
      asked = unix_seconds;
      return c.offset_seconds;
    };
    auto reading = clock_reading_from(c.seconds, c.nanoseconds, lookup);
    if (c.expected) {
      ASSERT_TRUE(reading) << c.what;
      EXPECT_EQ(*reading, *c.expected) << c.what;
    } else {
      EXPECT_FALSE(reading) << c.what;
    }
    EXPECT_EQ(asked, c.looked_up_at) << c.what;
  }
}

// Sets TZ for the life of the object and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied into a string, because the pointer from getenv may no longer hold once
    // setenv changes the variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
  }
  // An unset TZ and an empty one mean different things, so a variable that was not set is removed
  // again, not set to "".
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  // A copy would restore TZ a second time, when its own life ends.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(LocalOffset, FollowsTheTimeZoneRulesIncludingDaylightSaving) {
  {
    // POSIX rules count hours west of UTC as positive, so EST5 is -5 hours. Daylight time runs
    // from the second Sunday of March to the first Sunday of November. The blocks change TZ within
    // one process, so the lookup must notice each new value.
    ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(system_local_offset_seconds(1'688'212'800), -4 * 3600);  // 2023-07-01, daylight time
    EXPECT_EQ(system_local_offset_seconds(1'672'574'400), -5 * 3600);  // 2023-01-01, standard time
  }
  {
    // The minus sign puts the zone east of UTC: 5 * 60 + 30 = 330 minutes.
    ScopedTimeZone tz("XST-5:30");
    auto reading = now_with_local_offset();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->offset_minutes, 330);
    // The real clock has no fixed value, so a lower bound must do; a reading in seconds would fall
    // far below it.
    EXPECT_GT(reading->unix_ms, 1'600'000'000'000);
  }
  {
    ScopedTimeZone tz("UTC0");
    auto reading = now_with_local_offset();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->offset_minutes, 0);
  }
}

}  // namespace
}  // namespace tovren::platform
