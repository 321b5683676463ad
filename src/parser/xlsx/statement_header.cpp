// Title and header row recognition (see statement_header.h).
#include "parser/xlsx/statement_header.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_text.h"
#include "parser/xlsx/sheet_reader.h"
#include "parser/xlsx/statement_titles.h"

namespace tovren::xlsx {
namespace {

// Recognizes the title in row 1 and the column headers in any other row it is given, and keeps
// their texts in StatementSheetState. recognize_statement_header first charges the budget for
// working memory, then hands the row to title_row or header_row, and gives the working charges
// back whatever the result. Both readers work on views of the cell texts and copy them into the
// state only after all checks and the lasting charge have succeeded, so a refused row leaves the
// state unchanged. That lasting charge is added to held_bytes and is not released here.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Comparing with kU64Max - b avoids overflowing in the test itself. Sums stick at the maximum, so
// a huge size cannot wrap round into a small charge.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kU64Max : out;
}

// The text is reduced to its recognition key before an exact comparison, and the result is a
// zero-based index: title 0 belongs in column 1.
std::optional<std::size_t> title_index(std::string_view text) {
  const std::string_view key = recognition_key(text);
  for (std::size_t i = 0; i < kStatementTitles.size(); ++i) {
    if (kStatementTitles[i] == key) return i;
  }
  return std::nullopt;
}

// raw is a view, not a copy, so the text behind it must stay alive while the occurrence is in use.
struct Occurrence {
  std::uint32_t column = 0;
  std::string_view raw;
};

// Whether the row has the shape of a title row: exactly one non-empty cell,
// and it is in column A.
XlsxResult<bool> has_title_shape(const SheetRow& row, const SharedStringTable* table) {
  std::size_t non_empty = 0;
  bool in_a = false;
  for (const auto& cell : row.cells) {
    auto text = cell_text(cell, table, row.row);
    if (!text) return std::unexpected(text.error());
    if (!text->empty()) {
      ++non_empty;
      // Overwritten by each non-empty cell, which is harmless because the result counts only when
      // there was exactly one. Empty cells beside A do not change the shape.
      in_a = cell.column == 1;
    }
  }
  return non_empty == 1 && in_a;
}

XlsxResult<void> title_row(const SheetRow& row, const SharedStringTable* table, StatementSheetState& state,
                           MemoryBudget& budget) {
  const auto at = XlsxLocation::at_row(row.row);
  const XlsxError refused = XlsxError::with_reason(FindingCode::LayoutMismatch, "title_row", at);
  std::optional<std::string_view> title;
  for (const auto& cell : row.cells) {
    auto text = cell_text(cell, table, row.row);
    if (!text) return std::unexpected(text.error());
    if (cell.column == 1) {
      // Refuses an empty A cell as well as a second cell claiming column A.
      if (title || text->empty()) return std::unexpected(refused);
      title = *text;
    } else if (!text->empty()) {
      return std::unexpected(refused);
    }
  }
  // Reached with no title when the row has no cells, or only empty ones outside column A.
  if (!title) return std::unexpected(refused);
  // Charged before the copy is made, so a failure here leaves nothing to undo.
  if (auto c = charge_budget(budget, title->size(), at); !c) return c;
  state.held_bytes = sat_add(state.held_bytes, title->size());
  state.title.emplace(*title);
  return {};
}

XlsxResult<void> header_row(const SheetRow& row, const SharedStringTable* table, StatementSheetState& state,
                            MemoryBudget& budget) {
  const auto at = XlsxLocation::at_row(row.row);
  // Tested before the headers are matched, so a second title row gets its own reason and not a
  // long list of missing headers.
  auto shape = has_title_shape(row, table);
  if (!shape) return std::unexpected(shape.error());
  if (*shape) return std::unexpected(XlsxError::with_reason(FindingCode::LayoutMismatch, "multiple_title_rows", at));

  std::array<std::vector<Occurrence>, kStatementColumns> occurrences;
  std::vector<HeaderIssue> unexpected;
  std::array<std::string_view, kStatementColumns> remembered{};
  std::uint32_t trailing_empty = 0;
  for (const auto& cell : row.cells) {
    auto text = cell_text(cell, table, row.row);
    if (!text) return std::unexpected(text.error());
    const std::uint32_t column = cell.column;
    // Column 0 must be caught before the index column - 1 is formed, which would wrap.
    if (column == 0) {
      if (!text->empty()) unexpected.push_back(HeaderIssue::unexpected(column, std::string(*text)));
      continue;
    }
    // Empty cells beyond column 37 are tolerated and merely counted; a non-empty one goes on to be
    // matched like the others.
    if (column > kStatementColumns && text->empty()) {
      if (trailing_empty != UINT32_MAX) ++trailing_empty;
      continue;
    }
    if (column <= kStatementColumns) remembered[column - 1] = *text;
    if (text->empty()) continue;
    if (auto t = title_index(*text)) {
      occurrences[*t].push_back(Occurrence{column, *text});
    } else {
      unexpected.push_back(HeaderIssue::unexpected(column, std::string(*text)));
    }
  }

  std::vector<HeaderIssue> missing;
  std::vector<HeaderIssue> duplicates;
  for (std::size_t t = 0; t < kStatementTitles.size(); ++t) {
    const auto& occ = occurrences[t];
    // A title counts as present only if it occurs within the first 37 columns. Found in column 40
    // alone, it is reported as missing and its cell as unexpected; found in columns 5 and 40, it
    // is a duplicate with columns 5 and 40.
    const bool in_columns =
        std::any_of(occ.begin(), occ.end(), [](const Occurrence& o) { return o.column <= kStatementColumns; });
    if (!in_columns) {
      missing.push_back(HeaderIssue::missing(kStatementTitles[t]));
      for (const auto& o : occ) unexpected.push_back(HeaderIssue::unexpected(o.column, std::string(o.raw)));
    } else if (occ.size() >= 2) {
      std::vector<std::uint32_t> columns;
      for (const auto& o : occ) columns.push_back(o.column);
      std::sort(columns.begin(), columns.end());
      duplicates.push_back(HeaderIssue::duplicate(kStatementTitles[t], std::move(columns)));
    }
  }
  std::stable_sort(unexpected.begin(), unexpected.end(), [](const HeaderIssue& a, const HeaderIssue& b) {
    if (a.column != b.column) return a.column < b.column;
    return a.raw_text < b.raw_text;  // unsigned byte order, a prefix first
  });
  // Column lists compare element by element, so 3, 9 comes before 4, 5.
  std::stable_sort(duplicates.begin(), duplicates.end(), [](const HeaderIssue& a, const HeaderIssue& b) {
    if (a.columns != b.columns) return a.columns < b.columns;
    return a.recognition_text < b.recognition_text;
  });

  std::vector<HeaderIssue> issues;
  // With all three lists empty, the titles are all there once each within the statement columns,
  // so order is all that can still be wrong. Two swapped headers give two issues, one for each
  // column.
  if (missing.empty() && unexpected.empty() && duplicates.empty()) {
    for (std::uint32_t c = 1; c <= kStatementColumns; ++c) {
      const std::string_view key = recognition_key(remembered[c - 1]);
      if (key == kStatementTitles[c - 1]) continue;
      auto found = title_index(key);
      issues.push_back(HeaderIssue::out_of_order(c, kStatementTitles[c - 1],
                                                 found ? kStatementTitles[*found] : std::string_view()));
    }
  } else {
    // Groups are joined in a fixed order, missing, unexpected, then duplicate, so the same row
    // gives the same report.
    for (auto* list : {&missing, &unexpected, &duplicates}) {
      for (auto& i : *list) issues.push_back(std::move(i));
    }
  }
  // All findings travel in a single error, so the caller sees the complete mismatch at once.
  if (!issues.empty()) return std::unexpected(XlsxError::header_mismatch(row.row, std::move(issues)));

  std::uint64_t bytes = 0;
  for (auto text : remembered) bytes = sat_add(bytes, text.size());
  if (auto c = charge_budget(budget, bytes, at); !c) return c;
  state.held_bytes = sat_add(state.held_bytes, bytes);
  auto& header = state.header.emplace();
  // The texts are stored as written in the cells, not as their recognition keys.
  for (std::size_t c = 0; c < kStatementColumns; ++c) header[c].assign(remembered[c]);
  state.trailing_empty_header_cells = trailing_empty;
  return {};
}

}  // namespace

