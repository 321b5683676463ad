// Parsing of the statement's local-minute text.
#include "domain/statement_time.h"

#include <array>
#include <utility>

#include "base/timestamp.h"

namespace tovren::domain {
// Fields are read at fixed positions, so each check leans on the ones before it: the length makes
// every index valid, the digit loop makes the arithmetic meaningful, and the month range comes
// before the day lookup. Reordering them changes which fault a text with several faults reports.
std::expected<StatementTime, StatementTimeError> parse_statement_timestamp(std::string_view text) {
  using Kind = StatementTimeError::Kind;
  if (text.size() != 16)
    return std::unexpected(StatementTimeError{.kind = Kind::Length, .value = text.size()});

  static constexpr std::array<std::pair<std::size_t, char>, 4> kSeparators = {
      {{2, '/'}, {5, '/'}, {10, ' '}, {13, ':'}}};
  // Separators are tested across the whole text before any digit, so "0x/03-2024 14:07" reports
  // the "-" at position 5, not the "x" at position 1.
  for (const auto& [position, expected] : kSeparators) {
    if (text[position] != expected)
      return std::unexpected(
          StatementTimeError{.kind = Kind::BadByte, .byte = text[position], .position = position});
  }
  static constexpr std::array<std::size_t, 12> kDigits = {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15};
  for (const std::size_t position : kDigits) {
    // The plain range test ignores the locale, and bytes above 127 fail it whether char is signed
    // or not.
    if (text[position] < '0' || text[position] > '9')
      return std::unexpected(
          StatementTimeError{.kind = Kind::BadByte, .byte = text[position], .position = position});
  }
  const auto digit = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0'); };
  const unsigned day = 10 * digit(0) + digit(1);
  const unsigned month = 10 * digit(3) + digit(4);
  const unsigned year = 1000 * digit(6) + 100 * digit(7) + 10 * digit(8) + digit(9);
  const unsigned hour = 10 * digit(11) + digit(12);
  const unsigned minute = 10 * digit(14) + digit(15);
  // Neither cast loses anything: four digits give at most 9999 and two give at most 99. Both
  // values go into the errors below only once the month has passed its check.
  const auto y = static_cast<std::uint16_t>(year);
  const auto m = static_cast<std::uint8_t>(month);

  if (month < 1 || month > 12)
    return std::unexpected(StatementTimeError{.kind = Kind::Month, .value = month});
  // "31/04/2024 10:00" fails here with value 31, month 4 and year 2024; day 00 fails too.
  if (day < 1 || day > tovren::days_in_month(year, month))
    return std::unexpected(
        StatementTimeError{.kind = Kind::Day, .value = day, .month = m, .year = y});
  // "24:00" is refused, not carried over to the next day.
  if (hour > 23)
    return std::unexpected(
        StatementTimeError{.kind = Kind::Hour, .value = hour, .month = m, .year = y});
  if (minute > 59)
    return std::unexpected(
        StatementTimeError{.kind = Kind::Minute, .value = minute, .month = m, .year = y});
  return StatementTime{y, m, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour),
                       static_cast<std::uint8_t>(minute)};
}

std::optional<StatementTime> parse_year_first_minute(std::string_view text) {
  // The size test must stay first: the indexing after it is in bounds only because || stops at the
  // first true operand.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') return std::nullopt;
  static constexpr std::array<std::size_t, 12> kDigits = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15};
  for (const std::size_t position : kDigits) {
    if (text[position] < '0' || text[position] > '9') return std::nullopt;
  }
  const auto digit = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0'); };
  const unsigned year = 1000 * digit(0) + 100 * digit(1) + 10 * digit(2) + digit(3);
  const unsigned month = 10 * digit(5) + digit(6);
  const unsigned day = 10 * digit(8) + digit(9);
  const unsigned hour = 10 * digit(11) + digit(12);
  const unsigned minute = 10 * digit(14) + digit(15);
  // The month range stands before days_in_month, so the lookup never sees month 0 or 13.
  if (month < 1 || month > 12 || day < 1 || day > tovren::days_in_month(year, month) || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  return StatementTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                       static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour),
                       static_cast<std::uint8_t>(minute)};
}

std::expected<std::string, StatementTimeError> format_statement_minute(std::string_view text) {
  // Parsing only validates here; the output is copied from the text itself.
  auto parsed = parse_statement_timestamp(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The statement form is already zero-padded: the year-first text is its
  // fields rearranged.
  std::string out;
  out.reserve(16);
  out.append(text.substr(6, 4)).append(1, '-').append(text.substr(3, 2)).append(1, '-').append(text.substr(0, 2));
  out.append(1, ' ').append(text.substr(11, 5));
  return out;
}

std::string year_first_minute_text(const StatementTime& time) {
  std::string out(16, '0');
  // Fills a field from its last digit backwards: put(5, 3, 2) writes "3" at 6, then "0" at 5.
  // Digits beyond the width are dropped, so a hand-built year of 12024 would come out as "2024".
  const auto put = [&](std::size_t at, unsigned value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      out[at + width - 1 - i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, time.year, 4);
  out[4] = '-';
  put(5, time.month, 2);
  out[7] = '-';
  put(8, time.day, 2);
  out[10] = ' ';
  put(11, time.hour, 2);
  out[13] = ':';
  put(14, time.minute, 2);
  return out;
}

std::int64_t timestamp_sort_key(const StatementTime& time) {
  // 2024-03-05 14:07 gives 202400000000 + 3000000 + 50000 + 1400 + 7 = 202403051407. The year is
  // widened first because its product does not fit in 32 bits. For fields in range, keys order as
  // the times do.
  return static_cast<std::int64_t>(time.year) * 100000000 + time.month * 1000000 + time.day * 10000 +
         time.hour * 100 + time.minute;
}

}  // namespace tovren::domain
