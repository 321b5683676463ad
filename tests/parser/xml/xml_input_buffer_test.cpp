// Tokens across the input buffer: a token scanned in place or copied across
// refills gives the same events and the same charges, however the source
// hands out its bytes; and the working buffer is charged as a copy from a
// 256-byte buffer grows it, whichever way the token was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_input.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xml {
namespace {

// Every event with the budget's use and peak after it, then the end.
std::string trace(const std::string& doc, std::size_t max_read, std::uint64_t limit = MemoryBudget::kWorkbookReadLimit) {
  MemoryBudget budget(limit);
  MemoryByteSource source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), max_read);
  std::string out;
  auto reader = open_xml_part(source, "xl/worksheets/sheet1.xml", budget);
  if (!reader) return "open failed";
  for (;;) {
    auto ev = next_xml_event(*reader, budget);
    if (!ev) {
      out += "fail " + xlsx_error_debug(ev.error());
      break;
    }
    out += std::to_string(static_cast<int>(ev->kind)) + ":" + std::string(ev->local_name) + ":" +
           std::string(ev->text.substr(0, 40)) + ":" + std::to_string(ev->text.size());
    XmlAttributeIterator it = ev->attributes;
    while (auto a = next_attribute(it)) out += "[" + std::string(a->local_name) + "=" + std::string(a->value) + "]";
    out += " used=" + std::to_string(budget.used) + " peak=" + std::to_string(budget.peak) + "\n";
    if (ev->kind == XmlEventKind::Eof) break;
  }
  release_xml_reader(*reader, budget);
  return out + " end used=" + std::to_string(budget.used);
}

// A document whose markup of every kind starts just before, at and just
// after the end of the input's buffer, and at 256-byte boundaries.
std::vector<std::string> documents() {
  const std::vector<std::string> tokens = {
      "<c r=\"AB12\" t=\"s\" s=\"7\">",
      "text run &amp; more",
      "&#x41;",
      "</c>",
      "<![CDATA[a]]b]]>",
      "<!-- a comment -->",
      "<?pi data?>",
      "<e a='1'\tb=\"2\" />",
      "</c >",
  };
  std::vector<std::string> docs;
  for (const std::size_t boundary : {std::size_t{256}, std::size_t{16'384}}) {
    for (const auto& token : tokens) {
      const bool closing = token[0] == '<' && token[1] == '/';
      const std::string piece = (closing ? "<c>" : "") + token + (token.starts_with("<c ") ? "</c>" : "");
      for (int shift = -3; shift <= 3; ++shift) {
        // "<root><p>", the padding and "</p>" put the token's middle at the
        // boundary, give or take `shift` bytes.
        const std::size_t start = boundary - piece.size() / 2 + static_cast<std::size_t>(shift + 3) - 3;
        docs.push_back("<root><p>" + std::string(start - 13, 'x') + "</p>" + piece + "</root>");
      }
    }
  }
  // A text and an attribute value longer than the buffer.
  docs.push_back("<root>" + std::string(40'000, 'y') + "<c v=\"" + std::string(20'000, 'z') + "\"/></root>");
  return docs;
}

TEST(XmlInputBuffer, TokensAcrossTheBufferReadAsWholeTokens) {
  for (const auto& doc : documents()) {
    const std::string whole = trace(doc, SIZE_MAX);
    EXPECT_EQ(whole.find("fail"), std::string::npos) << whole.substr(0, 400);
    for (const std::size_t max_read : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{16'384}}) {
      EXPECT_EQ(trace(doc, max_read), whole) << "reads of " << max_read << " bytes, document of " << doc.size();
    }
    // Near the budget: the same failure, at the same event, for every read size.
    const std::string limited = trace(doc, SIZE_MAX, 2'000);
    EXPECT_EQ(trace(doc, 1, 2'000), limited);
    EXPECT_EQ(trace(doc, 300, 2'000), limited);
  }
}

TEST(XmlInputBuffer, TheWorkingBufferIsChargedAsACopyFromA256ByteBuffer) {
  // The text starts at stream offset 3 (after "<a>"): a copy takes it in
  // pieces of 253, 256, 256 and 235 bytes and grows to 253, 509, then 1018
  // bytes; the name "a" before it had grown the buffer to 1 byte.
  struct Case {
    std::size_t text;
    std::uint64_t capacity;
  };
  for (const Case c : {Case{100, 100}, Case{253, 253}, Case{254, 506}, Case{1000, 1018}}) {
    const std::string doc = "<a>" + std::string(c.text, 'x') + "</a>";
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    MemoryByteSource source(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    auto reader = open_xml_part(source, "p", budget);
    ASSERT_TRUE(reader);
    ASSERT_EQ(next_xml_event(*reader, budget)->kind, XmlEventKind::Start);
    const std::uint64_t before = budget.used;
    auto text = next_xml_event(*reader, budget);
    ASSERT_TRUE(text && text->kind == XmlEventKind::Text);
    EXPECT_EQ(budget.used - before, c.capacity - 1) << c.text;
    release_xml_reader(*reader, budget);
    EXPECT_EQ(budget.used, 0u);
  }
}

TEST(XmlInputBuffer, TheSourceIsReadIn256ByteUnits) {
  // However large the buffer, the source sees requests of at most 256 bytes,
  // each unit filled to its end before the next begins.
  struct Recording final : ByteSource {
    std::string bytes = "<a>" + std::string(5'000, 'x') + "</a>";
    std::size_t at = 0;
    std::vector<std::size_t> requests;
    ReadResult read(std::span<std::uint8_t> out) override {
      requests.push_back(out.size());
      const std::size_t n = std::min<std::size_t>({out.size(), bytes.size() - at, 100});
      std::memcpy(out.data(), bytes.data() + at, n);
      at += n;
      return n;
    }
  } source;
  XmlPartInput input(source);
  std::span<const char> offered;
  ASSERT_TRUE(input.fill(offered));
  EXPECT_EQ(offered.size(), source.bytes.size());
  for (std::size_t i = 0; i < source.requests.size(); ++i) {
    EXPECT_LE(source.requests[i], 256u);
    // A new unit starts after a unit is full: 256, then what the 100-byte
    // reads left of it (156, 56), then 256 again.
    const std::size_t expected[] = {256, 156, 56};
    if (i < 3) { EXPECT_EQ(source.requests[i], expected[i]); }
  }
}

}  // namespace
}  // namespace tovren::xml
