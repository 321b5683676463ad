// The side-by-side page: every staged row that carries the same transaction
// number as a chosen row, in source row order, four a page, each with its 37
// raw cells and, where the number exists in the workspace, the committed
// transaction's cells that the analysis stored before the seal, with the
// differing columns marked. Only the sealed scratch database is read; the
// seal is verified before a continuation token is trusted or issued, and
// every statement carries its values as literals and passes the staging
// store's plan check.
//
// Threads: the attempt's import host thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"

namespace tovren::import_preview {

inline constexpr std::size_t kSideBySidePageRows = 4;

// The job body after the base preamble.
PreviewResult<SideBySidePage> query_side_by_side_job(HostContext& context, std::uint32_t source_row,
                                                     const std::optional<std::string>& cursor_handle);

// The number as an SQL string literal: enclosed in single quotes, each
// single quote inside doubled.
std::string sql_string_literal(std::string_view text);

}  // namespace tovren::import_preview
