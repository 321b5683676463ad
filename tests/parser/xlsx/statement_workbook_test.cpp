// The statement read end to end over archives built by the test writer:
// rows to the sink (gaps, hidden rows, trailing content, shared and inline
// texts), the layout refusals, and every cell-type, order and limit refusal
// of the worksheet with its location.
#include "parser/xlsx/statement_workbook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/zip/zip_input.h"
#include "workbook_builder.h"

namespace tovren::xlsx {
namespace {

using testing::error_text;
using testing::is_cell;
using testing::title_and_header;
using testing::worksheet_xml;
using testing::WorkbookParts;

// Turns each row into one line of text, so that a test can compare all that was delivered at once.
// Counting goes on with recording switched off, and the sink can end a pass itself once enough
// records are counted.
struct RecordingSink final : StatementRowSink {
  std::vector<std::string> rows;  // "3:A=x,E=y" / "5:gap" / "6:hidden" ...
  bool record = true;
  std::size_t cancel_after = SIZE_MAX;
  bool stopped = false;

  XlsxResult<void> accept_row(const StatementRow& row, StatementSheetState& state) override {
    // Counted first, so state.records below already includes this row: cancel_after = 2 stops at
    // the second row, not the third.
    count_statement_row(row, state);
    if (record) {
      std::string r = std::to_string(row.row) + ":";
      if (!row.present) r += "gap";
      if (row.hidden) r += "hidden";
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        // Empty cells leave no trace, so a blank cell and an absent one look the same here.
        // Columns count from 1, so E is 5.
        if (!row.cells[c].empty()) r += std::to_string(c + 1) + "=" + std::string(row.cells[c]) + ";";
      }
      if (row.trailing_content) r += "trailing@" + std::to_string(row.trailing_column);
      rows.push_back(r);
    }
    if (state.records >= cancel_after) {
      // Set before the error is returned, so that a reader that asks cancelled() after the refusal
      // is told yes.
      stopped = true;
      return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
    }
    return {};
  }
  bool cancelled() const override { return stopped; }
};

auto read(const testing::Bytes& bytes, RecordingSink& sink) {
  zip::MemoryInput input(bytes);
  return read_statement_workbook(input, sink);
}

// Reduces a read to one string, "ok" or the error with its location, so that refusals can be
// listed in tables. The rows and counts of a read that succeeds are dropped.
std::string workbook_outcome(const WorkbookParts& parts) {
  RecordingSink sink;
  sink.record = false;
  auto result = read(parts.zip(), sink);
  if (result) return "ok";
  return error_text(result.error().error);
}

TEST(StatementWorkbook, ReadsRowsWithGapsSharedStringsAndProperties) {
  auto parts = WorkbookParts::standard(
      worksheet_xml(title_and_header() +
                        "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"E3\" t=\"s\"><v>1</v></c></row>"
                        "<row r=\"4\" hidden=\"1\">" +
                        is_cell("B4", "ب") + "<c r=\"C4\"/><c r=\"AN4\" t=\"s\"><v>2</v></c></row>" +
                        "<row r=\"7\"><c r=\"AM7\" t=\"s\"><v>3</v></c><c r=\"AO7\" t=\"s\"><v>0</v></c></row>",
                    "<cols><col min=\"36\" max=\"40\" hidden=\"true\"/></cols>"),
      testing::sst_xml({"TX-1", "150.00", "", "  "}));
  // Row 3 takes shared items 0 and 1. In row 4, AN4 is column 40 but its item 2 is empty, so it is
  // no trailing content. In row 7, AM7 holds item 3, two spaces, which does count; AO7 has text
  // too, but the first such column, 39, is the one reported. Rows 5 and 6 are not in the sheet and
  // reach the sink as gaps.
  RecordingSink sink;
  auto result = read(parts.zip(), sink);
  ASSERT_TRUE(result) << error_text(result.error().error);
  EXPECT_EQ(sink.rows, (std::vector<std::string>{"3:1=TX-1;5=150.00;", "4:hidden2=ب;", "5:gap", "6:gap",
                                                 "7:trailing@39"}));
  EXPECT_EQ(result->title, "كشف");
  EXPECT_EQ(result->raw_headers[36], kStatementTitles[36]);
  EXPECT_EQ(result->application, "Tests");
  EXPECT_EQ(result->created, "2024-01-02T03:04:05Z");
  EXPECT_EQ(result->modified, "2024-02-03T04:05:06Z");
  // Rows 3 to 7, with the two gaps among them.
  EXPECT_EQ(result->records, 5u);
  EXPECT_EQ(result->gap_rows, 2u);
  EXPECT_EQ(result->empty_rows, 3u);  // 5, 6 and 7 (its only text is beyond AK)
  EXPECT_EQ(result->hidden_rows, 1u);
  EXPECT_EQ(result->trailing_content_rows, 1u);
  // The hidden range is 36 to 40, but only 36 and 37 are columns of the statement.
  EXPECT_EQ(result->hidden_columns, 2u);
  EXPECT_TRUE(result->has_hidden_content());
  EXPECT_GT(result->memory_peak, 0u);
}

TEST(StatementWorkbook, TitleAndHeaderOnlyIsAnEmptyStatement) {
  RecordingSink sink;
  auto parts = WorkbookParts::standard(worksheet_xml(title_and_header(), "<sheetFormatPr zeroHeight=\"1\"/>"));
  parts.parts.erase("docProps/app.xml");
  parts.parts.erase("docProps/core.xml");
  parts.parts["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"/xl/workbook.xml\"/></Relationships>";
  auto result = read(parts.zip(), sink);
  ASSERT_TRUE(result) << error_text(result.error().error);
  EXPECT_EQ(result->records, 0u);
  EXPECT_FALSE(result->application || result->created || result->modified);
  // Default hiding has a flag of its own; with no data rows it does not count as hidden content.
  EXPECT_TRUE(result->rows_hidden_by_default);
  EXPECT_FALSE(result->has_hidden_content());
}

TEST(StatementWorkbook, LastRowNumberIsAcceptedAndGapsAreCounted) {
  RecordingSink sink;
  // Over a million rows reach the sink, so none is kept as text.
  sink.record = false;
  auto result = read(WorkbookParts::standard(worksheet_xml(title_and_header() + "<row r=\"1048576\"/>")).zip(), sink);
  ASSERT_TRUE(result) << error_text(result.error().error);
  // Data starts at row 3: 1048576 - 2 = 1048574 records, and all but the last one are gaps.
  EXPECT_EQ(result->records, 1'048'574u);
  EXPECT_EQ(result->gap_rows, 1'048'573u);
}

TEST(StatementWorkbook, CancelledSinkEndsThePassAsCancelled) {
  RecordingSink sink;
  // The gap before row 9 is rows 3 to 8, so the sink stops at row 4, inside the gap and before the
  // written row is reached.
  sink.cancel_after = 2;
  auto result = read(WorkbookParts::standard(worksheet_xml(title_and_header() + "<row r=\"9\"/>")).zip(), sink);
  ASSERT_FALSE(result);
  // The sink returned a malformed-file error, yet the pass must end as cancelled and not as a
  // fault of the file.
  EXPECT_TRUE(result.error().cancelled);
  EXPECT_EQ(sink.rows.size(), 2u);
}

TEST(StatementWorkbook, WrongCrcAfterTheEndOfTheXmlStillFails) {
  // The spaces put 5000 more bytes after the root's end tag, so a reader that stopped at that tag
  // would not have read all that the checksum covers.
  auto parts = WorkbookParts::standard(worksheet_xml(title_and_header()) + std::string(5000, ' '));
  std::vector<::tovren::testing::WriterEntry> entries;
  for (const auto& [name, text] : parts.parts) {
    ::tovren::testing::WriterEntry e;
    e.name = name;
    e.content = ::tovren::testing::bytes_of(text);
    if (name == "xl/worksheets/sheet1.xml") e.crc = ::tovren::testing::crc32_of(e.content) ^ 1u;
    entries.push_back(std::move(e));
  }
  RecordingSink sink;
  auto result = read(::tovren::testing::build_archive(entries).bytes, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error().error), "MALFORMED_FILE crc_mismatch @part:xl/worksheets/sheet1.xml");
}

struct SheetCase {
  const char* name;
  std::string rows;  // sheetData content after the title and header rows
  std::string expected;
  // Markup placed ahead of sheetData, such as cols; the merge cases put their mergeCells here as
  // well.
  std::string before = "";
  // False where the title and header rows are themselves under test, so that the case's rows start
  // at row 1.
  bool with_header = true;
};

class SheetRefusal : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetRefusal, IsLocated) {
  const auto& c = GetParam();
  const std::string data = (c.with_header ? title_and_header() : std::string()) + c.rows;
  // The workbook is built without a shared-strings table, so an index that parses has no item to
  // point to.
  EXPECT_EQ(workbook_outcome(WorkbookParts::standard(worksheet_xml(data, c.before))), c.expected) << c.name;
}

