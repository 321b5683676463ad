// Wall-clock reading with the local offset.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include "base/timestamp.h"

namespace tovren::platform {
namespace {

// The years the local-time conversion is specified for.
constexpr std::int64_t kFirstYear = 1601;
constexpr std::int64_t kLastYear = 30827;
constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace

// The offset is the one in force at the given instant, daylight saving included, in seconds east
// of UTC.
std::optional<std::int64_t> system_local_offset_seconds(std::int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  ::tzset();  // localtime_r alone need not notice a changed time zone
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

std::expected<ClockReading, ClockUnavailable> clock_reading_from(std::int64_t seconds,
                                                                 std::int64_t nanoseconds,
                                                                 const LocalOffsetLookup& lookup) {
  std::int64_t unix_ms = 0;
  // Negative seconds skip this branch and leave unix_ms at 0, so the reading becomes the epoch
  // itself.
  if (seconds >= 0) {
    // Taking 1 off the quotient leaves room for the milliseconds added below, at most 999 for a
    // normal nanosecond part, so the sum cannot overflow.
    if (seconds > std::numeric_limits<std::int64_t>::max() / 1000 - 1) {
      return std::unexpected(ClockUnavailable{});
    }
    unix_ms = seconds * 1000 + nanoseconds / 1'000'000;
  }
  // unix_ms is never negative here, so the truncating division gives the right whole day. The year
  // is tested before the lookup, which therefore sees only instants in the supported range.
  const std::int64_t year = civil_from_days(unix_ms / kMsPerDay).year;
  if (year < kFirstYear || year > kLastYear) return std::unexpected(ClockUnavailable{});

  const std::optional<std::int64_t> offset_seconds = lookup(unix_ms / 1000);
  if (!offset_seconds) return std::unexpected(ClockUnavailable{});
  // Whole minutes are kept and the rest is cut toward zero: 19800 seconds gives 330, and -12645
  // gives -210. The clamp bounds the result before it is narrowed to 32 bits.
  const std::int64_t minutes =
      std::clamp<std::int64_t>(*offset_seconds / 60, -kMaxOffsetMinutes, kMaxOffsetMinutes);
  return ClockReading{unix_ms, static_cast<std::int32_t>(minutes)};
}

std::expected<ClockReading, ClockUnavailable> now_with_local_offset() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::unexpected(ClockUnavailable{});
  return clock_reading_from(static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec),
                            system_local_offset_seconds);
}

}  // namespace tovren::platform
