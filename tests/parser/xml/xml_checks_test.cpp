// Character references, attribute-value normalisation, the declaration
// grammar, encoding detection and the character tests, as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_checks.h"
#include "parser/xml/xml_encoding.h"

namespace tovren::xml {
namespace {

// The argument is what stands between "&#" and ";". A lower-case x marks hexadecimal, leading
// zeros don't matter, and 65 and x41 name the same character.
TEST(CharRef, AcceptedAndRefused) {
  for (const char* ok : {"65", "x41", "x0000041", "0000065"}) EXPECT_EQ(char_ref_value(ok), 0x41u) << ok;
  EXPECT_EQ(char_ref_value("9"), 9u);
  EXPECT_EQ(char_ref_value("xA"), 10u);
  EXPECT_EQ(char_ref_value("13"), 13u);
  EXPECT_EQ(char_ref_value("x1F600"), 0x1F600u);
  // Well-formed numbers are refused too when they name no XML character: 0, the surrogate D800,
  // the noncharacter FFFE and 110000, one past the last code point. 4294967296 and x100000000 are
  // both 2^32, which doesn't fit 32 bits, so long digit strings must not wrap round into an
  // accepted value.
  for (const char* bad : {"X41", "x", "", "0", "xD800", "xFFFE", "x110000", "4294967296", "-1", " 65",
                          "x100000000", "65 ", "1a"}) {
    EXPECT_FALSE(char_ref_value(bad).has_value()) << bad;
  }
}

struct NormCase {
  std::string raw;
  std::string want;       // when reason is null
  const char* reason;     // expected refusal
};

TEST(AttributeValue, Normalisation) {
  // A raw tab or line end becomes a space, with CR LF counting as one and CR CR as two, while the
  // same characters written as references are kept. References are resolved once: `&amp;amp;` ends
  // as `&amp;`, not as a bare ampersand. An ampersand with no semicolon after it is malformed_xml;
  // with one, an unknown name is undefined_entity, and names are case-sensitive.
  const std::vector<NormCase> cases = {
      {"a\tb\r\nc", "a b c", nullptr},
      {"x\ry", "x y", nullptr},
      {"x\r\ry", "x  y", nullptr},
      {"x\n\ny", "x  y", nullptr},
      {"&lt;a&gt;", "<a>", nullptr},
      {"&amp;amp;", "&amp;", nullptr},
      {"&#9;&#xA;&#13;", "\t\n\r", nullptr},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", nullptr},
      {"&quot;&apos;", "\"'", nullptr},
      {"a&b", "", "malformed_xml"},
      {"a&", "", "malformed_xml"},
      {"&;", "", "undefined_entity"},
      {"&AMP;", "", "undefined_entity"},
      {"&nbsp;", "", "undefined_entity"},
      {"&amp x;", "", "undefined_entity"},
      {"&#0;", "", "invalid_char_ref"},
      {"&#xD800;", "", "invalid_char_ref"},
      {"\x01", "", "invalid_xml_char"},
      {"\x0B", "", "invalid_xml_char"},
      {"\xEF\xBF\xBE", "", "invalid_xml_char"},  // U+FFFE
      {"\xEF\xBF\xBF", "", "invalid_xml_char"},  // U+FFFF
  };
  for (const auto& c : cases) {
    // The output gets exactly the size of the raw text, so the function relies on a value never
    // growing: `&lt;` shrinks from four bytes to one, and even `&#x1F600;` needs nine bytes for a
    // result of four.
    std::string out(c.raw.size(), '\0');
    std::size_t written = 0;
    const char* reason = normalize_attribute_value_into(c.raw, out.data(), written);
    if (c.reason == nullptr) {
      ASSERT_EQ(reason, nullptr) << c.raw << " gave " << reason;
      // Only the first `written` bytes are the value; the rest of the buffer still holds the NULs
      // it was filled with.
      EXPECT_EQ(out.substr(0, written), c.want) << c.raw;
    } else {
      ASSERT_NE(reason, nullptr) << c.raw;
      EXPECT_STREQ(reason, c.reason) << c.raw;
    }
  }
}

struct DeclCase {
  std::string text;
  const char* reason;          // null: accepted
  const char* encoding;        // the declared name when accepted, or null
};

TEST(XmlDeclaration, Grammar) {
  // The version comes first and is required, as "1." and at least one digit, so 1.10 passes while
  // "1." and 2.0 don't. Encoding and standalone may follow, each after white space. Quotes may be
  // single or double but must match, an encoding name can't start with a digit, and standalone is
  // yes or no in lower case.
  const std::vector<DeclCase> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", nullptr, "UTF-8"},
      {"<?xml version=\"1.0\" standalone=\"no\"?>", nullptr, nullptr},
      {"<?xml version=\"1.10\"?>", nullptr, nullptr},
      {"<?xml version='1.0' encoding='utf-16'?>", nullptr, "utf-16"},
      {"<?xml\tversion = \"1.0\"\n?>", nullptr, nullptr},
      {"<?xml version=\"2.0\"?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.\"?>", "malformed_xml", nullptr},
      {"<?xml encoding=\"UTF-8\" version=\"1.0\"?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0\" standalone=\"YES\"?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"standalone=\"yes\"?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0\" encoding=\"8bit\"?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0\" encoding=\"UTF-8'?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0\" junk?>", "malformed_xml", nullptr},
      {"<?xml version=\"1.0?>", "malformed_xml", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_xml_declaration(c.text);
    if (c.reason == nullptr) {
      ASSERT_EQ(r.reason, nullptr) << c.text;
      ASSERT_TRUE(r.value.has_value());
      // There are two layers of optional: the outer one says that the declaration parsed, the
      // inner one whether it named an encoding. The name comes back as written, case included.
      if (c.encoding == nullptr) {
        EXPECT_FALSE(r.value->has_value()) << c.text;
      } else {
        EXPECT_EQ(r.value->value_or(""), c.encoding) << c.text;
      }
    } else {
      EXPECT_STREQ(r.reason, c.reason) << c.text;
    }
  }
}

TEST(XmlEncoding, Detection) {
  struct Case {
    std::vector<std::uint8_t> head;
    const char* reason;
    XmlEncoding encoding;
    bool bom;
    int skip;
  };
  // Longer patterns have to win over shorter ones: FF FE 00 00 is refused, while FF FE followed by
  // a single 00 is UTF-16LE with a mark. The UTF-8 mark is skipped (3 bytes) but leaves
  // byte_order_mark false. Without a mark, UTF-16 is recognised by "<?" only, so 3C 00 61 00 falls
  // back to UTF-8, as do heads too short to tell.
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0xFE, 0xFF}, "unsupported_encoding", XmlEncoding::Utf8, false, 0},
      {{0xFF, 0xFE, 0x00, 0x00}, "unsupported_encoding", XmlEncoding::Utf8, false, 0},
      {{0x00, 0x00, 0x00, 0x3C}, "unsupported_encoding", XmlEncoding::Utf8, false, 0},
      {{0x3C, 0x00, 0x00, 0x00}, "unsupported_encoding", XmlEncoding::Utf8, false, 0},
      {{0x4C, 0x6F, 0xA7, 0x94}, "unsupported_encoding", XmlEncoding::Utf8, false, 0},
      {{0xEF, 0xBB, 0xBF}, nullptr, XmlEncoding::Utf8, false, 3},
      {{0xEF, 0xBB}, nullptr, XmlEncoding::Utf8, false, 0},
      {{0xFE, 0xFF}, nullptr, XmlEncoding::Utf16Be, true, 2},
      {{0xFF, 0xFE, 0x00}, nullptr, XmlEncoding::Utf16Le, true, 2},
      {{0x00, 0x3C, 0x00, 0x3F}, nullptr, XmlEncoding::Utf16Be, false, 0},
      {{0x3C, 0x00, 0x3F, 0x00}, nullptr, XmlEncoding::Utf16Le, false, 0},
      {{0x3C, 0x00, 0x61, 0x00}, nullptr, XmlEncoding::Utf8, false, 0},
      {{0x3C}, nullptr, XmlEncoding::Utf8, false, 0},
  };
  for (const auto& c : cases) {
    auto r = detect_xml_encoding(c.head);
    if (c.reason) {
      EXPECT_STREQ(r.reason, c.reason);
      // In the refused rows the encoding, mark and skip are only fillers and aren't compared.
      continue;
    }
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(r.value->encoding, c.encoding);
    EXPECT_EQ(r.value->byte_order_mark, c.bom);
    EXPECT_EQ(r.value->skip, c.skip);
  }
}