const std::string kSheet = "@part:xl/worksheets/sheet1.xml";

// A cell without r takes the column after the previous one: a lone c is at 3,1, and one after XFD3
// is at column 16385, past the limit. A refused type is reported even when the cell has no value,
// as for the date. An index of 03 parses and fails only for want of an item, while a leading
// space, no digits, or 4294967296, one more than 32 bits hold, fail as numbers. A malformed
// reference is located by its row, since it gives no column.
INSTANTIATE_TEST_SUITE_P(
    Cells, SheetRefusal,
    ::testing::Values(
        SheetCase{"number", "<row r=\"3\"><c r=\"B3\"><v>1</v></c></row>", "UNSUPPORTED_FILE numeric_cell @cell:3,2"},
        SheetCase{"number n", "<row r=\"3\"><c r=\"B3\" t=\"n\"><v>1</v></c></row>",
                  "UNSUPPORTED_FILE numeric_cell @cell:3,2"},
        SheetCase{"formula", "<row r=\"3\"><c r=\"C3\" t=\"s\"><f>A1</f><v>0</v></c></row>",
                  "UNSUPPORTED_FILE formula_cell @cell:3,3"},
        SheetCase{"boolean", "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c></row>",
                  "UNSUPPORTED_FILE boolean_cell @cell:3,1"},
        SheetCase{"date", "<row r=\"3\"><c t=\"d\"/></row>", "UNSUPPORTED_FILE date_cell @cell:3,1"},
        SheetCase{"error", "<row r=\"3\"><c t=\"e\"/></row>", "UNSUPPORTED_FILE error_cell @cell:3,1"},
        SheetCase{"str", "<row r=\"3\"><c t=\"str\"/></row>", "UNSUPPORTED_FILE formula_string_cell @cell:3,1"},
        SheetCase{"bad type", "<row r=\"3\"><c t=\"S\"/></row>", "MALFORMED_FILE bad_cell_type @cell:3,1"},
        SheetCase{"empty s", "<row r=\"3\"><c r=\"D3\" t=\"s\"/></row>", "MALFORMED_FILE missing_value @cell:3,4"},
        SheetCase{"empty inline", "<row r=\"3\"><c t=\"inlineStr\"></c></row>",
                  "MALFORMED_FILE missing_value @cell:3,1"},
        SheetCase{"index no table", "<row r=\"3\"><c t=\"s\"><v>03</v></c></row>",
                  "MALFORMED_FILE shared_string_index @cell:3,1"},
        SheetCase{"index space", "<row r=\"3\"><c t=\"s\"><v> 1</v></c></row>",
                  "MALFORMED_FILE bad_shared_index @cell:3,1"},
        SheetCase{"index overflow", "<row r=\"3\"><c t=\"s\"><v>4294967296</v></c></row>",
                  "MALFORMED_FILE bad_shared_index @cell:3,1"},
        SheetCase{"index empty v", "<row r=\"3\"><c t=\"s\"><v/></c></row>",
                  "MALFORMED_FILE bad_shared_index @cell:3,1"},
        SheetCase{"two is", "<row r=\"3\"><c t=\"inlineStr\"><is><t>x</t></is><is/></c></row>",
                  "MALFORMED_FILE unexpected_element @cell:3,1"},
        SheetCase{"v after is", "<row r=\"3\"><c t=\"inlineStr\"><is><t>x</t></is><v>1</v></c></row>",
                  "MALFORMED_FILE unexpected_element @cell:3,1"},
        SheetCase{"text in cell", "<row r=\"3\"><c>x</c></row>", "MALFORMED_FILE unexpected_text @cell:3,1"},
        SheetCase{"cell order", "<row r=\"3\"><c r=\"A3\"/><c r=\"C3\"/><c r=\"B3\"/></row>",
                  "MALFORMED_FILE cell_order @cell:3,2"},
        SheetCase{"cell row", "<row r=\"3\"><c r=\"A4\"/></row>", "MALFORMED_FILE cell_row_mismatch @cell:3,1"},
        SheetCase{"lower ref", "<row r=\"3\"><c r=\"a3\"/></row>", "MALFORMED_FILE bad_cell_ref @row:3"},
        SheetCase{"columns", "<row r=\"3\"><c r=\"XFD3\"/><c/></row>",
                  "RESOURCE_LIMIT_EXCEEDED limit:columns=16384 @cell:3,16385"},
        SheetCase{"text in row", "<row r=\"3\"><c/>x<c/></row>", "MALFORMED_FILE unexpected_text @row:3"},
        SheetCase{"element in row", "<row r=\"3\"><v/></row>", "MALFORMED_FILE unexpected_element @row:3"}));

