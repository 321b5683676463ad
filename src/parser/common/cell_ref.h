// A cell position of a worksheet and its A1 text. Rows and columns are 1-based;
// column 1 is "A". Pure values, no failures.
#pragma once

#include <cstdint>
#include <string>

namespace tovren {

struct CellRef {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  friend bool operator==(const CellRef&, const CellRef&) = default;
};

// The column in bijective base 26 over "A".."Z" (1 = A, 26 = Z, 27 = AA,
// 702 = ZZ, 703 = AAA); column 0 gives the empty text. At most 7 letters.
std::string column_letters(std::uint32_t column);

// Column letters followed by the row in decimal ("C7").
std::string cell_ref_a1(CellRef cell);

}  // namespace tovren
