// The two optional document-property parts: the extended properties give the
// producing application, the core properties the creation and modification
// timestamps, each kept exactly as written (only line ends become LF). A
// property given twice, or markup inside one, fails the workbook read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/budgeted_text.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {

struct CoreProperties {
  std::optional<ChargedText> created;
  std::optional<ChargedText> modified;
};

// Each opens, reads and closes the part at `index`; `value_limit` is the
// per-value limit in UTF-16 code units. A property is absent when its element
// does not occur and present (possibly empty) when it does. On failure
// nothing stays charged.
XlsxResult<std::optional<ChargedText>> read_app_properties(zip::ZipArchive& archive, std::size_t index,
                                                           std::uint64_t value_limit, MemoryBudget& budget);
XlsxResult<CoreProperties> read_core_properties(zip::ZipArchive& archive, std::size_t index,
                                                std::uint64_t value_limit, MemoryBudget& budget);

}  // namespace tovren::xlsx
