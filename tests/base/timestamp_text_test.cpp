// Timestamp text: rendering edge cases, the calendar arithmetic behind it, and
// the strict reading of stored texts.
#include "base/timestamp.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tovren {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Midnight UTC of a civil date in Unix milliseconds, negative before 1970: 1970-01-02 gives
// 86,400,000 and 1969-12-31 gives -86,400,000. The year may lie outside 0 to 9999, which the
// wrapping cases below use.
std::int64_t ms_of(std::int64_t year, unsigned month, unsigned day) {
  return days_from_civil(year, month, day) * kMsPerDay;
}

// unix_ms is the moment in UTC, while expected shows the local time at that offset, so both the
// clock and the date can differ from UTC.
struct FormatCase {
  std::int64_t unix_ms;
  std::int32_t offset_minutes;
  const char* expected;
};

TEST(TimestampFormat, RendersTheTable) {
  // Traced: 1,700,000,000,000 ms is 22:13:20 UTC on 14 November 2023; 120 minutes more give
  // 00:13:20 on the 15th. In the last row 6000 minutes are 100 hours, or 4 days and 4 hours, hence
  // 5 January at 04:00.
  const FormatCase cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {999, -1, "1969-12-31T23:59:00.999-00:01"},
      {1'700'000'000'000, 120, "2023-11-15T00:13:20.000+02:00"},
      {1'700'000'000'000, 0, "2023-11-14T22:13:20.000+00:00"},
      {0, -330, "1969-12-31T18:30:00.000-05:30"},
      {0, 345, "1970-01-01T05:45:00.000+05:45"},
      {0, 840, "1970-01-01T14:00:00.000+14:00"},
      {0, -840, "1969-12-31T10:00:00.000-14:00"},
      // Before 1970 the millisecond and the time of day stay non-negative.
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
      {-86'400'001, 0, "1969-12-30T23:59:59.999+00:00"},
      // Leap days, century rules.
      {ms_of(2024, 2, 29), 0, "2024-02-29T00:00:00.000+00:00"},
      {ms_of(2000, 2, 29) + 86'399'999, 0, "2000-02-29T23:59:59.999+00:00"},
      {ms_of(1900, 2, 28) + kMsPerDay, 0, "1900-03-01T00:00:00.000+00:00"},
      {ms_of(1601, 1, 1), 0, "1601-01-01T00:00:00.000+00:00"},
      // Years below 1000 keep four digits; year 0 exists (proleptic calendar).
      {ms_of(999, 12, 31), 0, "0999-12-31T00:00:00.000+00:00"},
      {ms_of(0, 1, 1), 0, "0000-01-01T00:00:00.000+00:00"},
      // The offset carries the moment across a year boundary.
      {ms_of(2024, 1, 1), -1, "2023-12-31T23:59:00.000-00:01"},
      // Five-digit years make 30 characters; the year wraps modulo 65536.
      {ms_of(10000, 1, 1), 0, "10000-01-01T00:00:00.000+00:00"},
      {ms_of(65535, 12, 31), 0, "65535-12-31T00:00:00.000+00:00"},
      {ms_of(65536, 1, 1), 0, "0000-01-01T00:00:00.000+00:00"},
      {ms_of(-1, 12, 31), 0, "65535-12-31T00:00:00.000+00:00"},
      // The formatter does not clamp: 100 hours and more take more digits.
      {0, 900, "1970-01-01T15:00:00.000+15:00"},
      {0, 6000, "1970-01-05T04:00:00.000+100:00"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(format_timestamp_with_offset(c.unix_ms, c.offset_minutes), c.expected)
        << "unix_ms " << c.unix_ms << " offset " << c.offset_minutes;
  }
  EXPECT_EQ(format_timestamp_with_offset(0, 0).size(), kTimestampTextLength);
  EXPECT_EQ(format_timestamp_with_offset(ms_of(10000, 1, 1), 0).size(), kTimestampTextLength + 1);
}

// Adding the offset to the largest or smallest moment leaves the range of 64 bits, so the
// formatter may not do it in plain signed arithmetic. The date that comes out is deliberately not
// checked.
TEST(TimestampFormat, ExtremeInputsDoNotOverflow) {
  // Only that these run cleanly under UBSan matters, and the fixed shape.
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t ms : {kMin64, kMax64, std::int64_t{0}}) {
    for (std::int32_t offset : {kMin32, kMax32, 0}) {
      const std::string text = format_timestamp_with_offset(ms, offset);
      EXPECT_GE(text.size(), kTimestampTextLength);
      // The offset's minutes keep two digits however long its hours grow, so the colon stays third
      // from the end.
      EXPECT_EQ(text[text.size() - 3], ':');
    }
  }
  // The magnitude 2,147,483,648 does not fit in 32 signed bits, so negating the offset in its own
  // type would overflow. It is 35,791,394 hours of 60 minutes with 8 left over.
  EXPECT_TRUE(format_timestamp_with_offset(0, kMin32).ends_with("-35791394:08"));
}

