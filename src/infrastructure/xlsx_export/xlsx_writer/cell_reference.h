// Cell and range references in the A1 form, from 0-based rows and columns,
// and the worksheet's limits.
#pragma once

#include <cstdint>
#include <string>

namespace tovren::xlsx_export {

inline constexpr std::uint32_t kMaxRows = 1'048'576;   // rows 0 to 1,048,575
inline constexpr std::uint32_t kMaxColumns = 16'384;  // columns 0 (A) to 16,383 (XFD)

// Appends the column letters: 0 is A, 25 Z, 26 AA.
void append_column_letters(std::string& out, std::uint32_t column);
// Appends "B3" for row 2, column 1; with `absolute`, "$B$3".
void append_cell_reference(std::string& out, std::uint32_t row, std::uint32_t column, bool absolute = false);

// A rectangle of cells, 0-based and inclusive.
struct CellRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_column = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_column = 0;

  friend bool operator==(const CellRange&, const CellRange&) = default;
};

// "A1:T3", or the single reference when the range is one cell and
// `single_cell_alone` is set.
void append_range_reference(std::string& out, const CellRange& range, bool single_cell_alone);

}  // namespace tovren::xlsx_export
