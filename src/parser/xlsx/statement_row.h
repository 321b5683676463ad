// What the statement read hands a row sink for each data row (row 3 on):
// the 37 raw cell texts of columns A to AK, the row number, whether the row
// exists in the worksheet, its hidden flag, and the first non-empty cell to
// the right of AK. This is the input of the import's row sinks (the counting
// sink of the metadata pass and the staging sink that writes the scratch
// database); they define nothing of their own for it.
//
// Every text is a view into the worksheet row or the shared-strings table
// and is valid only during the sink call. Texts are raw: nothing is trimmed,
// folded or converted.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovren::xlsx {

struct StatementRow {
  // cells[0] is column A ... cells[36] is column AK; a column without a cell
  // is the empty text; of two cells naming one column the later wins.
  std::array<std::string_view, 37> cells{};
  std::uint32_t row = 0;
  // False for a row number the worksheet skips between two existing rows
  // (all cells empty, not hidden, no trailing content).
  bool present = true;
  bool hidden = false;
  // A non-empty cell outside columns 1 to 37, and the column of the first one
  // in the row's cell order.
  bool trailing_content = false;
  std::uint32_t trailing_column = 0;
};

}  // namespace tovren::xlsx
