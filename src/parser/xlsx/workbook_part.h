// The workbook part: checks that it is a transitional SpreadsheetML workbook
// (a strict one is refused as unsupported), counts the sheets it lists and
// gives the relationship id of its only sheet. Nothing else of the part is
// used.
#pragma once

#include <cstddef>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/budgeted_text.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {

// Opens, reads and closes the part at `index` (package part access). The id
// is never empty; its charge travels with it. Failures are located at the
// entry's stored name; on failure nothing stays charged.
XlsxResult<ChargedText> read_workbook_part(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget);

}  // namespace tovren::xlsx
