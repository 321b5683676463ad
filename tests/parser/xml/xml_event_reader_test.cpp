// The event reader's document rules as tables of documents with the exact
// outcome each must give; every document is also fed one byte per read, and
// through a 3-byte read size, which must not change the outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_test_support.h"

namespace tovren::xml {
namespace {

using testing::describe;
using testing::read_document;

// Pairs small XML documents with the one-line outcome the event reader must give, and runs each
// row through read_document at several read sizes. In a passing row S, M and E mark a start tag, a
// self-closing tag and an end tag, T, D and C mark text, CDATA and a reference, and Z marks the
// end; a failing row gives a code and a reason. The table runner also checks that no memory charge
// is left over. The last two tests drive the reader by hand to watch its charges while it is open
// and after its release.
struct EventCase {
  std::string doc;
  std::string want;  // "ok: <trace>" or "CODE reason"
};

// Every row runs three times against the same wanted string, so tokens, references and multi-byte
// characters must survive a cut between any two bytes. Rows are built from plain literals, which
// end at their first zero byte, so a document with zero bytes needs an explicit length.
void run_event_table(const std::vector<EventCase>& cases) {
  for (const auto& c : cases) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
      const auto got = read_document(c.doc, chunk);
      EXPECT_EQ(describe(got), c.want) << "document: " << c.doc << " (reads of " << chunk << ")";
      // This holds for failing rows as well: a document that stops with an error halfway must
      // leave no charge behind.
      EXPECT_EQ(got.used_after, 0u) << c.doc;
      EXPECT_FALSE(got.poisoned) << c.doc;
      // Only errors that carry a reason must point at the part; an error of another kind, such as
      // a limit, is not tested for its location here.
      if (!got.ok && got.error.detail.kind == XlsxDetail::Kind::Reason) {
        EXPECT_EQ(got.error.location, XlsxLocation::at_part(testing::kPart)) << c.doc;
      }
    }
  }
}

// Comments, processing instructions and white space outside the root give no event, and a
// self-closing tag gives one M with no E after it. In an attribute value a literal tab and a CR LF
// pair each become one space, while the tab written as &#9; stays a tab, so "a&#9;b\tc\r\nd" reads
// as a, tab, "b c d". A default namespace applies to element names but not to attributes without a
// prefix, and xmlns="" switches it off again for that element.
TEST(XmlEventReader, EventsOfWellFormedDocuments) {
  run_event_table({
      {"<a/>", "ok: Ma Z"},
      {"<a>hi</a>", "ok: Sa T(hi) E(a) Z"},
      {"\n<!-- c --><?pi x?>\r\n<a></a >\n<!-- after -->\n", "ok: Sa E(a) Z"},
      {"<a>x&amp;y&#65;&#x1F600;</a>", "ok: Sa T(x) C(38) T(y) C(65) C(128512) E(a) Z"},
      {"<a><![CDATA[<b>&amp;]]></a>", "ok: Sa D(<b>&amp;) E(a) Z"},
      {"<a x=\"1\" y='2'/>", "ok: Ma[x=1,y=2] Z"},
      {"<a x=\"a&#9;b\tc\r\nd\"/>", "ok: Ma[x=a\tb c d] Z"},
      {"<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:b p:x=\"1\" x=\"2\"/><c/></a>",
       "ok: S{urn:d}a M{urn:p}b[{urn:p}x=1,x=2] M{urn:d}c E(a) Z"},
      {"<p:a xmlns:p=\"urn:p\"><b xmlns=\"urn:q\"/><b/></p:a>", "ok: S{urn:p}a M{urn:q}b Mb E(a) Z"},
      {"<a xmlns=\"urn:d\"><b xmlns=\"\"/></a>", "ok: S{urn:d}a Mb E(a) Z"},
      {"<a xml:space=\"preserve\"/>", "ok: Ma[{http://www.w3.org/XML/1998/namespace}space=preserve] Z"},
      {"<a xmlns:p=\"urn:&amp;\" xmlns:q=\"urn:&#38;\" p:x=\"1\" q:y=\"2\"/>",
       "ok: Ma[{urn:&}x=1,{urn:&}y=2] Z"},
      {"<a>]]</a>", "ok: Sa T(]]) E(a) Z"},
      {"<a>\xD8\xA7\xF0\x9F\x98\x80</a>", "ok: Sa T(\xD8\xA7\xF0\x9F\x98\x80) E(a) Z"},
      {"<?xml-stylesheet href=\"x\"?><a/>", "ok: Ma Z"},
  });
}

