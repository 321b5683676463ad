// The styles part: its default records, one record per distinct font, fill,
// border and cell format, built-in and custom number formats, refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "infrastructure/xlsx_export/xlsx_writer/style_table.h"

namespace tovren::xlsx_export {
namespace {

// The base the sharing test varies one field at a time. The right and top sides and the number
// format stay at their defaults, which is why the expected XML has empty right and top elements
// and numFmtId 0.
CellFormat header_format() {
  CellFormat f;
  f.font_name = "Segoe UI";
  f.bold = true;
  f.font_color = Rgb{0xFFFFFF};
  f.fill_color = Rgb{0x0F766E};
  f.left = BorderSide{BorderStyle::Medium, Rgb{0xA8C9C5}};
  f.bottom = BorderSide{BorderStyle::Hair, Rgb{0xE1E6E5}};
  f.horizontal = HorizontalAlignment::Center;
  f.vertical = VerticalAlignment::Center;
  f.wrap_text = true;
  f.reading_order = ReadingOrder::LeftToRight;
  return f;
}

TEST(StyleTableTest, DefaultsOnly) {
  StyleTable table;
  EXPECT_EQ(table.size(), 1u);
  // The whole document is compared, so the order of elements and attributes counts, and a table
  // without custom formats must leave out numFmts altogether. Spreadsheet programs reserve fills 0
  // and 1 for none and gray125, so the first fill a caller adds gets id 2.
  EXPECT_EQ(table.xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
            "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
            "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
            "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
            "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
            "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
            "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
            "</styleSheet>");
  EXPECT_EQ(*table.add(CellFormat{}), 0u) << "the default format is cell format 0";
}

TEST(StyleTableTest, RecordsAreSharedAndWrittenOnce) {
  StyleTable table;
  const CellFormat header = header_format();
  // Differs from the header in the quote prefix alone: it needs a cell format of its own but adds
  // no font, fill or border.
  CellFormat quoted = header;
  quoted.quote_prefix = true;
  CellFormat amount = header;
  amount.number_format = "#,##0.00";
  amount.font_size = 12;
  CellFormat time = header;
  time.number_format = "yyyy-mm-dd hh:mm";
  CellFormat other_time = header;
  other_time.number_format = "yyyy-mm-dd";

  // Indices follow the order of first addition, starting at 1 because the default format holds 0.
  // Adding the header again after another format still gives 1.
  EXPECT_EQ(*table.add(header), 1u);
  EXPECT_EQ(*table.add(quoted), 2u);
  EXPECT_EQ(*table.add(header), 1u);
  EXPECT_EQ(*table.add(amount), 3u);
  EXPECT_EQ(*table.add(time), 4u);
  EXPECT_EQ(*table.add(other_time), 5u);
  // Built separately from the first time format, so the match must be by value.
  CellFormat time_again = header;
  time_again.number_format = "yyyy-mm-dd hh:mm";
  EXPECT_EQ(*table.add(time_again), 4u);

  const std::string xml = table.xml();
  // Custom number formats are numbered from 164, below which ids are kept for built-in ones. The
  // amount format is built in and uses up no custom id, so the two date formats get 164 and 165.
  EXPECT_NE(xml.find("<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/>"
                     "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd\"/></numFmts>"),
            std::string::npos);
  // Five added formats need two fonts beside the default, since the 12 point size of the amount is
  // the one font change among them.
  EXPECT_NE(xml.find("<fonts count=\"3\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                     "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Segoe UI\"/></font>"
                     "<font><b/><sz val=\"12\"/><color rgb=\"FFFFFFFF\"/><name val=\"Segoe UI\"/></font></fonts>"),
            std::string::npos);
  EXPECT_NE(xml.find("<fills count=\"3\">"), std::string::npos);
  EXPECT_NE(xml.find("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF0F766E\"/>"
                     "<bgColor indexed=\"64\"/></patternFill></fill>"),
            std::string::npos);
  EXPECT_NE(xml.find("<border><left style=\"medium\"><color rgb=\"FFA8C9C5\"/></left><right/><top/>"
                     "<bottom style=\"hair\"><color rgb=\"FFE1E6E5\"/></bottom><diagonal/></border>"),
            std::string::npos);
  // Ending in the closing xf tag pins the alignment as the last child of its record.
  const std::string alignment =
      "<alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\" readingOrder=\"1\"/></xf>";
  EXPECT_NE(xml.find("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
                     "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\">" + alignment),
            std::string::npos);
  EXPECT_NE(xml.find("applyAlignment=\"1\" quotePrefix=\"1\">"), std::string::npos);
  EXPECT_NE(xml.find("<xf numFmtId=\"4\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
                     "applyNumberFormat=\"1\""),
            std::string::npos)
      << "#,##0.00 is the built-in format 4";
  // Seven additions held five distinct formats; with the default that makes six.
  EXPECT_NE(xml.find("<cellXfs count=\"6\">"), std::string::npos);
}

TEST(StyleTableTest, RefusedFormats) {
  StyleTable table;
  // Each case changes one field of an otherwise default format, so a refusal can be put down to
  // that field. The table is shared so that the final size shows whether a refused format left a
  // record behind.
  auto refused = [&](auto change) {
    CellFormat f;
    change(f);
    auto r = table.add(f);
    return !r.has_value();
  };
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_name.clear(); }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_name = std::string(32, 'a'); }));
  EXPECT_FALSE(refused([](CellFormat& f) { f.font_name = std::string(31, 'a'); }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_name = "a\x01"; }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_size = 0.5; }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_size = 410; }));
  // NaN compares false with both ends of a range, so a check for too small or too large would not
  // catch it.
  EXPECT_TRUE(refused([](CellFormat& f) { f.font_size = std::nan(""); }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.number_format = "0\x02"; }));
  EXPECT_TRUE(refused([](CellFormat& f) { f.number_format = std::string(256, '0'); }));
  EXPECT_EQ(table.size(), 2u) << "only the accepted 31-character font was added";
}

}  // namespace
}  // namespace tovren::xlsx_export