// Covers about the years -220 to 10183, so year 0, the century rules and five-digit years are all
// passed through. ASSERT stops at the first wrong day instead of reporting millions.
TEST(TimestampCalendar, DayCountsRoundTripAndStepByOneDay) {
  // The day before the range, so that the first pass already has a predecessor to compare with.
  CivilDate previous = civil_from_days(-800'000 - 1);
  for (std::int64_t days = -800'000; days <= 3'000'000; days += 1) {
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
    // Each day follows the previous one.
    if (date.day == 1) {
      // A day 1 may only follow the last day of a month, which also checks days_in_month in leap
      // and common years: 1 March 1900 must follow 28 February.
      ASSERT_EQ(previous.day, days_in_month(previous.year, previous.month));
      ASSERT_EQ(date.month, previous.month == 12 ? 1u : previous.month + 1);
    } else {
      ASSERT_EQ(date.day, previous.day + 1);
    }
    previous = date;
  }
  // The loop would also pass if both functions were shifted by the same number of days; these
  // fixed dates tie them to the Unix epoch.
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
}

TEST(TimestampParse, ReadsBackWhatTheFormatterWrites) {
  // A fixed pseudo-random walk over years 1..9999 and offsets within +-14:00.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  // The range is narrowed by 14 hours at both ends, so that no offset moves the local date out of
  // the years 1 to 9999. At -14:00 the earliest moment still reads 0001-01-01T00:00, while year 0
  // would be refused by the parser.
  const std::int64_t first = ms_of(1, 1, 1) + 840 * 60'000;
  const std::int64_t span = ms_of(9999, 12, 31) - 840 * 60'000 - first;
  for (int i = 0; i < 20'000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The shift drops the weak low bits of the generator and leaves 53, more than the roughly
    // 3.2e14 milliseconds of the span need.
    const std::int64_t ms = first + static_cast<std::int64_t>((state >> 11) % static_cast<std::uint64_t>(span));
    // The remainder is 0 to 1680, so the offset runs from -840 to 840 with both ends included.
    const auto offset = static_cast<std::int32_t>(static_cast<std::int64_t>((state >> 3) % 1681) - 840);
    const std::string text = format_timestamp_with_offset(ms, offset);
    auto parsed = parse_timestamp_with_offset(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(*parsed, (TimestampWithOffset{ms, offset})) << text;
  }
}

TEST(TimestampParse, AcceptsOnlyTheStoredForm) {
  struct Case {
    const char* text;
    std::optional<TimestampTextError> error;  // nullopt: accepted
  };
  using E = TimestampTextError;
  const Case cases[] = {
      {"2023-11-15T00:13:20.000+02:00", std::nullopt},
      {"2000-02-29T12:00:00.000+00:00", std::nullopt},
      {"2024-02-29T12:00:00.000+00:00", std::nullopt},
      {"0001-01-01T00:00:00.000+00:00", std::nullopt},
      {"9999-12-31T23:59:59.999+14:00", std::nullopt},
      {"2023-06-30T23:59:59.999-14:00", std::nullopt},
      {"2023-06-30T23:59:59.999-00:00", std::nullopt},
      {"1900-02-29T12:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-02-29T12:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-06-31T12:00:00.000+00:00", E::kFieldOutOfRange},
      {"0000-01-01T00:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-00-10T00:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-13-10T00:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-01-00T00:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-01-10T24:00:00.000+00:00", E::kFieldOutOfRange},
      {"2023-01-10T23:60:00.000+00:00", E::kFieldOutOfRange},
      {"2023-01-10T23:59:60.000+00:00", E::kFieldOutOfRange},
      {"2023-01-10T23:59:59.000+14:30", E::kFieldOutOfRange},
      {"2023-01-10T23:59:59.000+15:00", E::kFieldOutOfRange},
      {"2023-01-10T23:59:59.000+05:60", E::kFieldOutOfRange},
      {"2023-01-10T23:59:59.000+0200", E::kWrongLength},
      {"2023-01-10T23:59:59.000+02:000", E::kWrongLength},
      {"2023-01-10T23:59:59.000Z", E::kWrongLength},
      {"", E::kWrongLength},
      {"10000-01-01T00:00:00.000+00:00", E::kWrongLength},
      {"2023-01-10t23:59:59.000+02:00", E::kBadCharacter},
      {"2023-01-10 23:59:59.000+02:00", E::kBadCharacter},
      {"2023/01/10T23:59:59.000+02:00", E::kBadCharacter},
      {"2023-01-10T23:59:59,000+02:00", E::kBadCharacter},
      {"2023-01-10T23:59:59.000 02:00", E::kBadCharacter},
      {"2023-01-10T23:59:59.000+02-00", E::kBadCharacter},
      {"2023-01-10T23:59:59.00Z+02:00", E::kBadCharacter},
      {" 023-01-10T23:59:59.000+02:00", E::kBadCharacter},
      {"2023-01-10T23:59:59.000+02:0\xd9", E::kBadCharacter},
  };
  for (const Case& c : cases) {
    auto parsed = parse_timestamp_with_offset(c.text);
    if (c.error) {
      // Has to be an ASSERT: error() may be read only when the parse failed.
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), *c.error) << c.text;
    } else {
      EXPECT_TRUE(parsed) << c.text;
    }
  }
}

// The offset is subtracted from the local time: 02:00 at +02:00 is moment 0, and 23:59:00.999 at
// -00:01 gains a minute to become 999.
TEST(TimestampParse, OffsetSignAndValue) {
  EXPECT_EQ(parse_timestamp_with_offset("1970-01-01T02:00:00.000+02:00"), (TimestampWithOffset{0, 120}));
  EXPECT_EQ(parse_timestamp_with_offset("1969-12-31T18:30:00.000-05:30"), (TimestampWithOffset{0, -330}));
  EXPECT_EQ(parse_timestamp_with_offset("1969-12-31T23:59:00.999-00:01"), (TimestampWithOffset{999, -1}));
  // "-00:00" names the same moment as "+00:00".
  EXPECT_EQ(parse_timestamp_with_offset("1970-01-01T00:00:00.001-00:00"), (TimestampWithOffset{1, 0}));
}

}  // namespace
}  // namespace tovren
