// Timestamp text: rendering and strict reading. Divisions that split a signed
// count into a quotient and a remainder floor toward minus infinity, so that a
// moment before 1970 still has milliseconds 0..999 and a time of day 0..86399.
#include "base/timestamp.h"

#include <array>
#include <charconv>

namespace tovren {
namespace {

// Converts between a UTC millisecond count and the fixed-width local timestamp text. Rendering
// splits off the milliseconds, adds the offset, separates whole days from the time of day and
// turns the days into a date. Reading checks length, shape and field ranges in that order, then
// runs the same arithmetic backwards. The two directions meet in days_from_civil and
// civil_from_days, which undo each other. No state is kept between calls.
constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;

// C++ division truncates toward zero, so the quotient is one too high when there is a remainder
// and the signs differ. For -1 / 86400 it gives 0, lowered here to -1, which leaves second 86399
// of the day before. `b` must not be zero.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Appends `value` in decimal, zero-padded to at least `width` digits.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ec;  // 24 bytes hold every 64-bit value
  auto length = static_cast<std::size_t>(end - digits.data());
  // The width is a minimum: a longer value is written whole, which is how the year 10000 gets its
  // fifth digit.
  if (length < width) out.append(width - length, '0');
  out.append(digits.data(), length);
}

// Reads the ASCII digits text[pos, pos + count); the positions are known to be
// digits.
unsigned read_digits(std::string_view text, std::size_t pos, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  // 1900 is not a leap year, 2000 is. Only remainders of zero are tested, so negative years need
  // no flooring.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      // A month outside 1..12 has no days, so no day from 1 up can pass a check against it.
      return 0;
  }
}

// Eras of 400 years (146097 days) that begin on 1 March, so that the leap day
// is the last day of each era-year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February belong to the era-year that began the March before: 2024-02-29 gives y
  // 2023 and mp 11.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                     // [0, 399]
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;                  // [0, 11]
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61 and so
  // on up to 337. 29 February is thus 337 + 29 - 1 = 365.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  // 719468 is the day count from 0000-03-01 to 1970-01-01, so the latter comes out as 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                     // [0, 146096]
  // The leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 +
  // 4 - 1 = 145999 gives year 399; without the last term it would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                   // [0, 11]
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;                         // [1, 31]
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;                          // [1, 12]
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::string format_timestamp_with_offset(std::int64_t unix_ms, std::int32_t offset_minutes) {
  // The offset is whole minutes, so it moves only the seconds; splitting the
  // milliseconds off first keeps the sum far from the 64-bit limits.
  const std::int64_t unix_seconds = floor_div(unix_ms, kMsPerSecond);
  // The remainder has the sign of the dividend. For -1 ms it is -1, raised to 999, while the
  // floored seconds are -1: together 23:59:59.999 on 1969-12-31.
  const std::int64_t remainder = unix_ms % kMsPerSecond;
  const auto millis = static_cast<std::uint64_t>(remainder < 0 ? remainder + kMsPerSecond : remainder);
  const std::int64_t local_seconds = unix_seconds + std::int64_t{offset_minutes} * 60;
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  const auto second_of_day = static_cast<std::uint64_t>(local_seconds - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  const auto year = static_cast<std::uint16_t>(date.year);  // modulo 65536

  std::string out;
  out.reserve(kTimestampTextLength + 1);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, second_of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, second_of_day % 60, 2);
  out.push_back('.');
  append_padded(out, millis, 3);
  out.push_back(offset_minutes < 0 ? '-' : '+');
  // Widened before the sign is dropped, since the lowest 32-bit value has no positive counterpart
  // in 32 bits. An offset of -330 gives "-", 330 / 60 = 5 and 330 % 60 = 30, so "-05:30".
  const std::int64_t signed_offset = offset_minutes;
  const auto magnitude = static_cast<std::uint64_t>(signed_offset < 0 ? -signed_offset : signed_offset);
  append_padded(out, magnitude / 60, 2);
  out.push_back(':');
  append_padded(out, magnitude % 60, 2);
  return out;
}

bool has_timestamp_shape(std::string_view text) {
  if (text.size() != kTimestampTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool ok = false;
    switch (i) {
      case 4: case 7: ok = c == '-'; break;
      case 10: ok = c == 'T'; break;
      case 13: case 16: case 26: ok = c == ':'; break;
      case 19: ok = c == '.'; break;
      case 23: ok = c == '+' || c == '-'; break;
      default: ok = c >= '0' && c <= '9'; break;
    }
    if (!ok) return false;
  }
  return true;
}

std::expected<TimestampWithOffset, TimestampTextError> parse_timestamp_with_offset(
    std::string_view text) {
  // The shape check also refuses a wrong length, but testing it here first gives that case its own
  // error.
  if (text.size() != kTimestampTextLength) {
    return std::unexpected(TimestampTextError::kWrongLength);
  }
  if (!has_timestamp_shape(text)) return std::unexpected(TimestampTextError::kBadCharacter);

  const unsigned year = read_digits(text, 0, 4);
  const unsigned month = read_digits(text, 5, 2);
  const unsigned day = read_digits(text, 8, 2);
  const unsigned hour = read_digits(text, 11, 2);
  const unsigned minute = read_digits(text, 14, 2);
  const unsigned second = read_digits(text, 17, 2);
  const unsigned millis = read_digits(text, 20, 3);
  const unsigned offset_hours = read_digits(text, 24, 2);
  const unsigned offset_mins = read_digits(text, 27, 2);

  // The offset may reach 14:00 but not 14:01, and second 60 is refused, so a leap second cannot be
  // read.
  const bool in_range = year != 0 && month >= 1 && month <= 12 && day >= 1 &&
                        day <= days_in_month(year, month) && hour <= 23 && minute <= 59 &&
                        second <= 59 && offset_hours <= 14 && offset_mins <= 59 &&
                        (offset_hours < 14 || offset_mins == 0);
  if (!in_range) return std::unexpected(TimestampTextError::kFieldOutOfRange);

  auto offset = static_cast<std::int32_t>(offset_hours * 60 + offset_mins);
  // The sign covers hours and minutes together: "-05:30" is -330, not -270.
  if (text[23] == '-') offset = -offset;
  const std::int64_t local_seconds = days_from_civil(year, month, day) * kSecondsPerDay +
                                     std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
                                     std::int64_t{second};
  // The text holds local time, so the offset is subtracted: 01:00:00 at +01:00 on 1970-01-01 is
  // 3600 - 3600 = 0.
  const std::int64_t unix_seconds = local_seconds - std::int64_t{offset} * 60;
  return TimestampWithOffset{unix_seconds * kMsPerSecond + millis, offset};
}

}  // namespace tovren
