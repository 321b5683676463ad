// Shortest positional number texts (see number_text.h).
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"

#include <charconv>
#include <cmath>

namespace tovren::xlsx_export {

void append_number_text(std::string& out, double value) {
  if (value == 0.0) value = 0.0;  // -0 becomes 0
  // The largest finite double has 309 integer digits; the smallest
  // subnormal needs 1074 digits after the point in fixed notation.
  char buf[1100];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, result.ptr);
}

std::string number_text(double value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

void append_decimal(std::string& out, std::uint64_t value) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace tovren::xlsx_export
