// The state of one pass over the statement worksheet, shared by the row loop,
// the header recognition and the row sinks: the title and the 37 raw header
// texts with their budget charge, the next expected row number, and the row
// counters the sinks advance (count_statement_row).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "parser/xlsx/statement_row.h"

namespace tovren::xlsx {

struct StatementSheetState {
  std::optional<std::string> title;                   // set by row 1
  std::optional<std::array<std::string, 37>> header;  // set by row 2, raw (untrimmed)
  std::uint32_t trailing_empty_header_cells = 0;
  std::uint64_t held_bytes = 0;  // charged for title and header; returned when the worksheet ends
  std::uint32_t max_row = 1'048'576;
  std::uint32_t next_row = 1;
  // Each saturates at 4,294,967,295.
  std::uint32_t records = 0;  // every data row handed to a sink, gap rows included
  std::uint32_t empty_rows = 0;
  std::uint32_t gap_rows = 0;
  std::uint32_t trailing_content_rows = 0;
  std::uint32_t hidden_rows = 0;
};

inline std::uint32_t saturating_increment(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

// Whether every one of the 37 texts is empty.
inline bool is_empty_statement_row(const StatementRow& row) {
  for (auto c : row.cells) {
    if (!c.empty()) return false;
  }
  return true;
}

// The counting every row sink does for one row: `records`, and `empty_rows`,
// `gap_rows`, `trailing_content_rows`, `hidden_rows` when the row is empty,
// absent, has trailing content or is hidden; then `next_row` = row + 1. All
// saturating.
inline void count_statement_row(const StatementRow& row, StatementSheetState& state) {
  state.records = saturating_increment(state.records);
  if (is_empty_statement_row(row)) state.empty_rows = saturating_increment(state.empty_rows);
  if (!row.present) state.gap_rows = saturating_increment(state.gap_rows);
  if (row.trailing_content) state.trailing_content_rows = saturating_increment(state.trailing_content_rows);
  if (row.hidden) state.hidden_rows = saturating_increment(state.hidden_rows);
  state.next_row = saturating_increment(row.row);
}

}  // namespace tovren::xlsx