// A row without r takes the number after the previous one, so a row after 1048576 is out of range,
// and the first two unnumbered rows are 1 and 2. With both a bad number and a bad hidden value,
// the number is reported. A merge may cover rows 1 and 2 but not reach row 3: A1:C2 passes, while
// A1:C3 is refused at its first cell. Errors with no usable row number, and those of column ranges
// and malformed merge references, are located by the part alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, SheetRefusal,
    ::testing::Values(
        SheetCase{"row zero", "<row r=\"0\"/>", "MALFORMED_FILE bad_row_ref " + kSheet},
        SheetCase{"row signed", "<row r=\"+3\"/>", "MALFORMED_FILE bad_row_ref " + kSheet},
        SheetCase{"row past the end", "<row r=\"1048577\"/>", "MALFORMED_FILE bad_row_ref " + kSheet},
        SheetCase{"row letter", "<row r=\"3a\" hidden=\"yes\"/>", "MALFORMED_FILE bad_row_ref " + kSheet},
        SheetCase{"row after last", "<row r=\"1048576\"/><row/>", "MALFORMED_FILE bad_row_ref " + kSheet},
        SheetCase{"hidden", "<row r=\"3\" hidden=\"TRUE\"/>", "MALFORMED_FILE bad_boolean @row:3"},
        SheetCase{"order", "<row r=\"5\"/><row r=\"5\"/>", "MALFORMED_FILE row_order @row:5"},
        SheetCase{"cell in sheetData", "<c/>", "MALFORMED_FILE unexpected_element " + kSheet},
        SheetCase{"foreign row", "<x:row xmlns:x=\"urn:x\"/>", "MALFORMED_FILE unexpected_element " + kSheet},
        SheetCase{"title missing", "<row r=\"2\"/>", "LAYOUT_MISMATCH missing_title_row @row:1", "", false},
        SheetCase{"header missing", "<row r=\"1\">" + is_cell("A1", "t") + "</row><row r=\"3\"/>",
                  "LAYOUT_MISMATCH missing_header_row @row:2", "", false},
        SheetCase{"no rows", "", "LAYOUT_MISMATCH missing_title_row @row:1", "", false},
        SheetCase{"only title", "<row>" + is_cell("A1", "t") + "</row>", "LAYOUT_MISMATCH missing_header_row @row:2",
                  "", false},
        SheetCase{"title row", "<row>" + is_cell("A1", "t") + is_cell("C1", "u") + "</row>",
                  "LAYOUT_MISMATCH title_row @row:1", "", false},
        SheetCase{"two titles", "<row>" + is_cell("A1", "t") + "</row><row>" + is_cell("A2", "u") + "</row>",
                  "LAYOUT_MISMATCH multiple_title_rows @row:2", "", false},
        SheetCase{"merge into data", "", "LAYOUT_MISMATCH merged_data_cells @cell:1,1",
                  "<mergeCells><mergeCell ref=\"A1:C3\"/></mergeCells>"},
        SheetCase{"merge reversed", "", "MALFORMED_FILE bad_merge_ref " + kSheet,
                  "<mergeCells><mergeCell ref=\"C3:A1\"/></mergeCells>"},
        SheetCase{"merge single", "", "MALFORMED_FILE bad_merge_ref " + kSheet,
                  "<mergeCells><mergeCell ref=\"A1\"/></mergeCells>"},
        SheetCase{"merge title", "", "ok", "<mergeCells><mergeCell ref=\"A1:C2\"/></mergeCells>"},
        SheetCase{"col zero", "", "MALFORMED_FILE bad_col_range " + kSheet, "<cols><col min=\"0\" max=\"3\"/></cols>"},
        SheetCase{"col wide", "", "MALFORMED_FILE bad_col_range " + kSheet,
                  "<cols><col min=\"1\" max=\"16385\"/></cols>"},
        SheetCase{"col reversed", "", "MALFORMED_FILE bad_col_range " + kSheet,
                  "<cols><col min=\"5\" max=\"4\"/></cols>"},
        SheetCase{"col hidden", "", "MALFORMED_FILE bad_boolean " + kSheet,
                  "<cols><col min=\"5\" max=\"+6\" hidden=\"yes\"/></cols>"},
        SheetCase{"text before data", "", "MALFORMED_FILE unexpected_text " + kSheet, "x"}));

