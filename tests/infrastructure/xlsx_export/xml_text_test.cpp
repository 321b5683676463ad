// Texts in XML: escapes, refusals, the cell length limit, the runs that keep
// "_xHHHH_" lookalikes from being decoded, and the round trip of cell texts
// through the program's own XML reader.
#include <gtest/gtest.h>

#include <string>

#include "infrastructure/xlsx_export/xlsx_writer/xml_part.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_text.h"
#include "parser/xlsx/package_names.h"
#include "own_reader.h"

namespace tovren::xlsx_export {
namespace {

// Checks how cell texts, plain XML texts and attribute values are escaped and which ones are
// refused. inline_xml gives append_inline_string a fresh buffer and serves the table of expected
// forms and the round trip, which builds a sheet from it and reads that back through
// read_own_part. The refusal and length tests call the append functions directly, because they
// look at the error and at the buffer left behind.
std::string inline_xml(std::string_view text) {
  std::string out;
  auto r = append_inline_string(out, text);
  EXPECT_TRUE(r) << r.error().message;
  return out;
}

TEST(XmlTextTest, InlineStringForms) {
  struct Case {
    std::string text;
    std::string xml;
  };
  // White space at either end calls for xml:space, white space inside does not. A carriage return
  // is written as a character reference because an XML parser turns a literal CR LF into a plain
  // LF. In "_x005F_x0041_" two lookalikes share an underscore, so the text is cut after each
  // opening one, giving "_", "x005F_" and "x0041_".
  const Case cases[] = {
      {"abc", "<is><t>abc</t></is>"},
      {"", "<is><t></t></is>"},
      {"a&b<c>d\"e'", "<is><t>a&amp;b&lt;c&gt;d\"e'</t></is>"},
      {" lead", "<is><t xml:space=\"preserve\"> lead</t></is>"},
      {"trail\n", "<is><t xml:space=\"preserve\">trail\n</t></is>"},
      {"a\r\nb\tc", "<is><t>a&#13;\nb\tc</t></is>"},
      {"_x0041_", "<is><r><t>_</t></r><r><t>x0041_</t></r></is>"},
      {"_x005F_x0041_", "<is><r><t>_</t></r><r><t>x005F_</t></r><r><t>x0041_</t></r></is>"},
      {"a _x00fF_b", "<is><r><t>a _</t></r><r><t>x00fF_b</t></r></is>"},
      {"_x0041", "<is><t>_x0041</t></is>"},
      {"_x00G1_", "<is><t>_x00G1_</t></is>"},
      {"x005F_", "<is><t>x005F_</t></is>"},
      {"abcdefghijklmnop&qrstuvwx<y>z", "<is><t>abcdefghijklmnop&amp;qrstuvwx&lt;y&gt;z</t></is>"},
      {"0123456789abcdef\r\n0123456789", "<is><t>0123456789abcdef&#13;\n0123456789</t></is>"},
      {"\xF0\x9F\x98\x80 \xD8\xB9", "<is><t>\xF0\x9F\x98\x80 \xD8\xB9</t></is>"},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_xml(c.text), c.xml) << c.text;
}

TEST(XmlTextTest, TextsXmlCannotCarryAreRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Characters count from 1 by code point: two bytes of U+0639, 15 letters and U+007F make 17, so
  // U+0001 is character 18. Broken UTF-8 is located by the byte where the bad sequence starts: a
  // cut sequence, an overlong zero, a surrogate and a value above U+10FFFF.
  const Case cases[] = {
      {std::string("a\0b", 3), "the text holds U+0000 at character 2, which XML cannot carry"},
      {"\x01", "the text holds U+0001 at character 1, which XML cannot carry"},
      {"ab\x1F", "the text holds U+001F at character 3, which XML cannot carry"},
      {"abcdefghijklmnopq\x0B", "the text holds U+000B at character 18, which XML cannot carry"},
      {"\xD8\xB9" "bcdefghijklmnop\x7F\x01", "the text holds U+0001 at character 18, which XML cannot carry"},
      {"\xD8\xB9\xEF\xBF\xBE", "the text holds U+FFFE at character 2, which XML cannot carry"},
      {"\xEF\xBF\xBF", "the text holds U+FFFF at character 1, which XML cannot carry"},
      {"ab\xC3", "the text is not valid UTF-8 at byte 3"},
      {"\xC0\x80", "the text is not valid UTF-8 at byte 1"},
      {"\xED\xA0\x80", "the text is not valid UTF-8 at byte 1"},
      {"\xF4\x90\x80\x80", "the text is not valid UTF-8 at byte 1"},
  };
  for (const Case& c : cases) {
    for (auto append : {append_inline_string, append_xml_text, append_xml_attribute}) {
      // The buffer starts with content, so a refusal that emptied it would show up as well as one
      // that left half a text.
      std::string out = "kept";
      auto r = append(out, c.text);
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().kind, WriteError::Kind::InvalidText);
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(out, "kept") << "a refusal leaves the buffer as it was";
    }
  }
}

TEST(XmlTextTest, ACellHoldsAtMost32767Utf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string pairs;
  // 16383 emoji are 32766 UTF-16 units, so one "a" more lands on the limit and one emoji more
  // gives 32768. Counting bytes would refuse the first, and counting code points would accept the
  // second.
  for (int i = 0; i < 16383; ++i) pairs += emoji;
  std::string out;
  EXPECT_TRUE(append_inline_string(out, std::string(32767, 'a')));
  EXPECT_TRUE(append_inline_string(out, pairs + "a"));
  auto longer = append_inline_string(out, std::string(32768, 'a'));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "the text holds 32768 UTF-16 units; a cell holds at most 32767");
  EXPECT_FALSE(append_inline_string(out, pairs + emoji));
  EXPECT_TRUE(append_xml_text(out, std::string(40000, 'a'))) << "only cell texts have the limit";
}

