// A1 references (see cell_reference.h).
#include "infrastructure/xlsx_export/xlsx_writer/cell_reference.h"

#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"

namespace tovren::xlsx_export {

// Appends A1 texts to the caller's string: column letters, then the 1-based row, and for a range
// two such references around a colon. Rows and columns are taken as given, without a check against
// the worksheet's limits.
void append_column_letters(std::string& out, std::uint32_t column) {
  char letters[8];  // 26^7 exceeds every 32-bit column
  int n = 0;
  std::uint32_t c = column + 1;
  while (c > 0) {
    // Column letters have no zero digit, hence the minus one before dividing. Column 27 gives c =
    // 28: B, then c = 1 gives A, reversed to AB.
    const std::uint32_t digit = (c - 1) % 26;
    letters[n++] = static_cast<char>('A' + digit);
    c = (c - 1) / 26;
  }
  while (n > 0) out.push_back(letters[--n]);
}

void append_cell_reference(std::string& out, std::uint32_t row, std::uint32_t column, bool absolute) {
  if (absolute) out.push_back('$');
  append_column_letters(out, column);
  if (absolute) out.push_back('$');
  append_decimal(out, std::uint64_t{row} + 1);
}

void append_range_reference(std::string& out, const CellRange& range, bool single_cell_alone) {
  append_cell_reference(out, range.first_row, range.first_column);
  if (single_cell_alone && range.first_row == range.last_row && range.first_column == range.last_column) return;
  out.push_back(':');
  append_cell_reference(out, range.last_row, range.last_column);
}

}  // namespace tovren::xlsx_export