TEST(StatementWorkbook, WorksheetShapes) {
  const std::string ns = std::string(testing::kMainNs);
  auto with_sheet = [](std::string sheet) { return workbook_outcome(WorkbookParts::standard(std::move(sheet))); };
  EXPECT_EQ(with_sheet("<chartsheet xmlns=\"" + ns + "\"/>"), "MALFORMED_FILE unexpected_root " + kSheet);
  EXPECT_EQ(with_sheet("<worksheet xmlns=\"urn:other\"/>"), "MALFORMED_FILE unexpected_root " + kSheet);
  // Without sheetData, or with an empty one, there are no rows, which is a layout refusal and not
  // a malformed file.
  EXPECT_EQ(with_sheet("<worksheet xmlns=\"" + ns + "\"/>"), "LAYOUT_MISMATCH missing_title_row @row:1");
  EXPECT_EQ(with_sheet("<worksheet xmlns=\"" + ns + "\"><sheetData/></worksheet>"),
            "LAYOUT_MISMATCH missing_title_row @row:1");
  EXPECT_EQ(with_sheet(worksheet_xml(title_and_header(), "", "<sheetData/>")),
            "MALFORMED_FILE unexpected_element " + kSheet);
  // Text inside an element the reader passes over is no error, unlike text directly in the
  // worksheet. The merge stays within rows 1 and 2 and, unlike those in the table of cases, stands
  // after the data.
  EXPECT_EQ(with_sheet(worksheet_xml(title_and_header(), "<sheetPr><x:y xmlns:x=\"urn:x\">t</x:y></sheetPr>",
                                     "<mergeCells><mergeCell ref=\"B1:B2\"/></mergeCells><extLst/>")),
            "ok");
}

