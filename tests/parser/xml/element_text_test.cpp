// Element text of shared-strings items: runs, skipped subtrees, line ends,
// the _xHHHH_ escapes, the UTF-16 limit and the charges handed over; and the
// subtree skips. Attribute lookup and booleans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/xml/element_text.h"
#include "parser/xml/xml_attribute_lookup.h"
#include "xml_test_support.h"

namespace tovren::xml {
namespace {

// Leaves the sst element open: the tests append its body and the closing tag themselves.
constexpr std::string_view kOpen = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

// `ok` tells which fields count: text and charged are set on success, error on failure, and the
// others keep their defaults. used_after is set either way.
struct TextOutcome {
  bool ok = false;
  std::string text;
  std::uint64_t charged = 0;
  XlsxError error;
  std::uint64_t used_after = 0;
};

// Reads the text of the first `si` of `items` (the body of an sst element).
TextOutcome read_item(std::string_view items, std::uint64_t limit = 32767, std::size_t chunk = SIZE_MAX) {
  // The source gets a span, which doesn't own its bytes, so `doc` has to be a named string that
  // lives until the reader is finished.
  const std::string doc = std::string(kOpen) + std::string(items) + "</sst>";
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  MemoryByteSource src(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()),
                       chunk);
  TextOutcome out;
  auto reader = open_xml_part(src, "xl/sharedStrings.xml", budget);
  EXPECT_TRUE(reader.has_value());
  // Two events are taken first, the start of sst and the start of the first si, because
  // read_element_text() is called with the reader just past the start tag. An item written as
  // `<si/>` would come as Empty and fail the check on the kind.
  auto root = next_xml_event(*reader, budget);
  EXPECT_TRUE(root.has_value());
  auto si = next_xml_event(*reader, budget);
  EXPECT_TRUE(si.has_value() && si->kind == XmlEventKind::Start);
  auto t = read_element_text(*reader, limit, XlsxLocation::at_part("xl/sharedStrings.xml"), budget);
  if (t) {
    out.ok = true;
    // Copied into a string of its own, so that the outcome doesn't depend on the text handed to
    // release_text() two lines on.
    out.text = std::string(t->view());
    out.charged = t->charged_bytes;
    release_text(t->text, t->charged_bytes, budget);
  } else {
    out.error = t.error();
  }
  // The reader is released on both paths, and the budget is looked at only afterwards. On a
  // failure nothing else is released here, so read_element_text() must have given back its own
  // charges for used_after to be 0.
  release_xml_reader(*reader, budget);
  out.used_after = budget.used;
  return out;
}

struct TextCase {
  std::string items;
  std::string text;    // when reason is empty
  std::string reason;  // expected failure reason
};

TEST(ElementText, Table) {
  // A raw CR or CR LF becomes one LF, even when the CR ends the text before a CDATA section, while
  // `&#13;` stays a CR. Escapes are decoded after references: `_x&#48;041_` turns into `_x0041_`
  // and then "A". In `_x__x0041_` the first `_x_` is no escape and stays, giving "_x_A". D83D and
  // DE00 join into U+1F600; either half alone is refused. Text under rPh is dropped.
  const std::vector<TextCase> cases = {
      {"<si><t>abc</t></si>", "abc", ""},
      {"<si><r><rPr><b/></rPr><t>ab</t></r><r><t>c</t></r><rPh><t>x</t></rPh><phoneticPr/></si>", "abc", ""},
      {"<si><t/></si>", "", ""},
      {"<si></si>", "", ""},
      {"<si>\n  <t>a</t>\n</si>", "a", ""},
      {"<si>x<t>a</t></si>", "", "unexpected_text"},
      {"<si><t>a\r\nb</t></si>", "a\nb", ""},
      {"<si><t>a\rb</t></si>", "a\nb", ""},
      {"<si><t>a&#13;b</t></si>", "a\rb", ""},
      {"<si><t>a\r</t></si>", "a\n", ""},
      {"<si><t>a\r<![CDATA[b]]></t></si>", "a\nb", ""},
      {"<si><t>_x0041_</t></si>", "A", ""},
      {"<si><t>_X0041_</t></si>", "_X0041_", ""},
      {"<si><t>_x00G1_</t></si>", "_x00G1_", ""},
      {"<si><t>_x__x0041_</t></si>", "_x_A", ""},
      {"<si><t>_x&#48;041_</t></si>", "A", ""},
      {"<si><t>_xD83D__xDE00_</t></si>", "\xF0\x9F\x98\x80", ""},
      {"<si><t>_xD83D_</t></si>", "", "unpaired_surrogate_escape"},
      {"<si><t>_xDE00_</t></si>", "", "unpaired_surrogate_escape"},
      {"<si><t>_xD83D_a</t></si>", "", "unpaired_surrogate_escape"},
      {"<si><t>_x0000_</t></si>", std::string("\0", 1), ""},
      {"<si><t>_x00</t></si>", "_x00", ""},
      {"<si><t>a\fb</t></si>", "", "malformed_xml"},  // the event reader refuses the form feed first
      {"<si><t>a<b/></t></si>", "", "unexpected_element"},
      {"<si><u/></si>", "", "unexpected_element"},
      {"<si><r><u/></r></si>", "", "unexpected_element"},
      {"<si><r>z</r></si>", "", "unexpected_text"},
      {"<si><t>a</t><t>b</t><r><t>c</t></r></si>", "abc", ""},
  };
  for (const auto& c : cases) {
    // Each case runs twice, with the input whole and one byte at a time, so that line ends,
    // references, escapes and tags get split across reads. The outcome must be the same.
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      auto got = read_item(c.items, 32767, chunk);
      if (c.reason.empty()) {
        ASSERT_TRUE(got.ok) << c.items << " failed with " << got.error.detail.reason;
        EXPECT_EQ(got.text, c.text) << c.items;
        // Empty text must cost nothing. The `_x0000_` row doesn't come here: its expected text is
        // one NUL byte, built with an explicit length because a plain literal would end at the
        // NUL.
        if (c.text.empty()) {
          EXPECT_EQ(got.charged, 0u) << c.items;
        }
      } else {
        ASSERT_FALSE(got.ok) << c.items;
        // For this row only the finding code is compared, since the error carries a more exact
        // reason than "malformed_xml"; the next test pins that reason.
        if (c.reason == "malformed_xml") {
          EXPECT_EQ(got.error.code, FindingCode::MalformedFile) << c.items;
        } else {
          EXPECT_TRUE(got.error.is_reason(c.reason)) << c.items << " gave " << got.error.detail.reason;
        }
      }
      EXPECT_EQ(got.used_after, 0u) << c.items;
    }
  }
}

