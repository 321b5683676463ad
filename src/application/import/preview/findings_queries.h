// The findings of a sealed statement or contact preview, summarised by code
// and severity and listed page by page. Both read three sources in the same
// order: first the record-blocking findings of the collision and invalid
// statement rows, derived again from each row's raw cells (row by row, in the
// order the derivation gives them), then one MALFORMED_CONTACT for every card
// the card reader could not read (in card order; a blocking finding is never
// stored, so it is derived from the card's classification as well), then the
// stored warning and info findings in (severity, code, finding_id) order. A
// finding about a card or one of its properties answers the card's ordinal as
// its row.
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

// The phases of the walk, in their order.
inline constexpr std::uint8_t kWalkBlockedRows = 0;    // derived findings of blocked statement rows
inline constexpr std::uint8_t kWalkInvalidCards = 1;   // derived findings of unreadable contact cards
inline constexpr std::uint8_t kWalkStored = 2;         // stored findings

struct FindingsWalkPosition {
  std::uint8_t phase = kWalkBlockedRows;
  std::int64_t source_row = 0;    // blocked rows: the next row to look at; invalid cards: the next card
  std::uint64_t index = 0;        // blocked rows: findings of that row already delivered
  std::int64_t severity = 0;      // stored: the last delivered stored finding's key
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
