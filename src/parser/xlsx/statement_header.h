// Recognition of the title row (row 1) and the Arabic header row (row 2) of a
// statement worksheet. Row 1 must hold exactly one non-empty cell, in column
// A. Row 2 must carry the 37 canonical titles, each once, in its own column;
// a cell matches a title when its text equals the title after trailing
// U+0020 spaces are removed (nothing else is normalised). A deviating header
// is refused with the complete list of issues, in a fixed order: every
// Missing (title order), every Unexpected (by column, then raw text bytes),
// every Duplicate (by column list, then title bytes); OutOfOrder issues
// (column order) only when none of those occurred.
#pragma once

#include <string_view>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xlsx/sheet_row.h"
#include "parser/xlsx/statement_sheet_state.h"

namespace tovren::xlsx {

// For rows 1 and 2 only. Sets the state's title (row 1) or header (row 2) and
// keeps their charges in `held_bytes`; the working charges of the call are
// given back whatever its outcome.
XlsxResult<void> recognize_statement_header(const SheetRow& row, const SharedStringTable* table,
                                            StatementSheetState& state, MemoryBudget& budget);

// The recognition key: the text without its trailing U+0020 spaces.
constexpr std::string_view recognition_key(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace tovren::xlsx