TEST(ElementText, FormFeedIsRefusedAsACharacter) {
  auto got = read_item("<si><t>a\fb</t></si>");
  ASSERT_FALSE(got.ok);
  EXPECT_TRUE(got.error.is_reason("invalid_xml_char"));
}

// The limit is inclusive: 32767 units pass and 32768 are refused.
TEST(ElementText, Utf16Limit) {
  auto exact = read_item("<si><t>" + std::string(32767, 'a') + "</t></si>");
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.text.size(), 32767u);
  // A UTF-16 unit needs at most three bytes of UTF-8 (a four-byte character counts as two units),
  // so 3 * 32767 = 98301 bytes bounds the charge for any text within the limit.
  EXPECT_LE(exact.charged, 3u * 32767u);
  auto over = read_item("<si><t>" + std::string(32768, 'a') + "</t></si>");
  ASSERT_FALSE(over.ok);
  EXPECT_TRUE(over.error.is_limit(32767, LimitKind::ValueUtf16Units));
  EXPECT_EQ(over.used_after, 0u);
  // Each run is below the limit, but 20000 + 20000 = 40000 is above it: the count goes on across
  // the t elements of an item and doesn't start again at each one.
  const std::string run20k = "<t>" + std::string(20000, 'b') + "</t>";
  auto two = read_item("<si>" + run20k + run20k + "</si>");
  ASSERT_FALSE(two.ok);
  EXPECT_TRUE(two.error.is_limit(32767, LimitKind::ValueUtf16Units));
  // Units are counted after decoding: the 14 characters of the two escapes become one character of
  // two units, which exceeds a limit of 1.
  auto astral = read_item("<si><t>_xD83D__xDE00_</t></si>", 1);
  ASSERT_FALSE(astral.ok);  // one character, two units
  EXPECT_TRUE(astral.error.is_limit(1, LimitKind::ValueUtf16Units));
}

