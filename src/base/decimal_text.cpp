/*
 * Reads a whole text as one double and writes 64-bit integers, without consulting the process
 * locale. The reader has two builds, chosen by the standard library's version: std::from_chars, or
 * a form check followed by strtod_l on a copy. Both accept a number only when the conversion stops
 * exactly at the end of the text.
 */
#include "base/decimal_text.h"

#include <charconv>
#include <system_error>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#endif

namespace tovren {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000

// libc++ 16 (the fuzz configuration's library) reads no floating-point
// number with std::from_chars. There the text is checked against the same
// form and read by strtod_l under the "C" locale, never the process's.
namespace {

bool from_chars_form(std::string_view text) {
  if (text.empty()) return false;
  // Looks past one minus sign, so "-5" is judged by '5'; a lone "-" yields '\0' and is refused
  // below.
  const char first = text.front() == '-' ? (text.size() > 1 ? text[1] : '\0') : text.front();
  if (!((first >= '0' && first <= '9') || first == '.' || first == 'i' || first == 'I' || first == 'n' ||
        first == 'N')) {
    return false;
  }
  for (const char c : text) {
    // strtod_l would read "0x10" as 16, where std::from_chars stops after the 0.
    if (c == 'x' || c == 'X' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      return false;
    }
  }
  return true;
}

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<double> read_decimal_double(std::string_view text) {
  if (!from_chars_form(text) || c_locale() == static_cast<locale_t>(nullptr)) return std::nullopt;
  const std::string terminated(text);
  char* end = nullptr;
  // strtod_l leaves errno alone on success, so a stale ERANGE would refuse a good number.
  errno = 0;
  const double value = strtod_l(terminated.c_str(), &end, c_locale());
  if (errno == ERANGE || end != terminated.c_str() + terminated.size()) return std::nullopt;
  return value;
}

#else

std::optional<double> read_decimal_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

#endif

std::string integer_text(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

}  // namespace tovren