TEST(StatementWorkbook, SharedStringsPartRules) {
  const std::string ns = std::string(testing::kMainNs);
  const std::string at = "@part:xl/sharedStrings.xml";
  // The sheet has no data rows, so a refusal comes from reading the table itself and not from a
  // data cell that uses it.
  auto with_sst = [](std::string sst) {
    return workbook_outcome(WorkbookParts::standard(worksheet_xml(title_and_header()), std::move(sst)));
  };
  EXPECT_EQ(with_sst("<sst xmlns=\"urn:x\"/>"), "MALFORMED_FILE unexpected_root " + at);
  EXPECT_EQ(with_sst("<sst xmlns=\"" + ns + "\"><foo/></sst>"), "MALFORMED_FILE unexpected_element " + at);
  EXPECT_EQ(with_sst("<sst xmlns=\"" + ns + "\">x</sst>"), "MALFORMED_FILE unexpected_text " + at);
  // The extLst is passed over with its content, even ahead of the items, and an item without text
  // is allowed.
  EXPECT_EQ(with_sst("<sst xmlns=\"" + ns + "\"><extLst><a/></extLst><si/></sst>"), "ok");
  // One character past the limit, as each x is one UTF-16 unit. The error names the part, since no
  // cell is involved.
  EXPECT_EQ(with_sst("<sst xmlns=\"" + ns + "\"><si><t>" + std::string(32768, 'x') + "</t></si></sst>"),
            "RESOURCE_LIMIT_EXCEEDED limit:value_utf16_units=32767 " + at);
}

}  // namespace
}  // namespace tovren::xlsx