// An item charged without its buffer is charged as the item built in one
// step: the same charge handed over, the same use and peak, and the same
// refusal, whatever room the budget has (the growth requests follow it).
TEST(ElementText, ItemChargesWithoutTheBuffer) {
  std::string mixed;
  // One hundred characters each of four, two and one bytes: 700 bytes, but 400 UTF-16 units, so
  // byte and unit counts can't be mixed up unnoticed.
  for (int i = 0; i < 300; ++i) mixed += i % 3 == 0 ? "\xF0\x9F\x98\x80" : (i % 3 == 1 ? "\xD8\xA8" : "a");
  const std::vector<std::string> texts = {"a", "abcde", std::string(257, 'x'), "\xD8\xA8\xD8\xA8\xD8\xA8", mixed,
                                          "\xE2\x82\xAC" + std::string(63, 'y')};
  const XlsxLocation at = XlsxLocation::at_part("xl/sharedStrings.xml");
  for (const auto& text : texts) {
    // The room runs from plenty down to less than the text itself. For the 257-byte text it is
    // 1048576, 5000, 594 and 128 bytes, so both the accepted and the refused path can be compared.
    for (const std::uint64_t room : {std::uint64_t{1} << 20, std::uint64_t{5000}, std::uint64_t{2 * text.size() + 80},
                                     std::uint64_t{text.size() / 2}}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, room " + std::to_string(room));
      MemoryBudget built(100'000 + room);
      // Both budgets start with the same 100000 bytes in use, which leaves exactly `room` free.
      // The copy has to be taken after this line, or the two would start apart.
      built.used = built.peak = 100'000;
      MemoryBudget charged = built;
      auto item = plain_item_text(text, 3, 32767, at, built);
      auto charge = charge_plain_item_text(text, 3, 32767, at, charged);
      ASSERT_EQ(item.has_value(), charge.has_value());
      if (item) {
        EXPECT_EQ(item->view(), text);
        EXPECT_EQ(*charge, item->charged_bytes);
      } else {
        EXPECT_EQ(xlsx_error_debug(charge.error()), xlsx_error_debug(item.error()));
      }
      // Nothing has been released at this point, so `used` still holds the item's charge on both
      // sides. Equal peaks mean that the bufferless way also passes through the same highest use
      // on its way there.
      EXPECT_EQ(charged.used, built.used);
      EXPECT_EQ(charged.peak, built.peak);
      EXPECT_EQ(charged.poisoned, built.poisoned);
    }
  }
}

// skip_element() is called after the start of extLst has been read and must go on to its matching
// end tag, through ext, x and y. Had it stopped at an inner end tag, the next event would not be
// the empty si.
TEST(ElementText, SkipElementPassesOverASubtree) {
  const std::string doc = std::string(kOpen) + "<extLst><ext a=\"1\"><x>t<y/></x></ext></extLst><si/></sst>";
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  MemoryByteSource src(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  auto reader = open_xml_part(src, "xl/sharedStrings.xml", budget);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(next_xml_event(*reader, budget).has_value());
  auto ext = next_xml_event(*reader, budget);
  ASSERT_TRUE(ext.has_value());
  ASSERT_TRUE(skip_element(*reader, XlsxLocation::at_part("p"), budget).has_value());
  auto si = next_xml_event(*reader, budget);
  ASSERT_TRUE(si.has_value());
  EXPECT_EQ(si->kind, XmlEventKind::Empty);
  EXPECT_EQ(si->local_name, "si");
  release_xml_reader(*reader, budget);
  EXPECT_EQ(budget.used, 0u);
}

TEST(AttributeLookup, FindAndBoolean) {
  const std::string doc = "<a xmlns:p=\"urn:p\" p:zeroHeight=\"1\" hidden=\"true\" empty=\"\"/>";
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  MemoryByteSource src(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  auto reader = open_xml_part(src, "p", budget);
  ASSERT_TRUE(reader.has_value());
  auto ev = next_xml_event(*reader, budget);
  ASSERT_TRUE(ev.has_value());
  // The attribute is there only as p:zeroHeight, and a lookup by the bare name must not match a
  // prefixed one. The line after shows that an absent attribute reads as false.
  EXPECT_FALSE(find_attribute(*ev, "zeroHeight").has_value());
  EXPECT_EQ(parse_xml_boolean(find_attribute(*ev, "zeroHeight"), XlsxLocation::at_part("p")), false);
  EXPECT_EQ(parse_xml_boolean(find_attribute(*ev, "hidden"), XlsxLocation::at_part("p")), true);
  // Present but empty is not the same as absent: it is refused instead of reading as false.
  auto bad = parse_xml_boolean(find_attribute(*ev, "empty"), XlsxLocation::at_part("p"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_reason("bad_boolean"));
  // The match is exact: no other case, no surrounding space, no other number.
  for (const char* v : {"True", " 1", "yes", "2"})
    EXPECT_FALSE(parse_xml_boolean(std::string_view(v), XlsxLocation::none()).has_value()) << v;
  EXPECT_EQ(parse_xml_boolean(std::string_view("0"), XlsxLocation::none()), false);
  EXPECT_EQ(parse_xml_boolean(std::string_view("false"), XlsxLocation::none()), false);
  release_xml_reader(*reader, budget);
}

}  // namespace
}  // namespace tovren::xml
