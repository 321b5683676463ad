// QUOTED-PRINTABLE decoding of a property value. Soft line breaks are joined
// by the line assembler before a value gets here, so a '=' must always begin
// an escape of two hexadecimal digits.
#pragma once

#include <string_view>

#include "parser/vcf/vcf_budget.h"

namespace tovren::vcf {

enum class QpResult : std::uint8_t { Ok, BadEscape, BudgetRefused };

// Decodes `input` into `out` (cleared first; reserved at the input's length
// under the budget). On BadEscape `out` holds a partial result the caller
// discards.
QpResult decode_quoted_printable(std::string_view input, BudgetedText& out, MemoryBudget& budget);

}  // namespace tovren::vcf
