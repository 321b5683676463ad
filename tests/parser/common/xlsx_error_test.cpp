// Text forms of XlsxError, the finding-code and limit name tables, and the
// carrying of an XlsxError through a read error.
#include <gtest/gtest.h>

#include "parser/common/byte_source.h"
#include "parser/common/cell_ref.h"
#include "parser/common/finding_code.h"
#include "parser/common/xlsx_error.h"

namespace tovren {
namespace {

// Pins the exact text of cell references, finding codes and errors, and the conversion of errors
// to and from read errors. The short display form gives the code and a row or cell, while the
// debug form spells out the location and detail and hides content taken from the file. An
// XlsxError can travel inside a ReadError and is taken out again by read_error_to_xlsx.
TEST(CellRefTest, ColumnLetters) {
  EXPECT_EQ(column_letters(0), "");
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  // Column letters have no zero digit, so 26 one-letter and 676 two-letter names end at 702 and
  // three letters start at 703. XFD is 24 * 676 + 6 * 26 + 4 = 16384. Zero is no column and gives
  // an empty text.
  EXPECT_EQ(column_letters(702), "ZZ");
  EXPECT_EQ(column_letters(703), "AAA");
  EXPECT_EQ(column_letters(16'384), "XFD");
  EXPECT_EQ(column_letters(UINT32_MAX).size(), 7u);
  EXPECT_EQ(cell_ref_a1({7, 3}), "C7");
}

TEST(FindingCodeTest, NamesRoundTrip) {
  // The cast needs the codes to run from 0 without gaps up to the count. Two codes sharing a name
  // would fail here too, since a lookup can give back just one of them.
  for (std::size_t i = 0; i < kFindingCodeCount; ++i) {
    auto code = static_cast<FindingCode>(i);
    EXPECT_EQ(finding_code_from_name(finding_code_name(code)), code);
  }
  EXPECT_EQ(finding_code_name(FindingCode::ExportLimitExceeded), "EXPORT_LIMIT_EXCEEDED");
  // The lookup respects case: the lower-case spelling of an existing name is not found.
  EXPECT_FALSE(finding_code_from_name("unsupported_file"));
  EXPECT_FALSE(finding_code_from_name(""));
  EXPECT_EQ(finding_code_debug_name(FindingCode::ResourceLimitExceeded), "ResourceLimitExceeded");
}

TEST(XlsxErrorTest, Display) {
  EXPECT_EQ(xlsx_error_display(XlsxError::malformed("x", XlsxLocation::at_cell({7, 3}))),
            "MALFORMED_FILE at C7");
  EXPECT_EQ(xlsx_error_display(XlsxError::malformed("x", XlsxLocation::at_cell({2, 16'384}))),
            "MALFORMED_FILE at XFD2");
  EXPECT_EQ(xlsx_error_display(XlsxError::malformed("x", XlsxLocation::at_row(12))),
            "MALFORMED_FILE at row 12");
  // A part location is left out of the display form, unlike a row or a cell.
  EXPECT_EQ(xlsx_error_display(XlsxError::unsupported("not_zip", XlsxLocation::at_part("a"))),
            "UNSUPPORTED_FILE");
}

TEST(XlsxErrorTest, DebugTextRedactsFileContent) {
  EXPECT_EQ(xlsx_error_debug(XlsxError::malformed("malformed_xml", XlsxLocation::at_part("xl/workbook.xml"))),
            "XlsxError { code: MalformedFile, location: Part(\"xl/workbook.xml\"), detail: "
            "Reason(\"malformed_xml\") }");
  // This part name is replaced by its length, while "xl/workbook.xml" above is printed in full.
  // The length is counted, not read from the name: "xl/secret-name-24bytes!" has 23 bytes.
  EXPECT_EQ(xlsx_error_debug(XlsxError::limit_reached(100, LimitKind::CompressionRatio,
                                                      XlsxLocation::at_part("xl/secret-name-24bytes!"))),
            "XlsxError { code: ResourceLimitExceeded, location: Part(\"<redacted len=23>\"), detail: "
            "Limit { limit: 100, kind: CompressionRatio } }");
  // Of the four header issues, the raw text of the unexpected column is the one that gets
  // redacted. The recognition texts and the expected and found names are printed as they are.
  auto header = XlsxError::header_mismatch(
      2, {HeaderIssue::unexpected(3, "hello"), HeaderIssue::duplicate("T", {1, 4}),
          HeaderIssue::out_of_order(5, "E", "F"), HeaderIssue::missing("M")});
  EXPECT_EQ(xlsx_error_debug(header),
            "XlsxError { code: HeaderMismatch, location: Row(2), detail: Header([Unexpected { column: 3, "
            "raw_text: \"<redacted len=5>\" }, Duplicate { recognition_text: \"T\", columns: [1, 4] }, "
            "OutOfOrder { column: 5, expected: \"E\", found: \"F\" }, Missing { recognition_text: \"M\" }]) }");
  EXPECT_EQ(xlsx_error_debug(XlsxError::malformed("input_io", XlsxLocation::at_cell({7, 3}))),
            "XlsxError { code: MalformedFile, location: Cell(CellRef { row: 7, column: 3 }), detail: "
            "Reason(\"input_io\") }");
}

TEST(ReadErrorTest, CarriedErrorComesBackUnchangedOtherwiseInputIo) {
  auto inner = XlsxError::malformed("crc_mismatch", XlsxLocation::at_part("xl/worksheets/sheet1.xml"));
  ReadError carried = xlsx_error_into_io(inner);
  // The carried error keeps its own location, and the fallback "other" is ignored.
  EXPECT_EQ(read_error_to_xlsx(carried, XlsxLocation::at_part("other")), inner);
  // A plain read error has no XlsxError inside, so the result is built from the fallback location
  // and the reason input_io.
  auto plain = read_error_to_xlsx(ReadError::plain(ReadErrorKind::Other), XlsxLocation::at_part("p"));
  EXPECT_TRUE(plain.is_reason("input_io"));
  EXPECT_EQ(plain.code, FindingCode::MalformedFile);
  EXPECT_EQ(plain.location, XlsxLocation::at_part("p"));
}

}  // namespace
}  // namespace tovren
