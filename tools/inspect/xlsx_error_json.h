// The JSON form of a workbook reader error, shared by the inspect
// subcommands that run the workbook reader's layers.
#pragma once

#include "base/json.h"
#include "parser/common/xlsx_error.h"

namespace tovren::inspect {

// {"code", "reason" | "limit" {limit, kind} | "header_issues" [...],
//  "location" (null, {part}, {row} or {row, column, cell}), "cancelled"?}
json::Json xlsx_error_json(const XlsxError& error, bool cancelled = false);

}  // namespace tovren::inspect
