// The small pieces: A1 references, the shared-strings table and its reader's
// item rules, the file input, and the committed fixtures written by a
// spreadsheet library.
#include <gtest/gtest.h>

#include <string>

#include "parser/xlsx/cell_ref_parse.h"
#include "parser/xlsx/file_input.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/xml/memory_byte_source.h"
#include "platform/random_access_file.h"
#include "workbook_builder.h"

namespace tovren::xlsx {
namespace {

// A column counts in base 26 with A as 1, so XFD is 24*676 + 6*26 + 4 = 16384, the last one
// allowed, and XFE is one past it. Leading zeros in the row are accepted (A007 is row 7), while
// row 0, lower case, dollar signs and a trailing space are refused.
TEST(CellRef, RelativeReferences) {
  struct Case {
    const char* text;
    std::uint32_t row, column;  // 0, 0: none
  };
  for (const Case& c : {Case{"A1", 1, 1}, Case{"XFD1048576", 1048576, 16384}, Case{"A007", 7, 1},
                        Case{"AA10", 10, 27}, Case{"XFE1", 0, 0}, Case{"A0", 0, 0}, Case{"a1", 0, 0},
                        Case{"$A$1", 0, 0}, Case{"AAAA1", 0, 0}, Case{"A1048577", 0, 0}, Case{"A", 0, 0},
                        Case{"1", 0, 0}, Case{"A1 ", 0, 0}, Case{"", 0, 0}}) {
    auto r = parse_cell_ref(c.text);
    // A refused text falls back to CellRef{}, which is why the cases that expect no reference are
    // written as 0, 0.
    EXPECT_EQ(r.value_or(CellRef{}), (CellRef{c.row, c.column})) << c.text;
  }
}

// Both dollar signs are required here, where the relative parser refuses them. The row may have
// seven digits at most, leading zeros included: $A$0000001 is row 1, but one more zero makes the
// text refused although the number is still 1.
TEST(CellRef, AbsoluteReferences) {
  struct Case {
    const char* text;
    // The column comes first in this struct and in AbsoluteCellRef, the reverse of the relative
    // cases above; swapping the two would still compile.
    std::uint32_t column, row;  // 0, 0: none
  };
  for (const Case& c : {Case{"$A$1", 1, 1}, Case{"$XFD$1048576", 16384, 1048576}, Case{"$A$0000001", 1, 1},
                        Case{"$A$00000001", 0, 0}, Case{"$XFE$1", 0, 0}, Case{"$A$0", 0, 0},
                        Case{"$A$1048577", 0, 0}, Case{"A1", 0, 0}, Case{"$A1", 0, 0}, Case{"A$1", 0, 0},
                        Case{"$a$1", 0, 0}, Case{"$A$", 0, 0}, Case{"$$1", 0, 0}, Case{"$ABCD$1", 0, 0},
                        Case{"$A$+1", 0, 0}}) {
    auto r = parse_absolute_cell_ref(c.text);
    EXPECT_EQ(r.value_or(AbsoluteCellRef{}), (AbsoluteCellRef{c.column, c.row})) << c.text;
  }
}

// Builds an element text as the XML layer would hand it over, with its bytes already charged to
// the budget. The charge has to equal charged_bytes, because push_shared_string gives back that
// amount once it is done with the text.
xml::ElementText text_of(std::string_view s, MemoryBudget& budget) {
  xml::ElementText t;
  t.text.assign(s.begin(), s.end());
  t.charged_bytes = s.size();
  EXPECT_TRUE(charge_budget(budget, s.size()));
  return t;
}

TEST(SharedStrings, PoolAndEndsAndCharges) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  SharedStringTable table;
  const auto at = XlsxLocation::at_part("xl/sharedStrings.xml");
  for (auto s : {"a", "", "bc"}) ASSERT_TRUE(push_shared_string(table, text_of(s, budget), at, budget));
  EXPECT_EQ(std::string(table.pool.data(), table.pool.size()), "abc");
  // Item i runs from the end of item i-1 to its own end, so the ends 1, 1, 3 over "abc" give "a",
  // an empty item at [1, 1) and "bc".
  EXPECT_EQ(table.ends, (std::vector<std::uint64_t>{1, 1, 3}));
  EXPECT_EQ(table.item(1).value_or("x"), "");
  EXPECT_FALSE(table.item(3));
  EXPECT_EQ(table.ends.capacity(), 4u);
  EXPECT_EQ(budget.used, table.pool_charged_bytes + table.ends_charged_bytes);
  release_shared_strings(table, budget);
  EXPECT_EQ(budget.used, 0u);

