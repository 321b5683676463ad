// Reading the wall clock with the local offset from UTC, and the monotonic
// clock that every wait and time-out uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace tovren::platform {

// One reading of the wall clock.
struct ClockReading {
  std::int64_t unix_ms = 0;         // ms since 1970-01-01T00:00:00Z, truncated, never negative
  std::int32_t offset_minutes = 0;  // local time minus UTC, east positive, within +-840
  friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// The clock could not be read; each caller maps it to its own error.
struct ClockUnavailable {
  friend bool operator==(const ClockUnavailable&, const ClockUnavailable&) = default;
};

inline constexpr std::int32_t kMaxOffsetMinutes = 840;

// CLOCK_REALTIME in Unix milliseconds (a clock before 1970 reads 0) with the
// offset of the current time zone at that moment (daylight saving included),
// clamped to +-840 minutes. ClockUnavailable when the moment lies outside the
// years 1601 to 30827 or the local time cannot be computed. Safe from any
// thread.
std::expected<ClockReading, ClockUnavailable> now_with_local_offset();

// The local offset in seconds east of UTC at a Unix second, or nullopt when
// it cannot be computed.
using LocalOffsetLookup = std::function<std::optional<std::int64_t>(std::int64_t unix_seconds)>;

// The steps of now_with_local_offset from a given CLOCK_REALTIME value
// (seconds and nanoseconds, nanoseconds 0..999999999) and offset lookup.
std::expected<ClockReading, ClockUnavailable> clock_reading_from(std::int64_t seconds,
                                                                 std::int64_t nanoseconds,
                                                                 const LocalOffsetLookup& lookup);

// localtime_r of the current time zone: tm_gmtoff.
std::optional<std::int64_t> system_local_offset_seconds(std::int64_t unix_seconds);

// CLOCK_MONOTONIC: never jumps with the wall clock.
using MonotonicClock = std::chrono::steady_clock;
inline MonotonicClock::time_point monotonic_now() { return MonotonicClock::now(); }

}  // namespace tovren::platform
