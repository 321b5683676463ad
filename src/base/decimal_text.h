// Reading a decimal floating-point number from text, whatever the process
// locale (GTK sets it): the whole text must be one number in the form
// std::from_chars reads (no leading space or plus sign, no hexadecimal).
#pragma once

#include <optional>
#include <string_view>

namespace tovren {

// The number the whole of `text` spells; nullopt when it spells none, only a
// part of one, or one out of the range of double.
std::optional<double> read_decimal_double(std::string_view text);

}  // namespace tovren