  // The item itself holds 40 of the 64 bytes, and the 24 left cannot take a second copy of it in
  // the pool, so the push has to fail with the budget's limit. The table stays empty, and the only
  // charge that may remain is the one it records for its ends, which the release below gives back.
  MemoryBudget tight(64);
  auto refused = push_shared_string(table, text_of(std::string(40, 'x'), tight), at, tight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_limit(64, LimitKind::MemoryBudget));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(tight.used, table.ends_charged_bytes);  // the item's own charge came back
  release_shared_strings(table, tight);
  EXPECT_EQ(tight.used, 0u);
}

TEST(SharedStrings, ItemTexts) {
  // Four items: two ways of writing an empty text, a rich text whose runs join to "ab&" without
  // the phonetic X, and one at the length limit. U+1F600 takes two UTF-16 units, so 32765 + 2 =
  // 32767, but four bytes in UTF-8.
  const std::string doc = std::string("<sst xmlns=\"") + std::string(testing::kMainNs) +
                          "\"><si/><si><t/></si><si><r><t>a</t></r><rPh><t>X</t></rPh><r><t>b&amp;</t></r>"
                          "<phoneticPr/></si><si><t>" + std::string(32765, 'x') + "&#x1F600;</t></si></sst>";
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  xml::MemoryByteSource source(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  auto reader = xml::open_xml_part(source, "xl/sharedStrings.xml", budget);
  ASSERT_TRUE(reader);
  auto table = read_shared_strings(*reader, budget);
  ASSERT_TRUE(table) << testing::error_text(table.error());
  ASSERT_EQ(table->size(), 4u);
  EXPECT_EQ(table->item(0).value_or("?"), "");
  EXPECT_EQ(table->item(1).value_or("?"), "");
  EXPECT_EQ(table->item(2).value_or("?"), "ab&");
  EXPECT_EQ(table->item(3).value_or("").size(), 32765u + 4u);  // exactly 32,767 UTF-16 units
  release_shared_strings(*table, budget);
  EXPECT_EQ(budget.used, 0u);
}

struct CountingSink final : StatementRowSink {
  std::vector<StatementRow> rows;
  std::vector<std::string> texts;
  XlsxResult<void> accept_row(const StatementRow& row, StatementSheetState& state) override {
    count_statement_row(row, state);
    rows.push_back(row);  // flags only: its texts die with the call
    std::string joined;
    // The bar after each cell keeps empty cells visible and column borders searchable.
    for (auto c : row.cells) joined += std::string(c) + "|";
    texts.push_back(joined);
    return {};
  }
  bool cancelled() const override { return false; }
};

// The file and its input exist only during this call, so callers look at the result and the sink
// after both are gone.
auto read_fixture(const char* name, CountingSink& sink) {
  auto file = platform::RandomAccessFile::open(std::string(XLSX_FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(file);
  FileRandomAccessInput input(*file);
  return read_statement_workbook(input, sink);
}

TEST(Fixtures, StatementWrittenBySpreadsheetLibrary) {
  CountingSink sink;
  auto result = read_fixture("statement_openpyxl.xlsx", sink);
  ASSERT_TRUE(result) << testing::error_text(result.error().error);
  EXPECT_EQ(result->title, "كشف حساب المحفظة");
  EXPECT_EQ(result->raw_headers[0], kStatementTitles[0]);
  ASSERT_EQ(sink.rows.size(), 4u);
  EXPECT_EQ(sink.texts[1].substr(0, 9), "TX-1002||");
  // The double space and the space before the bar must survive: cell texts reach the sink
  // untrimmed.
  EXPECT_NE(sink.texts[1].find("محمد  علي |"), std::string::npos);
  EXPECT_FALSE(sink.rows[2].present);
  EXPECT_TRUE(sink.rows[3].hidden);
  EXPECT_TRUE(sink.rows[3].trailing_content);
  EXPECT_EQ(sink.rows[3].trailing_column, 40u);
  EXPECT_EQ(result->hidden_columns, 1u);
  EXPECT_TRUE(result->created.has_value());
}

TEST(Fixtures, RefusalsOfLibraryWrittenFiles) {
  // Both reads share one sink, as only their errors are examined.
  CountingSink sink;
  auto two = read_fixture("two_sheets.xlsx", sink);
  ASSERT_FALSE(two);
  EXPECT_EQ(testing::error_text(two.error().error), "LAYOUT_MISMATCH sheet_count @part:xl/workbook.xml");
  auto date = read_fixture("date_as_number.xlsx", sink);
  ASSERT_FALSE(date);
  EXPECT_EQ(testing::error_text(date.error().error), "UNSUPPORTED_FILE numeric_cell @cell:4,2");
}

}  // namespace
}  // namespace tovren::xlsx
