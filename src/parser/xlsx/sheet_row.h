// One worksheet row as the worksheet reader hands it out: its number, its
// hidden flag and its cells in strictly increasing column order. A cell
// holds nothing, an index into the shared-strings table, or its own inline
// text; numbers, formulas, booleans, dates and errors never get this far.
#pragma once

#include <cstdint>
#include <vector>

#include "parser/xml/element_text.h"

namespace tovren::xlsx {

struct CellValue {
  enum class Kind : std::uint8_t { Blank, SharedIndex, Text };
  Kind kind = Kind::Blank;
  std::uint32_t index = 0;  // SharedIndex
  xml::ElementText text;    // Text: its charge is counted in the row's text_charged_bytes
};

struct SheetCell {
  std::uint32_t column = 0;  // 1-based
  CellValue value;
  // What one cell record counts against the memory budget.
  static constexpr std::uint64_t kChargedBytes = 32;
};

struct SheetRow {
  std::uint32_t row = 0;
  bool hidden = false;
  std::vector<SheetCell> cells;          // capacity and charge carry over from row to row
  std::uint64_t cells_charged_bytes = 0;  // 32 bytes per cell slot
  std::uint64_t text_charged_bytes = 0;   // the inline texts of this row
};

}  // namespace tovren::xlsx
