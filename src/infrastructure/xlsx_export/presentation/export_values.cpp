// The export's value rules (see export_values.h).
#include "infrastructure/xlsx_export/presentation/export_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/decimal_text.h"
#include "domain/phone_rules.h"
#include "domain/statement_time.h"
#include "domain/utf8.h"

namespace tovren::xlsx_export {
namespace {

// Accepts ASCII digits only and does not depend on the locale, so Arabic-Indic digits are refused.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, which is why the callers test for that themselves.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day comes last; January and February belong to the
  // year before. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, day of era
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero and make the
  // year of the era negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

ValueResult<ExportMinorUnits> parse_export_amount(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Cuts at the first dot; a second one ends up in the cents and fails the digit test there, as a
  // second "-" does in the whole part.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::unexpected(kInvalidAmount);
  const std::string_view whole = text.substr(0, dot);
  const std::string_view cents = text.substr(dot + 1);
  if (whole.empty() || !all_digits(whole) || cents.size() != 2 || !all_digits(cents)) {
    return std::unexpected(kInvalidAmount);
  }
  ExportMinorUnits value = 0;
  for (char c : whole) {
    // Checks for overflow at every step, as the text may have any number of digits. "12.34" runs
    // through 1, 12, 1200 and 1234.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::unexpected(kAmountBeyondExactRange);
    }
  }
  if (__builtin_mul_overflow(value, 100, &value) ||
      __builtin_add_overflow(value, (cents[0] - '0') * 10 + (cents[1] - '0'), &value)) {
    return std::unexpected(kAmountBeyondExactRange);
  }
  // The sign comes last. The magnitude is at most the type's largest value, so negating it cannot
  // overflow.
  return negative ? -value : value;
}

std::string format_minor_units(ExportMinorUnits minor) {
  // The magnitude as unsigned, so that the most negative value prints too.
  __extension__ typedef unsigned __int128 Magnitude;
  const bool negative = minor < 0;
  const Magnitude magnitude = negative ? Magnitude{0} - static_cast<Magnitude>(minor) : static_cast<Magnitude>(minor);
  Magnitude whole = magnitude / 100;
  const auto cents = static_cast<unsigned>(magnitude % 100);
  std::string digits;
  // Runs at least once, so that a whole part of zero still gives "0": -5 prints as "-0.05". The
  // digits come out last first and are reversed below.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<unsigned>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  std::string out;
  if (negative) out.push_back('-');
  out.append(digits.rbegin(), digits.rend());
  out.push_back('.');
  out.push_back(static_cast<char>('0' + cents / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
  return out;
}

ValueResult<double> amount_cell_number(ExportMinorUnits minor) {
  // This limit also keeps the printed text within 17 characters, far below the size of the buffer
  // used further down.
  if (minor > kMaxCellMinorUnits || minor < -ExportMinorUnits{kMaxCellMinorUnits}) {
    return std::unexpected(kAmountBeyondCentPrecision);
  }
  const std::string canonical = format_minor_units(minor);
  const std::optional<double> read = read_decimal_double(canonical);
  if (!read) return std::unexpected(kInvalidAmount);
  const double value = *read;
  if (!std::isfinite(value)) return std::unexpected(kAmountLosesCentPrecision);
  char printed[64];
  // Printing the double again with two decimals proves that the cell number still stands for this
  // exact amount: 10 gives "0.10", is read as 0.1 and prints as "0.10".
  const auto end = std::to_chars(printed, printed + sizeof printed, value, std::chars_format::fixed, 2);
  if (end.ec != std::errc() || std::string_view(printed, static_cast<std::size_t>(end.ptr - printed)) != canonical) {
    return std::unexpected(kAmountLosesCentPrecision);
  }
  return value;
}

ValueResult<double> local_minute_serial(std::string_view text) {
  // The length is tested first, which makes the fixed positions used here and below valid.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-') return std::unexpected(kInvalidDateTime);
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(kInvalidDateTime);
  }
  // The statement's own shape: DD/MM/YYYY hh:mm.
  std::string statement;
  statement.append(text.substr(8, 2));
  statement.push_back('/');
  statement.append(text.substr(5, 2));
  statement.push_back('/');
  statement.append(text.substr(0, 4));
  // Takes the blank along with the time, so "2026-10-08 09:30" becomes "08/10/2026 09:30". Whether
  // the digits form a real date and time is left to the domain's parser.
  statement.append(text.substr(10, 6));
  auto time = domain::parse_statement_timestamp(statement);
  if (!time) return std::unexpected(kInvalidDateTime);
  // This one day before 1900 is allowed because it is serial day 0.
  const bool last_day_of_1899 = time->year == 1899 && time->month == 12 && time->day == 31;
  if (time->year > 9999 || (time->year < 1900 && !last_day_of_1899)) return std::unexpected(kDateTimeOutsideRange);
  const std::int64_t days = days_from_civil(time->year, time->month, time->day);
  // Day 1 is 1900-01-01; from 1900-03-01 on the serial also counts the
  // 29 February 1900 that the 1900 date system assumes.
  const bool before_march_1900 = time->year < 1900 || (time->year == 1900 && time->month < 3);
  // Moving day zero back by one from March on leaves serial 60 unused: 1900-02-28 is 59 and
  // 1900-03-01 is 61.
  const std::int64_t day_zero = before_march_1900 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30);
  const std::int64_t serial_day = days - day_zero;
  const double seconds = static_cast<double>(time->hour * 3600 + time->minute * 60);
  return static_cast<double>(serial_day) + seconds / 86400.0;
}

std::string phone_cell_text(std::string_view phone) {
  const auto evaluation = domain::evaluate_phone_number(phone);
  if (evaluation.key) return evaluation.key->to_string();
  return std::string(phone);
}

std::size_t line_width_count(std::string_view text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a line ended by a line feed loses its carriage return; one at the very end of the text
    // is counted. "ab\r\nabc" measures 3.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    longest = std::max(longest, domain::code_point_count(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return longest;
}

double text_column_width(std::string_view text) {
  const double width = static_cast<double>(line_width_count(text)) * 1.15 + 3.0;
  // 10 characters give 14.5; 4 would give 7.6 and are raised to 8, and 50 would give 60.5 and are
  // cut to 60.
  return std::clamp(width, 8.0, 60.0);
}

double amount_column_width(std::string_view text) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  if (whole.empty() || !all_digits(whole)) return text_column_width(text);
  std::string display;
  if (negative) display.push_back('-');
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Puts a comma where the number of digits still to come is a multiple of three: in "1234567"
    // before the 2 and the 5, never in front of the first digit.
    if (i > 0 && (whole.size() - i) % 3 == 0) display.push_back(',');
    display.push_back(whole[i]);
  }
  if (dot != std::string_view::npos) display.append(rest.substr(dot));
  return text_column_width(display);
}

bool starts_with_formula_trigger(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  // Decodes a whole code point, because the full-width forms take several bytes in UTF-8 and a
  // test of the first byte would miss them.
  const char32_t first = domain::next_code_point(text, pos);
  switch (first) {
    case U'\t':
    case U'\n':
    case U'\r':
    case U'+':
    case U'-':
    case U'=':
    case U'@':
    case U'\uFF0B':
    case U'\uFF0D':
    case U'\uFF1D':
    case U'\uFF20':
      return true;
    default:
      return false;
  }
}

// The length in front keeps the borders between texts in the digest: "ab" then "c" differs from
// "a" then "bc". Writing it byte by byte makes it the same on any machine; 258 starts with the
// bytes 2 and 1.
void hash_framed_text(Sha256& state, std::string_view text) {
  std::array<std::uint8_t, 8> length{};
  const std::uint64_t n = text.size();
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
  state.update(length);
  state.update(text);
}

}  // namespace tovren::xlsx_export
