// The text forms of numbers in the workbook's parts. A cell number is
// stored as the shortest decimal text that reads back as the same double, in
// plain positional notation: no exponent, no trailing zero after a decimal
// point and no decimal point after a whole number (12.5, 45000,
// 46303.395833333336). Negative zero is stored as 0. All texts come from
// std::to_chars, so the process locale never enters.
#pragma once

#include <cstdint>
#include <string>

namespace tovren::xlsx_export {

// Appends the stored text of a finite number.
void append_number_text(std::string& out, double value);
// The stored text of a finite number.
std::string number_text(double value);

// Appends the decimal digits of an unsigned integer.
void append_decimal(std::string& out, std::uint64_t value);

}  // namespace tovren::xlsx_export
