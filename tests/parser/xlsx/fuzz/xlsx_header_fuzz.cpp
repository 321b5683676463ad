// Fuzz target of the header recognition of a statement worksheet: the input
// is the bytes of a worksheet part, whose first rows the worksheet reader
// hands to the recognition as the statement read does (row 1 the title row,
// row 2 the header row, a missing one refused), with a shared-strings table
// of the 37 titles and a few near misses, so that a cell can name a title by
// its index as well as by its text. The read ends at the first row past the
// header. Besides never crashing, each recognised row is checked against
// what the rules say of its texts:
//   - the title row is accepted exactly when it holds one non-empty text and
//     that in column A, and the title is that text;
//   - the header row is accepted exactly when it does not have the title
//     row's shape, every one of columns A to AK holds its title (trailing
//     spaces aside) and no other cell holds text; then the raw header is
//     the 37 texts and the trailing empty cells past AK are counted;
//   - a refused header row carries the complete list of issues in its fixed
//     order: every Missing (title order), every Unexpected (by column, then
//     raw text bytes), every Duplicate (by column list, then title bytes),
//     or else the OutOfOrder issues (column order);
//   - the held charges are those of the texts kept, and once they and the
//     reader are released every charge is back.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layer_fuzz.h"
#include "parser/xlsx/cell_text.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xlsx/sheet_reader.h"
#include "parser/xlsx/statement_header.h"
#include "parser/xlsx/statement_titles.h"
#include "parser/xml/memory_byte_source.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx;
using fuzzing::require;

// Items 0 to 36 are the titles, 37 to 73 the titles with a trailing space,
// then a title text, an empty item and a title with a leading space.
const SharedStringTable& title_table() {
  static const SharedStringTable table = [] {
    static MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    SharedStringTable t;
    std::vector<std::string> items;
    for (auto title : kStatementTitles) items.emplace_back(title);
    for (auto title : kStatementTitles) items.emplace_back(std::string(title) + " ");
    items.emplace_back("كشف حساب المحفظة");
    items.emplace_back();
    items.emplace_back(" " + std::string(kStatementTitles[0]));
    for (const auto& item : items) {
      require(push_shared_string(t, item, 0, XlsxLocation::none(), budget).has_value());
    }
    return t;
  }();
  return table;
}

std::optional<std::size_t> title_of(std::string_view text) {
  const auto* found = std::ranges::find(kStatementTitles, recognition_key(text));
  if (found == kStatementTitles.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kStatementTitles.begin());
}

struct Text {
  std::uint32_t column = 0;
  std::string_view text;
};

void check_title_row(const std::vector<Text>& cells, const XlsxResult<void>& result,
                     const StatementSheetState& state) {
  std::vector<Text> filled;
  for (const Text& t : cells) {
    if (!t.text.empty()) filled.push_back(t);
  }
  const bool accepted = filled.size() == 1 && filled[0].column == 1;
  require(result.has_value() == accepted);
  if (accepted) {
    require(state.title == std::optional<std::string>(std::string(filled[0].text)));
    require(state.held_bytes == filled[0].text.size());
  } else {
    require(result.error().is_reason("title_row") && !state.title);
  }
}

// The issues the rules give for a header row that is not title-shaped.
std::vector<HeaderIssue> expected_issues(const std::vector<Text>& cells) {
  std::vector<HeaderIssue> missing, unexpected, duplicates;
  std::array<std::vector<std::uint32_t>, kStatementColumns> columns_of;
  std::array<bool, kStatementColumns> in_columns{};
  std::array<std::string_view, kStatementColumns> by_column{};
  for (const Text& t : cells) {
    if (t.column >= 1 && t.column <= kStatementColumns) by_column[t.column - 1] = t.text;
    if (t.text.empty()) continue;
    const auto title = t.column == 0 ? std::nullopt : title_of(t.text);
    if (!title) {
      unexpected.push_back(HeaderIssue::unexpected(t.column, std::string(t.text)));
      continue;
    }
    columns_of[*title].push_back(t.column);
    in_columns[*title] = in_columns[*title] || t.column <= kStatementColumns;
  }
  for (std::size_t i = 0; i < kStatementColumns; ++i) {
    if (!in_columns[i]) {
      missing.push_back(HeaderIssue::missing(kStatementTitles[i]));
      for (const Text& t : cells) {
        if (t.column != 0 && !t.text.empty() && title_of(t.text) == i) {
          unexpected.push_back(HeaderIssue::unexpected(t.column, std::string(t.text)));
        }
      }
    } else if (columns_of[i].size() >= 2) {
      auto columns = columns_of[i];
      std::sort(columns.begin(), columns.end());
      duplicates.push_back(HeaderIssue::duplicate(kStatementTitles[i], std::move(columns)));
    }
  }
  std::stable_sort(unexpected.begin(), unexpected.end(), [](const HeaderIssue& a, const HeaderIssue& b) {
    return a.column != b.column ? a.column < b.column : a.raw_text < b.raw_text;
  });
  std::stable_sort(duplicates.begin(), duplicates.end(), [](const HeaderIssue& a, const HeaderIssue& b) {
    return a.columns != b.columns ? a.columns < b.columns : a.recognition_text < b.recognition_text;
  });
  std::vector<HeaderIssue> issues;
  for (auto* list : {&missing, &unexpected, &duplicates}) issues.insert(issues.end(), list->begin(), list->end());
  if (!issues.empty()) return issues;
  for (std::uint32_t c = 1; c <= kStatementColumns; ++c) {
    const auto title = title_of(by_column[c - 1]);
    if (title == c - 1) continue;
    issues.push_back(HeaderIssue::out_of_order(c, kStatementTitles[c - 1],
                                               title ? kStatementTitles[*title] : std::string_view()));
  }
  return issues;
}

