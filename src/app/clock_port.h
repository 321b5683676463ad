// The clocks the session services hand to the import and export work: the
// export clock, which answers the current UTC time to the minute as text
// ("2026-01-05 09:05 UTC"), and the reading of the wall clock with the local
// offset that the import side and the writers turn into timestamp texts.
//
// The wall-clock source is a parameter so that tests can set the time; the
// default reads the system's real-time clock. A clock before 1970 reads as
// 1970-01-01 00:00 UTC. SystemClock holds no state besides its source and is
// safe from any thread when its source is.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace tovren::app {

class SystemClock {
 public:
  // Milliseconds since 1970-01-01T00:00:00Z; may be negative for a clock set
  // before 1970.
  using WallClockSource = std::function<std::int64_t()>;

  // Reads the system's real-time clock.
  SystemClock();
  explicit SystemClock(WallClockSource source);

  // The current UTC time as "YYYY-MM-DD hh:mm UTC", seconds dropped. Never
  // fails.
  std::string now() const;

  // The current time with the local offset, for timestamp texts; fails as
  // platform::now_with_local_offset does.
  static std::expected<platform::ClockReading, platform::ClockUnavailable> reading();

 private:
  WallClockSource source_;
};

// "YYYY-MM-DD hh:mm UTC" of a Unix millisecond count (negative counts as 0),
// four-digit year. Years past 9999 are written with all their digits.
std::string format_utc_minute(std::int64_t unix_ms);

// The system's real-time clock in Unix milliseconds, truncated.
std::int64_t system_unix_ms();

}  // namespace tovren::app