TEST(XmlTextTest, AttributeValuesEscapeQuotesAndWhiteSpace) {
  std::string out;
  // Tab, line feed and carriage return become references here because an XML parser turns literal
  // ones in an attribute value into spaces.
  ASSERT_TRUE(append_xml_attribute(out, "a\"b\tc\nd\re&<>'"));
  EXPECT_EQ(out, "a&quot;b&#9;c&#10;d&#13;e&amp;&lt;&gt;'");
}

TEST(XmlTextTest, CellTextsReadBackExactlyWithTheProgramsReader) {
  // "007.10" and "=SUM(A1)" look like a number and a formula and must still come back as text. The
  // lone carriage return would come back as a line feed if it were written literally.
  const std::string texts[] = {"_x0041_",  "_x005F_x0041_", "__x0041__x0042_", "a\r\nb\rc\n", "  both  ",
                               "<&>\"'",   "007.10",        "=SUM(A1)",        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
                               "\xF0\x9F\x98\x80_x0041_"};
  std::string sheet(kXmlDeclaration);
  sheet += "<worksheet xmlns=\"" + std::string(xlsx::kMainNamespace) + "\"><sheetData><row r=\"1\">";
  int column = 0;
  // The ten texts take the cells A1 to J1, and the check below counts the columns again in the
  // same order. One letter per column is enough up to 26 texts.
  for (const auto& t : texts) {
    sheet += "<c r=\"" + std::string(1, static_cast<char>('A' + column++)) + "1\" t=\"inlineStr\">";
    sheet += inline_xml(t);
    sheet += "</c>";
  }
  sheet += "</row></sheetData></worksheet>";
  auto part = testing::read_own_part(sheet);
  ASSERT_TRUE(part.ok) << part.error;
  column = 0;
  for (const auto& t : texts) {
    const std::string ref = std::string(1, static_cast<char>('A' + column++)) + "1";
    EXPECT_EQ(part.cells[ref].text, t) << ref;
  }
}

}  // namespace
}  // namespace tovren::xlsx_export