void check_header_row(std::uint32_t row, const std::vector<Text>& cells, const XlsxResult<void>& result,
                      const StatementSheetState& state, std::uint64_t held_before) {
  std::size_t filled = 0;
  bool in_a = false;
  for (const Text& t : cells) {
    if (t.text.empty()) continue;
    ++filled;
    in_a = t.column == 1;
  }
  if (filled == 1 && in_a) {
    require(!result && result.error().is_reason("multiple_title_rows"));
    return;
  }
  const std::vector<HeaderIssue> issues = expected_issues(cells);
  require(result.has_value() == issues.empty());
  if (!result) {
    const XlsxError& e = result.error();
    require(e.code == FindingCode::HeaderMismatch && e.detail.kind == XlsxDetail::Kind::Header);
    require(e.location == XlsxLocation::at_row(row));
    require(e.detail.header == issues);
    require(!state.header);
    return;
  }
  require(state.header.has_value());
  std::uint64_t bytes = 0;
  std::uint32_t trailing_empty = 0;
  std::array<std::string_view, kStatementColumns> raw{};
  for (const Text& t : cells) {
    if (t.column >= 1 && t.column <= kStatementColumns) raw[t.column - 1] = t.text;
    if (t.column > kStatementColumns && t.text.empty()) ++trailing_empty;
  }
  for (std::size_t c = 0; c < kStatementColumns; ++c) {
    require((*state.header)[c] == raw[c]);
    bytes += raw[c].size();
  }
  require(state.trailing_empty_header_cells == trailing_empty);
  require(state.held_bytes == held_before + bytes);
}

// The texts of a row, or none when a cell names an item the table lacks
// (then the row is refused with "shared_string_index" at that cell or
// before it by the row's own rule, which is not checked further).
std::optional<std::vector<Text>> texts_of(const SheetRow& row, const SharedStringTable& table) {
  std::vector<Text> out;
  for (const SheetCell& cell : row.cells) {
    auto text = cell_text(cell, &table, row.row);
    if (!text) return std::nullopt;
    out.push_back(Text{cell.column, *text});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SharedStringTable& table = title_table();
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  xml::MemoryByteSource source(fuzzing::Input(data, size));
  auto part = xml::open_xml_part(source, "xl/worksheets/sheet1.xml", budget);
  if (!part) return 0;
  auto sheet = open_worksheet(std::move(*part), budget);
  if (!sheet) return 0;
  StatementSheetState state;
  for (;;) {
    auto row = next_sheet_row(*sheet, budget);
    if (!row || *row == nullptr) break;
    const SheetRow& r = **row;
    // Rows 1 and 2 are recognised in turn; a skipped one is refused.
    if (r.row > state.next_row && state.next_row < 3) break;
    if (r.row > 2) break;
    const auto texts = texts_of(r, table);
    const std::uint64_t held_before = state.held_bytes;
    const std::uint64_t used_before = budget.used;
    auto result = recognize_statement_header(r, &table, state, budget);
    require(budget.used == used_before + (state.held_bytes - held_before));
    if (texts) {
      if (r.row == 1) {
        check_title_row(*texts, result, state);
      } else {
        check_header_row(r.row, *texts, result, state, held_before);
      }
    } else {
      require(!result);
    }
    if (!result) break;
    state.next_row = r.row + 1;
  }
  release_budget_charge(budget, state.held_bytes);
  release_sheet_reader(*sheet, budget);
  fuzzing::require_settled(budget);
  return 0;
}