XlsxResult<void> recognize_statement_header(const SheetRow& row, const SharedStringTable* table,
                                            StatementSheetState& state, MemoryBudget& budget) {
  const auto at = XlsxLocation::at_row(row.row);
  // Working charges: the cell records, then the estimate of the lists.
  const std::uint64_t cells = row.cells.size();
  const std::uint64_t record_charge = sat_mul(24, cells);
  if (auto c = charge_budget(budget, record_charge, at); !c) return c;
  std::uint64_t text_bytes = 0;
  for (const auto& cell : row.cells) {
    if (cell.value.kind == CellValue::Kind::Text) {
      text_bytes = sat_add(text_bytes, cell.value.text.text.size());
    } else if (cell.value.kind == CellValue::Kind::SharedIndex && table != nullptr) {
      // An index without an item adds nothing to the estimate. The row readers resolve the cell
      // again through cell_text and pass on any failure it reports.
      if (auto item = table->item(cell.value.index)) text_bytes = sat_add(text_bytes, item->size());
    }
  }
  // Scales with both the text and the cell count: 3 cells holding 100 bytes give 2 * 100 + 72 * (3
  // + 37) = 3080.
  const std::uint64_t estimate = sat_add(sat_mul(2, text_bytes), sat_mul(72, sat_add(cells, kStatementColumns)));
  if (auto c = charge_budget(budget, estimate, at); !c) {
    // The second charge failed, so the first must be given back before leaving.
    release_budget_bytes(budget, record_charge);
    return c;
  }
  auto result = row.row == 1 ? title_row(row, table, state, budget) : header_row(row, table, state, budget);
  // Released only now because the lists covered by the estimate live until the call above returns.
  release_budget_bytes(budget, estimate);
  release_budget_bytes(budget, record_charge);
  return result;
}

}  // namespace tovren::xlsx