// For a bare ampersand the semicolon decides the reason: "& b;" is taken as a reference to an
// unknown entity, while "a & b" meets the next tag without one and is malformed. A declaration is
// accepted only at the very start, so one after the root fails, and a DOCTYPE has its own reason
// both before the root and inside it.
TEST(XmlEventReader, RootAndTagStructure) {
  run_event_table({
      {"<a/><b/>", "MALFORMED_FILE malformed_xml"},
      {"<a></b>", "MALFORMED_FILE malformed_xml"},
      {"</a>", "MALFORMED_FILE malformed_xml"},
      {"<a><b></b>", "MALFORMED_FILE malformed_xml"},
      {"<a>", "MALFORMED_FILE malformed_xml"},
      {"", "MALFORMED_FILE malformed_xml"},
      {"   ", "MALFORMED_FILE malformed_xml"},
      {"x<a/>", "MALFORMED_FILE malformed_xml"},
      {"<a/>x", "MALFORMED_FILE malformed_xml"},
      {"<a/>&amp;", "MALFORMED_FILE malformed_xml"},
      {"<![CDATA[x]]><a/>", "MALFORMED_FILE malformed_xml"},
      {"<a/><?xml version=\"1.0\"?>", "MALFORMED_FILE malformed_xml"},
      {"<?xml?><a/>", "MALFORMED_FILE malformed_xml"},
      {"<a", "MALFORMED_FILE malformed_xml"},
      {"<a b=\"1\"", "MALFORMED_FILE malformed_xml"},
      {"<a b=1/>", "MALFORMED_FILE malformed_xml"},
      {"<a b/>", "MALFORMED_FILE malformed_xml"},
      {"<a b=\"1\"c=\"2\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a b=\"<\"/>", "MALFORMED_FILE malformed_xml"},
      {"< a/>", "MALFORMED_FILE malformed_xml"},
      {"<1a/>", "MALFORMED_FILE malformed_xml"},
      {"<a:b:c/>", "MALFORMED_FILE malformed_xml"},
      {"<a>x]]>y</a>", "MALFORMED_FILE malformed_xml"},
      {"<a><!-- never closed</a>", "MALFORMED_FILE malformed_xml"},
      {"<a><![CDATA[open</a>", "MALFORMED_FILE malformed_xml"},
      {"<a>&amp</a>", "MALFORMED_FILE malformed_xml"},
      {"<a>& b;</a>", "MALFORMED_FILE undefined_entity"},
      {"<a>a & b</a>", "MALFORMED_FILE malformed_xml"},
      {"<a></a b>", "MALFORMED_FILE malformed_xml"},
      {"<!DOCTYPE a><a/>", "MALFORMED_FILE doctype"},
      {"<a><!DOCTYPE a></a>", "MALFORMED_FILE doctype"},
  });
}

// Only the five predefined names resolve, and case counts: &AMP; is undefined, and &#X41; fails
// because the hex mark must be a small x. A numeric reference must also name a character that XML
// allows, which rules out zero, the surrogate D800 and FFFE. Attribute values give the same
// reasons as text.
TEST(XmlEventReader, EntitiesAndReferences) {
  run_event_table({
      {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "ok: Sa C(60) C(62) C(38) C(34) C(39) E(a) Z"},
      {"<a>&nbsp;</a>", "MALFORMED_FILE undefined_entity"},
      {"<a>&;</a>", "MALFORMED_FILE undefined_entity"},
      {"<a>&AMP;</a>", "MALFORMED_FILE undefined_entity"},
      {"<a>&#0;</a>", "MALFORMED_FILE invalid_char_ref"},
      {"<a>&#xD800;</a>", "MALFORMED_FILE invalid_char_ref"},
      {"<a>&#xFFFE;</a>", "MALFORMED_FILE invalid_char_ref"},
      {"<a>&#X41;</a>", "MALFORMED_FILE invalid_char_ref"},
      {"<a x=\"&nbsp;\"/>", "MALFORMED_FILE undefined_entity"},
      {"<a x=\"&#1;\"/>", "MALFORMED_FILE invalid_char_ref"},
      {"<a x=\"a&b\"/>", "MALFORMED_FILE malformed_xml"},
  });
}

// Broken UTF-8 takes precedence over a forbidden character: in "\x01\xFF" the control character
// comes first, yet the outcome is invalid_utf8, even with one byte per read. C0 80 is an overlong
// form and ED A0 80 an encoded surrogate, so both are bad UTF-8, whereas EF BF BE is well-formed
// UTF-8 for U+FFFE and fails only as a character.
TEST(XmlEventReader, CharactersAndUtf8) {
  run_event_table({
      {"<a>\x01</a>", "MALFORMED_FILE invalid_xml_char"},
      {"<a>\xEF\xBF\xBE</a>", "MALFORMED_FILE invalid_xml_char"},
      {"<a\x01/>", "MALFORMED_FILE invalid_xml_char"},
      {"<a b\x01=\"1\"/>", "MALFORMED_FILE invalid_xml_char"},
      {"<a b=\"\x01\"/>", "MALFORMED_FILE invalid_xml_char"},
      {"<a><![CDATA[\x0B]]></a>", "MALFORMED_FILE invalid_xml_char"},
      {"<a>\xFF</a>", "MALFORMED_FILE invalid_utf8"},
      {"<a>\xC0\x80</a>", "MALFORMED_FILE invalid_utf8"},
      {"<a>\x01\xFF</a>", "MALFORMED_FILE invalid_utf8"},
      {"<a\xFF/>", "MALFORMED_FILE invalid_utf8"},
      {"<a b=\"\xED\xA0\x80\"/>", "MALFORMED_FILE invalid_utf8"},
      {"\x01<a/>", "MALFORMED_FILE invalid_xml_char"},
      {"<a></a\x01>", "MALFORMED_FILE invalid_xml_char"},
  });
}

