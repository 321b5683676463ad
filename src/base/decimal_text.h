// Decimal numbers and text, whatever the process locale (GTK sets it):
// reading a floating-point number, where the whole text must be one number
// in the form std::from_chars reads (no leading space or plus sign, no
// hexadecimal), and writing an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovren {

// The number the whole of `text` spells; nullopt when it spells none, only a
// part of one, or one out of the range of double.
std::optional<double> read_decimal_double(std::string_view text);

// `value` in decimal digits, with "-" before a negative one.
std::string integer_text(std::int64_t value);

}  // namespace tovren
