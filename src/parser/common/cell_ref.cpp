// A1 text of cell positions.
#include "parser/common/cell_ref.h"

#include <algorithm>
#include <charconv>

namespace tovren {

// Peels base-26 digits off a 1-based column from the right, then reverses them; subtracting one
// first makes 26 a Z, and 28 yields B, then A, so "AB".
std::string column_letters(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    std::uint32_t digit = (column - 1) % 26;
    out.push_back(static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string cell_ref_a1(CellRef cell) {
  std::string out = column_letters(cell.column);
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, cell.row);
  (void)ec;
  out.append(digits, end);
  return out;
}

}  // namespace tovren
