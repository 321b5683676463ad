// The findings of a sealed statement preview, summarised by code and
// severity and listed page by page. Both read two sources in the same order:
// first the record-blocking findings of the collision and invalid rows,
// derived again from each row's raw cells (row by row, in the order the
// derivation gives them), then the stored warning and info findings in
// (severity, code, finding_id) order.
//
// The page walk is a keyset walk that reads one item at a time from where the
// previous page stopped; its cursors live in a queue of their own (at most
// 64, oldest dropped, a used cursor moved to the newest end).
//
// Threads: the attempt's import host thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"

namespace tovren::import_preview {

// The job bodies after the base preamble of the host job.
PreviewResult<FindingsSummary> query_findings_summary(HostContext& context);
PreviewResult<FindingsPage> query_findings_page(HostContext& context, const std::optional<std::string>& cursor_handle);

inline constexpr std::size_t kFindingsPageRows = 100;

struct FindingsWalkPosition {
  std::uint8_t phase = 0;         // 0 derived findings, 1 stored findings
  std::int64_t source_row = 0;    // phase 0: the next row to look at
  std::uint64_t index = 0;        // phase 0: findings of that row already delivered
  std::int64_t severity = 0;      // phase 1: the last delivered stored finding's key
  std::string code;
  std::int64_t finding_id = 0;
  bool operator==(const FindingsWalkPosition&) const = default;
};

struct FindingsCursor {
  std::string handle;
  FindingsWalkPosition position;
};

// The findings page's own cursor store (a preview store of the context).
struct FindingsCursors {
  std::deque<FindingsCursor> entries;
};

}  // namespace tovren::import_preview