// Duplicates are judged by namespace URI and local name, after references in the URI are resolved:
// p:x and q:x clash when "urn:&amp;" and "urn:&#38;" both become "urn:&". A plain x and p:x stay
// distinct because x has no namespace. A prefix ends with the element that declares it, so p:c
// after the closed p:b is unbound.
TEST(XmlEventReader, AttributesAndNamespaces) {
  run_event_table({
      {"<a x=\"1\" x=\"2\"/>", "MALFORMED_FILE duplicate_attribute"},
      {"<a xmlns:p=\"urn:s\" xmlns:q=\"urn:s\" p:x=\"1\" q:x=\"2\"/>", "MALFORMED_FILE duplicate_attribute"},
      {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>", "MALFORMED_FILE duplicate_attribute"},
      {"<a xmlns:p=\"urn:&amp;\" xmlns:q=\"urn:&#38;\" p:x=\"1\" q:x=\"2\"/>",
       "MALFORMED_FILE duplicate_attribute"},
      {"<a xmlns:p=\"urn:s\" x=\"1\" p:x=\"2\"/>", "ok: Ma[x=1,{urn:s}x=2] Z"},
      {"<a p:x=\"1\"/>", "MALFORMED_FILE malformed_xml"},
      {"<p:a/>", "MALFORMED_FILE malformed_xml"},
      {"<a><p:b xmlns:p=\"urn:p\"/><p:c/></a>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:p=\"\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:xmlns=\"urn:x\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:xml=\"urn:x\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:1=\"urn:x\"/>", "MALFORMED_FILE malformed_xml"},
      {"<a xmlns:p=\"&bad;\"/>", "MALFORMED_FILE undefined_entity"},
      {"<a x=\"1\"/>", "ok: Ma[x=1] Z"},
  });
}

// The tag is left open in doc so that each check can add its own ending. x0 to x24 are distinct
// and must pass together; the repeated x7 has seventeen other attributes between its two uses, so
// comparing neighbours in document order would miss it. p:y and q:y match only once both prefixes
// are resolved to "urn:s".
TEST(XmlEventReader, ManyAttributesUseTheSortedCheck) {
  std::string doc = "<a xmlns:p=\"urn:s\" xmlns:q=\"urn:s\"";
  for (int i = 0; i < 25; ++i) doc += " x" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  const std::string ok_doc = doc + "/>";
  EXPECT_TRUE(read_document(ok_doc).ok);
  EXPECT_EQ(describe(read_document(doc + " x7=\"again\"/>")), "MALFORMED_FILE duplicate_attribute");
  EXPECT_EQ(describe(read_document(doc + " p:y=\"1\" q:y=\"2\"/>")), "MALFORMED_FILE duplicate_attribute");
}

// Releases the reader after its first event, with elements still open, which is how a caller drops
// a part early.
TEST(XmlEventReader, ReleasedReaderAnswersEofWithoutReading) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  const std::string doc = "<a><b/></a>";
  MemoryByteSource source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), 1);
  auto reader = open_xml_part(source, testing::kPart, budget);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(next_xml_event(*reader, budget).has_value());
  // Taken before the release, so the comparison at the end shows that the later Eof came without
  // another read of the source.
  const std::size_t position = source.position();
  release_xml_reader(*reader, budget);
  EXPECT_EQ(budget.used, 0u);
  release_xml_reader(*reader, budget);  // a second release gives back nothing
  EXPECT_EQ(budget.used, 0u);
  EXPECT_FALSE(budget.poisoned);
  // Asking a released reader for an event is allowed: it answers with Eof as a normal result, not
  // with an error.
  auto ev = next_xml_event(*reader, budget);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->kind, XmlEventKind::Eof);
  EXPECT_EQ(source.position(), position);
}

TEST(XmlEventReader, ChargesWhileOpenAndAllReturnedAtTheEnd) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  const std::string doc = "<root><child a=\"1\">text</child></root>";
  MemoryByteSource source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  auto reader = open_xml_part(source, testing::kPart, budget);
  ASSERT_TRUE(reader.has_value());
  // Opening alone charges a fixed 512 bytes plus the length of the part name, before any event is
  // read.
  EXPECT_EQ(budget.used, 512 + testing::kPart.size());
  for (;;) {
    auto ev = next_xml_event(*reader, budget);
    ASSERT_TRUE(ev.has_value());
    // The budget serves this reader alone, so its use must equal the reader's own count after each
    // event. The check stands before the break so that it covers Eof too, where both are zero.
    EXPECT_EQ(budget.used, reader->charged_bytes());
    if (ev->kind == XmlEventKind::Eof) break;
  }
  // No release call is made here: reaching Eof makes the reader give back its charges itself. The
  // peak keeps its highest value when the use drops.
  EXPECT_TRUE(reader->released());
  EXPECT_EQ(budget.used, 0u);
  EXPECT_GT(budget.peak, 512u);
}

}  // namespace
}  // namespace tovren::xml
