// The package layer of the workbook read: walks content types, the package
// relationships, the workbook and its one sheet, the workbook relationships
// to the worksheet and the shared strings, and the two document-property
// parts, and answers which ZIP entries hold the worksheet and the shared
// strings together with three document-property texts. Only transitional
// SpreadsheetML workbooks are accepted.
//
// Contract: everything read on the way (content types, relationship lists,
// the sheet's relationship id, the name buffer) is given back before
// open_workbook_package returns, on success and on failure; on success the
// OpcPackage holds the charges of its five texts until release_opc_package.
// The worksheet and shared-strings entries are only located here, not opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/budgeted_text.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {

struct OpcPackage {
  std::string worksheet_part;                      // the entry's stored name
  std::uint64_t worksheet_entry = 0;
  std::optional<std::string> shared_strings_part;  // the entry's stored name
  std::uint64_t shared_strings_entry = 0;          // meaningful with a name only
  std::optional<std::string> application;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  std::uint64_t charged_bytes = 0;                 // the five texts' charges
};

XlsxResult<OpcPackage> open_workbook_package(zip::ZipArchive& archive, MemoryBudget& budget);

void release_opc_package(OpcPackage& package, MemoryBudget& budget);

}  // namespace tovren::xlsx
