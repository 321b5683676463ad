// The text a worksheet cell reads as: a blank cell is the empty text, an
// inline string its own text, a shared-string index the table's item. An
// index with no item, or any index in a workbook without a shared-strings
// table, is MALFORMED_FILE "shared_string_index" at the cell.
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/common/xlsx_error.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xlsx/sheet_row.h"

namespace tovren::xlsx {

// The view lives as long as the row's cell and the table.
inline XlsxResult<std::string_view> cell_text(const SheetCell& cell, const SharedStringTable* table,
                                              std::uint32_t row) {
  switch (cell.value.kind) {
    case CellValue::Kind::Blank:
      return std::string_view();
    case CellValue::Kind::Text:
      return cell.value.text.view();
    case CellValue::Kind::SharedIndex:
      if (table != nullptr) {
        if (auto item = table->item(cell.value.index)) return *item;
      }
      return std::unexpected(
          XlsxError::malformed("shared_string_index", XlsxLocation::at_cell(CellRef{row, cell.column})));
  }
  return std::string_view();
}

}  // namespace tovren::xlsx
