// The export clock's text and the system wall-clock reading.
#include "app/clock_port.h"

#include <charconv>
#include <chrono>
#include <utility>

#include "base/timestamp.h"

namespace tovren::app {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kMsPerMinute = 60'000;

// Appends `value` zero-padded to at least `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(end - digits);
  if (ec != std::errc{}) return;  // cannot happen for these buffer sizes
  for (int i = length; i < width; ++i) out.push_back('0');
  out.append(digits, end);
}

}  // namespace

std::int64_t system_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::string format_utc_minute(std::int64_t unix_ms) {
  if (unix_ms < 0) unix_ms = 0;
  const CivilDate date = civil_from_days(unix_ms / kMsPerDay);
  const std::int64_t ms_of_day = unix_ms % kMsPerDay;
  std::string text;
  text.reserve(20);
  append_padded(text, date.year, 4);
  text.push_back('-');
  append_padded(text, date.month, 2);
  text.push_back('-');
  append_padded(text, date.day, 2);
  text.push_back(' ');
  append_padded(text, ms_of_day / kMsPerHour, 2);
  text.push_back(':');
  append_padded(text, (ms_of_day / kMsPerMinute) % 60, 2);
  text.append(" UTC");
  return text;
}

SystemClock::SystemClock() : source_(system_unix_ms) {}

SystemClock::SystemClock(WallClockSource source) : source_(std::move(source)) {
  if (!source_) source_ = system_unix_ms;
}

std::string SystemClock::now() const { return format_utc_minute(source_()); }

std::expected<platform::ClockReading, platform::ClockUnavailable> SystemClock::reading() {
  return platform::now_with_local_offset();
}

}  // namespace tovren::app