TEST(XmlEncoding, DeclaredAgainstDetected) {
  using E = XmlEncoding;
  struct Case {
    const char* declared;  // null: none declared
    E detected;
    bool bom;
    const char* reason;
  };
  // Names are compared without regard to case but otherwise exactly, so UTF8 and utf_8 are
  // unsupported. A known name that contradicts the detected bytes is a mismatch instead; plain
  // utf-16 fits either byte order. With no name, UTF-8 passes and UTF-16 passes with a mark, but
  // UTF-16 without a mark is refused.
  const std::vector<Case> cases = {
      {"utf-8", E::Utf8, false, nullptr},
      {"UTF-8", E::Utf8, false, nullptr},
      {"UTF8", E::Utf8, false, "unsupported_encoding"},
      {"utf_8", E::Utf8, false, "unsupported_encoding"},
      {"US-ASCII", E::Utf8, false, "unsupported_encoding"},
      {"ISO-8859-1", E::Utf8, false, "unsupported_encoding"},
      {"UTF-16", E::Utf8, false, "encoding_mismatch"},
      {"utf-16le", E::Utf8, false, "encoding_mismatch"},
      {"Utf-16LE", E::Utf16Le, true, nullptr},
      {"utf-16", E::Utf16Le, false, nullptr},
      {"utf-16be", E::Utf16Le, true, "encoding_mismatch"},
      {"utf-8", E::Utf16Le, true, "encoding_mismatch"},
      {"utf-16be", E::Utf16Be, false, nullptr},
      {"utf-16le", E::Utf16Be, false, "encoding_mismatch"},
      {nullptr, E::Utf8, false, nullptr},
      {nullptr, E::Utf16Le, true, nullptr},
      {nullptr, E::Utf16Be, false, "encoding_mismatch"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> declared;
    // The optional stays empty for a null pointer, because a string_view must not be built from
    // one.
    if (c.declared) declared = c.declared;
    const char* r = check_declared_encoding(declared, c.detected, c.bom);
    if (c.reason == nullptr) {
      EXPECT_EQ(r, nullptr) << (c.declared ? c.declared : "(none)");
    } else {
      ASSERT_NE(r, nullptr) << (c.declared ? c.declared : "(none)");
      EXPECT_STREQ(r, c.reason);
    }
  }
}

// White space means the four XML characters only, so the no-break space and the form feed don't
// count; an empty string passes.
TEST(XmlChars, WhitespaceTests) {
  EXPECT_TRUE(is_xml_whitespace_only(""));
  EXPECT_TRUE(is_xml_whitespace_only(" \t\r\n"));
  EXPECT_FALSE(is_xml_whitespace_only("\xC2\xA0"));  // no-break space
  EXPECT_FALSE(is_xml_whitespace_only("\f"));
  std::size_t pos = 0;
  EXPECT_TRUE(skip_xml_whitespace("\r\nab", pos));
  EXPECT_EQ(pos, 3u);
  pos = 0;
  EXPECT_FALSE(skip_xml_whitespace("  ", pos));
  EXPECT_EQ(pos, 2u);
}

TEST(XmlChars, Utf8AndNames) {
  EXPECT_EQ(scan_xml_text("a\xD8\xA7\xF0\x9F\x98\x80"), TextScan::Ok);
  // The bad character stands ninth, behind eight plain ASCII bytes, so a scan that takes ASCII in
  // blocks of eight would have to find it in the second block.
  EXPECT_EQ(scan_xml_text("abcdefgh\x01ijklmnop"), TextScan::InvalidChar);
  // Broken UTF-8 outranks a forbidden character, even one that comes earlier in the text.
  EXPECT_EQ(scan_xml_text("\x01\xFF"), TextScan::InvalidUtf8);
  // In order: an overlong NUL, the encoded surrogate U+D800, U+110000 past the last code point, a
  // sequence cut short, a lone continuation byte, and a byte that UTF-8 never uses.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80", "\x80", "\xFF"})
    EXPECT_EQ(scan_xml_text(bad), TextScan::InvalidUtf8) << bad;
  EXPECT_TRUE(is_qname("a:b"));
  EXPECT_TRUE(is_qname("_x-1.y"));
  // At most one colon, with a name on both sides of it; a digit or a hyphen may stand inside a
  // name but not begin it.
  for (const char* bad : {"", "1a", "a:", ":a", "a:b:c", "-a", "a b"}) EXPECT_FALSE(is_qname(bad)) << bad;
}

}  // namespace
}  // namespace tovren::xml
