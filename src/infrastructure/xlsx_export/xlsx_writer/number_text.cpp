// Shortest positional number texts (see number_text.h).
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"

#include <charconv>
#include <cmath>

namespace tovren::xlsx_export {

void append_number_text(std::string& out, double value) {
  if (value == 0.0) value = 0.0;  // -0 becomes 0
  // The longest shortest form: 309 integer digits for the largest double,
  // "0." and 324 fraction digits for the smallest subnormal.
  char buf[512];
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
