// Header recognition: which issues a header row yields and in which order.
#include "parser/xlsx/statement_header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parser/xlsx/statement_titles.h"

namespace tovren::xlsx {
namespace {

// The cells keep the order of the list and are not sorted by column. Each value is of kind Text,
// so no shared-strings table is needed to resolve it.
SheetRow make_row(std::uint32_t number, const std::vector<std::pair<std::uint32_t, std::string>>& cells) {
  SheetRow row;
  row.row = number;
  for (const auto& [column, text] : cells) {
    SheetCell cell;
    cell.column = column;
    cell.value.kind = CellValue::Kind::Text;
    cell.value.text.text.assign(text.begin(), text.end());
    row.cells.push_back(std::move(cell));
  }
  return row;
}

// The 37 titles in their columns, with edits applied by column.
std::vector<std::pair<std::uint32_t, std::string>> header_cells(
    const std::vector<std::pair<std::uint32_t, std::string>>& edits = {}) {
  std::vector<std::pair<std::uint32_t, std::string>> cells;
  for (std::uint32_t c = 1; c <= 37; ++c) cells.emplace_back(c, std::string(kStatementTitles[c - 1]));
  for (const auto& [column, text] : edits) {
    bool replaced = false;
    for (auto& cell : cells) {
      if (cell.first == column) {
        cell.second = text;
        replaced = true;
      }
    }
    // An edit past column 37 finds no cell to replace and is added at the end, in the order of the
    // edits; {38, ""} thus gives a cell that is present but empty.
    if (!replaced) cells.emplace_back(column, text);
  }
  return cells;
}

std::string title(std::size_t column) { return std::string(kStatementTitles[column - 1]); }

// Compact issue list: "M(title#)", "U(col)", "D(title#:cols)", "O(col:expected#>found#)".
std::string issue_text(const std::vector<HeaderIssue>& issues) {
  // Gives the title's number from 1, which is also its column in an unedited header, so D(7:7,39,)
  // reads as title 7 found in its own column and in 39. A text that is no title shows as a
  // question mark.
  auto index = [](std::string_view t) {
    for (std::size_t i = 0; i < kStatementTitles.size(); ++i) {
      if (kStatementTitles[i] == t) return std::to_string(i + 1);
    }
    return std::string("?");
  };
  std::string out;
  // The list is written out unsorted, so comparing the strings checks the order of the issues as
  // well as their content.
  for (const auto& i : issues) {
    if (!out.empty()) out += ' ';
    switch (i.kind) {
      case HeaderIssue::Kind::Missing:
        out += "M(" + index(i.recognition_text) + ")";
        break;
      case HeaderIssue::Kind::Unexpected:
        out += "U(" + std::to_string(i.column) + ")";
        break;
      case HeaderIssue::Kind::Duplicate: {
        out += "D(" + index(i.recognition_text) + ":";
        for (auto c : i.columns) out += std::to_string(c) + ",";
        out += ")";
        break;
      }
      case HeaderIssue::Kind::OutOfOrder:
        out += "O(" + std::to_string(i.column) + ":" + index(i.expected) + ">" + index(i.found) + ")";
        break;
    }
  }
  return out;
}

struct Outcome {
  bool ok = false;
  std::string issues;
  StatementSheetState state;
};

// Reads the cells as row 2 with no shared-strings table, and checks on each call what must hold
// for a mismatch: its code, and a location that names the row and not a cell.
Outcome recognize(const std::vector<std::pair<std::uint32_t, std::string>>& cells) {
  Outcome out;
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto row = make_row(2, cells);
  auto r = recognize_statement_header(row, nullptr, out.state, budget);
  out.ok = r.has_value();
  if (!r) {
    // These are EXPECT checks because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(r.error().code, FindingCode::HeaderMismatch);
    EXPECT_EQ(r.error().location, XlsxLocation::at_row(2));
    out.issues = issue_text(r.error().detail.header);
  }
  // Holds for refused headers too: what stays charged must equal what the state says it holds.
  EXPECT_EQ(budget.used, out.state.held_bytes);
  return out;
}

TEST(StatementHeader, TrailingSpacesOnlyAreIgnoredAndRawTextsAreKept) {
  auto ok = recognize(header_cells({{7, title(7) + "  "}, {38, ""}, {39, ""}}));
  ASSERT_TRUE(ok.ok) << ok.issues;
  EXPECT_EQ((*ok.state.header)[6], title(7) + "  ");
  EXPECT_EQ(ok.state.trailing_empty_header_cells, 2u);
  // A leading space is part of the text: the title counts as missing and its column as unexpected.
  EXPECT_EQ(recognize(header_cells({{7, " " + title(7)}})).issues, "M(7) U(7)");
  EXPECT_EQ(recognize(header_cells({{38, "x"}})).issues, "U(38)");
}

TEST(StatementHeader, IssuesComeInTheirFixedOrders) {
  // A second copy of a title is only a Duplicate; column 39 is not listed as Unexpected as well.
  EXPECT_EQ(recognize(header_cells({{39, title(7)}})).issues, "D(7:7,39,)");
  EXPECT_EQ(recognize(header_cells({{1, title(2)}, {2, title(1)}})).issues, "O(1:1>2) O(2:2>1)");
  EXPECT_EQ(recognize(header_cells({{37, "ملاحظة"}})).issues, "M(37) U(37)");
  // Unexpected collected as 3, 41, 40 and reported as 3, 40, 41; the title
  // seen only at 40 is Missing in title order.
  EXPECT_EQ(recognize(header_cells({{3, "x"}, {4, "y"}, {40, title(4)}, {41, "z"}})).issues,
            "M(3) M(4) U(3) U(4) U(40) U(41)");
  // Duplicates by their column lists, whatever the title order.
  EXPECT_EQ(recognize(header_cells({{9, title(5)}, {30, title(2)}})).issues, "M(9) M(30) D(2:2,30,) D(5:5,9,)");
}

TEST(StatementHeader, TitleRow) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  StatementSheetState state;
  auto ok = make_row(1, {{1, "كشف"}, {2, ""}});
  ASSERT_TRUE(recognize_statement_header(ok, nullptr, state, budget));
  EXPECT_EQ(state.title, "كشف");
  EXPECT_EQ(budget.used, state.held_bytes);
  // Refused are an empty A1, a second text beside the first, a text outside column A, and a row
  // with no cells.
  for (const auto& cells : std::vector<std::vector<std::pair<std::uint32_t, std::string>>>{
           {{1, ""}}, {{1, "a"}, {3, "c"}}, {{2, "b"}}, {}}) {
    StatementSheetState s;
    auto row = make_row(1, cells);
    auto r = recognize_statement_header(row, nullptr, s, budget);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_reason("title_row"));
  }
}

TEST(StatementHeader, SharedIndexWithoutItemIsRefusedAtTheCell) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  StatementSheetState state;
  SheetRow row;
  row.row = 2;
  SheetCell cell;
  cell.column = 4;
  cell.value.kind = CellValue::Kind::SharedIndex;
  // The table passed below is empty, so even index 0 has no item.
  cell.value.index = 0;
  row.cells.push_back(std::move(cell));
  SharedStringTable empty;
  auto r = recognize_statement_header(row, &empty, state, budget);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_reason("shared_string_index"));
  EXPECT_EQ(r.error().location, XlsxLocation::at_cell(CellRef{2, 4}));
  EXPECT_EQ(budget.used, 0u);
}

}  // namespace
}  // namespace tovren::xlsx
