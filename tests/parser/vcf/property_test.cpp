// Property lines: names, parameters, decoding rules and their defects, the N
// components, the value length limit, and the white-space collapsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/vcf/parameters.h"
#include "parser/vcf/property.h"
#include "parser/vcf/text.h"

namespace tovren::vcf {
namespace {

// Most tests go through parse(), which reads one line, checks what must hold for every result and
// flattens it into plain strings for comparison. A line without a usable name yields a
// PropertyDefect instead of a property, while other defects are listed beside a property that is
// still delivered. Failure values are left to limits, and the limit tests call parse_property_line
// directly because parse() treats a failure as a test error. A delivered property holds budget
// charges until it is released, so each test releases it before expecting zero use.
struct Parsed {
  bool malformed = false;
  std::string name_raw, recognized, parameters, raw_value;
  std::optional<std::string> decoded;
  std::optional<std::vector<std::string>> n;
  std::vector<DefectKind> defects;
};

Parsed parse(std::string_view line) {
  MemoryBudget budget(VcfLimits::kMemoryBudget);
  auto r = parse_property_line(line, 7, 3, budget);
  EXPECT_TRUE(r.has_value()) << line;
  Parsed out;
  if (!r) return out;
  if (auto* d = std::get_if<PropertyDefect>(&*r)) {
    out.malformed = true;
    // The defect has ordinal 0 rather than 3, since the line did not become a property.
    EXPECT_EQ(*d, (PropertyDefect{DefectKind::MalformedLine, 7, 0}));
  } else {
    ParsedProperty& pp = std::get<ParsedProperty>(*r);
    CardProperty& p = pp.property;
    EXPECT_EQ(p.ordinal, 3u);
    EXPECT_EQ(p.start_line, 7u);
    EXPECT_EQ(p.logical_line_raw.view(), line);
    // Only the property's own texts may still be charged; working memory must already have been
    // given back.
    EXPECT_EQ(budget.used, p.charged());
    out.name_raw = p.name_raw.view();
    out.recognized = p.recognized_name.view();
    out.parameters = p.parameters_raw.view();
    out.raw_value = p.raw_value.view();
    if (p.decoded_value) out.decoded = std::string(p.decoded_value->view());
    if (p.n_components) {
      // Created before the loop so that a property with components differs from one that has none.
      out.n.emplace();
      for (const BudgetedText& c : *p.n_components) out.n->emplace_back(c.view());
    }
    for (const PropertyDefect& defect : pp.defects) {
      EXPECT_EQ(defect.line, 7u);
      EXPECT_EQ(defect.ordinal, 3u);
      out.defects.push_back(defect.kind);
    }
    p.release(budget);
  }
  EXPECT_EQ(budget.used, 0u);
  EXPECT_FALSE(budget.poisoned);
  return out;
}

using Defects = std::vector<DefectKind>;
using D = DefectKind;
// No decoded value at all, which is different from the empty string that "NOTE:" decodes to.
const std::optional<std::string> kNone;

// The group before the dot is dropped and the name put in upper case for recognition, while the
// raw name keeps both. An escaped ';' stays inside its parameter, backslash included. A group with
// nothing after its dot is as malformed as a missing name or colon.
TEST(VcfProperty, NamesAndParameters) {
  Parsed p = parse("item1.tel;TYPE=CELL;X-A=b\\;c:+972 50");
  EXPECT_EQ(p.name_raw, "item1.tel");
  EXPECT_EQ(p.recognized, "TEL");
  EXPECT_EQ(p.parameters, "TYPE=CELL;X-A=b\\;c");
  EXPECT_EQ(p.raw_value, "+972 50");
  EXPECT_EQ(p.decoded, "+972 50");

  p = parse("NOTE:");
  EXPECT_EQ(p.decoded, "");
  EXPECT_EQ(p.parameters, "");

  p = parse("X-ÄB;V=ü:ok");  // the name keeps non-ASCII characters unchanged
  EXPECT_EQ(p.recognized, "X-ÄB");

  for (std::string_view line : {"no colon here", ":value", "group.:value", ";A=B:value"})
    EXPECT_TRUE(parse(line).malformed) << line;
}

// A defect does not always cost the value: with an unknown charset plain "Ann" survives, but a
// non-ASCII byte does not. The ASCII test looks at the decoded bytes, so =C3=A9 needs a charset
// although the line itself is pure ASCII. Repeating the same charset in another case is no
// conflict. BASE64 text is passed through undecoded for PHOTO and refused for TEL.
TEST(VcfProperty, Decoding) {
  struct Case {
    std::string_view line;
    std::optional<std::string> decoded;
    // Compared as a whole list, so one cause must not be reported twice: windows-1256 with =C7
    // gives the charset defect alone.
    Defects defects;
  } cases[] = {
      {"FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=A3=D8=AD=D9=85=D8=AF =D8=B9=D9=84=D9=8A",
       "أحمد علي", {}},
      {"FN;CHARSET=utf-8;QUOTED-PRINTABLE:Ann=20Lee", "Ann Lee", {}},
      {"FN;QUOTED-PRINTABLE:A=4", kNone, {D::BadQuotedPrintable}},
      {"FN;QUOTED-PRINTABLE:A=", kNone, {D::BadQuotedPrintable}},
      {"FN;QUOTED-PRINTABLE:A=G1", kNone, {D::BadQuotedPrintable}},
      {"FN;QUOTED-PRINTABLE:=C3=A9", kNone, {D::NonAsciiWithoutCharset}},
      {"FN;CHARSET=UTF-8;QUOTED-PRINTABLE:=FF", kNone, {D::DecodedNotUtf8}},
      {"FN:Zoë", kNone, {D::NonAsciiWithoutCharset}},
      {"FN;CHARSET=UTF-8:Zoë", "Zoë", {}},
      {"FN;CHARSET=UTF8:Ann", "Ann", {D::UnsupportedCharset}},
      {"FN;CHARSET=windows-1256;QUOTED-PRINTABLE:=C7", kNone, {D::UnsupportedCharset}},
      {"FN;CHARSET=UTF-8;CHARSET=ISO-8859-1:Ann", "Ann", {D::ConflictingCharset}},
      {"FN;CHARSET=UTF-8;CHARSET=utf-8:Ann", "Ann", {}},
      {"FN;ENCODING=8BIT;CHARSET=UTF-8:Zoë", "Zoë", {}},
      {"FN;7BIT;QUOTED-PRINTABLE:Ann", kNone, {D::ConflictingEncoding}},
      {"PHOTO;ENCODING=BASE64:AAAA", "AAAA", {}},
      {"TEL;ENCODING=BASE64:AAAA", kNone, {D::UnsupportedValueEncoding}},
      {"X-FOO;ENCODING=x-weird:é", kNone, {D::NonAsciiWithoutCharset}},
      {"NOTE:ab\\;c", "ab\\;c", {}},
      {"NOTE;ENCODING=QUOTED\\;PRINTABLE:x", "x", {}},
  };
  for (const Case& k : cases) {
    Parsed p = parse(k.line);
    EXPECT_EQ(p.decoded, k.decoded) << k.line;
    EXPECT_EQ(p.defects, k.defects) << k.line;
  }
}

// A name that can be split has exactly five components, padded with empty ones. Splitting comes
// before decoding, so =3B becomes a ';' inside its component. An escaped ';' does not split
// either, and it loses its backslash here although the decoded value of a property keeps it.
TEST(VcfProperty, NameComponents) {
  struct Case {
    std::string_view line;
    std::optional<std::vector<std::string>> n;
    Defects defects;
  } cases[] = {
      {"N:Doe;John;;Dr.;Jr.", std::vector<std::string>{"Doe", "John", "", "Dr.", "Jr."}, {}},
      {"N:Doe", std::vector<std::string>{"Doe", "", "", "", ""}, {}},
      {"N:", std::vector<std::string>{"", "", "", "", ""}, {}},
      {"N:Doe\\;Jr;John", std::vector<std::string>{"Doe;Jr", "John", "", "", ""}, {}},
      {"N:a;b;c;d;e;f", std::nullopt, {D::TooManyNameComponents}},
      // An encoded ';' does not split a component.
      {"N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B9=D9=84=D9=8A=3B;=D8=A3",
       std::vector<std::string>{"علي;", "أ", "", "", ""}, {}},
      {"N;CHARSET=ISO-8859-6:Doe;Ann", std::vector<std::string>{"Doe", "Ann", "", "", ""},
       {D::UnsupportedCharset}},
      {"N:Zoë;Ann", std::nullopt, {D::NonAsciiWithoutCharset}},
      {"n;ENCODING=BASE64:AAAA", std::nullopt, {D::UnsupportedValueEncoding}},
  };
  for (const Case& k : cases) {
    Parsed p = parse(k.line);
    EXPECT_EQ(p.n, k.n) << k.line;
    EXPECT_EQ(p.defects, k.defects) << k.line;
  }
  EXPECT_EQ(parse("N:a;b;c;d;e;f").decoded, "a;b;c;d;e;f");  // the value itself stays
}

// The limit counts UTF-16 units, not bytes: 16,383 times 2 plus 1 is 32,767, though the value has
// 65,533 bytes. Exceeding it fails the whole call instead of adding a defect.
TEST(VcfProperty, ValueLengthLimit) {
  MemoryBudget budget(VcfLimits::kMemoryBudget);
  // 32,767 units: 16,383 four-byte characters (two units each) and one more.
  std::string ok = "NOTE;CHARSET=UTF-8:";
  for (int i = 0; i < 16'383; ++i) ok += "\xF0\x9F\x98\x80";
  ok += "a";
  auto r = parse_property_line(ok, 1, 1, budget);
  ASSERT_TRUE(r.has_value());
  std::get<ParsedProperty>(*r).property.release(budget);
  EXPECT_EQ(budget.used, 0u);

  for (std::string line : {ok + "b", "N:" + std::string(32'768, 'x') + ";a"}) {
    auto e = parse_property_line(line, 4, 1, budget);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().limit_kind, VcfLimitKind::ValueUtf16Units);
    EXPECT_EQ(e.error().limit, 32'767u);
    EXPECT_EQ(e.error().location, VcfLocation::at_line(4));
    // After a failure there is no property to release, so the parser itself must have returned its
    // charges.
    EXPECT_EQ(budget.used, 0u);
  }
}

// The line has 343 bytes, so the limit runs from 0 to 1,369 in steps of 37. The refusal thus falls
// on different charges during the parse, and each exit has to undo what was charged before it.
TEST(VcfProperty, BudgetRefusalReturnsEveryCharge) {
  const std::string line = "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + std::string(300, 'a');
  bool refused_somewhere = false;
  for (std::uint64_t limit = 0; limit < 4 * line.size(); limit += 37) {
    MemoryBudget budget(limit);
    auto r = parse_property_line(line, 2, 1, budget);
    if (r) {
      std::get<ParsedProperty>(*r).property.release(budget);
    } else {
      refused_somewhere = true;
      EXPECT_EQ(r.error().limit_kind, VcfLimitKind::MemoryBudget);
      EXPECT_EQ(r.error().limit, limit);
      EXPECT_EQ(r.error().location, VcfLocation::at_line(2));
    }
    EXPECT_EQ(budget.used, 0u) << limit;
  }
  // Guards against a loop in which no budget was ever too small and the refusal branch never ran.
  EXPECT_TRUE(refused_somewhere);
}

// Each call moves the position forward and returns nothing once the text is used up. A trailing
// ';' yields a last empty segment, but an empty text yields none. Unescaping removes a backslash
// only before ';', so "\c" and a final backslash stay.
TEST(VcfParameters, SegmentsAndEncodingTest) {
  auto segments = [](std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto s = next_parameter_segment(text, pos)) out.emplace_back(*s);
    return out;
  };
  EXPECT_EQ(segments(""), std::vector<std::string>{});
  EXPECT_EQ(segments("A=1;B"), (std::vector<std::string>{"A=1", "B"}));
  EXPECT_EQ(segments("A\\;B;C;"), (std::vector<std::string>{"A\\;B", "C", ""}));
  EXPECT_EQ(unescape_semicolons("a\\;b\\c\\"), "a;b\\c\\");

  MemoryBudget budget(100);
  EXPECT_EQ(declares_quoted_printable("TYPE=HOME;encoding=quoted-printable", budget, 1), true);
  EXPECT_EQ(declares_quoted_printable("QUOTED-PRINTABLE", budget, 1), true);
  EXPECT_EQ(declares_quoted_printable("X=QUOTED-PRINTABLE", budget, 1), false);
  EXPECT_EQ(budget.used, 0u);
  // 51 bytes alone would fit into 100, so the refusal shows that more than the length of the text
  // is charged at once.
  auto refused = declares_quoted_printable(std::string(51, 'a'), budget, 9);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().location, VcfLocation::at_line(9));
}

// Runs that mix ASCII and Unicode white space shrink to one space, and white space at either end
// disappears.
TEST(VcfText, CollapseWhitespaceAndLengths) {
  EXPECT_EQ(collapse_whitespace("\tAnn  \xC2\xA0Lee"), "Ann Lee");
  EXPECT_EQ(collapse_whitespace(" \t\xE3\x80\x80 "), "");
  EXPECT_EQ(collapse_whitespace("  أحمد\xE2\x80\xAF علي  "), "أحمد علي");
  EXPECT_TRUE(is_blank("\xE2\x80\x80\x0B"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // ZERO WIDTH SPACE is not White_Space
  // One unit each for the letter a and the Arabic letter and two for the emoji, although the text
  // has seven bytes.
  EXPECT_EQ(utf16_length("a\xD8\xA3\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace tovren::vcf
