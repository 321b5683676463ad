// Part opening: encodings (UTF-8 with and without its mark, UTF-16 in both
// byte orders with and without a mark), the declaration probe and its tests,
// the transcoder's refusals, read failures of the source, and the budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "parser/xml/utf16_transcoder.h"
#include "parser/xml/xml_part_input.h"
#include "xml_test_support.h"

namespace tovren::xml {
namespace {

using testing::describe;
using testing::read_document;

// Checks how a part is opened and its bytes are turned into characters: the encoding is settled
// from a mark or the declaration, UTF-16 is transcoded, and failures of the source or the budget
// come out as errors. This helper builds the UTF-16 input by widening each char to one two-byte
// unit, so it suits ASCII only; other characters are appended as raw bytes. Tables run through
// read_document, while read_from drives the reader over a source that fails on purpose. The
// remaining tests call the transcoder and the part input directly.
std::string utf16(std::string_view ascii, bool big_endian, bool mark) {
  std::string out;
  if (mark) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) {
      // The zero is appended as a single char, so it stays in the string; "<" becomes 00 3C here
      // and 3C 00 in the other branch.
      out += '\0';
      out += c;
    } else {
      out += c;
      out += '\0';
    }
  }
  return out;
}

struct OpenCase {
  std::string doc;
  std::string want;
};

// The one-byte run splits marks, the declaration and every UTF-16 unit across reads, so the
// opening code cannot count on getting its first bytes in one piece.
void run_open_table(const std::vector<OpenCase>& cases) {
  for (const auto& c : cases) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      const auto got = read_document(c.doc, chunk);
      EXPECT_EQ(describe(got), c.want) << "case: " << c.want << " reads of " << chunk;
      EXPECT_EQ(got.used_after, 0u);
      EXPECT_FALSE(got.poisoned);
    }
  }
}

// The declaration ends at the first "?>", even one inside quotes, which is why encoding="a?>" is
// malformed. An encoding that contradicts the bytes is a mismatch, while a name the reader does
// not take, such as UTF8 without the hyphen, is unsupported. FF FE 00 00 begins like a
// little-endian UTF-16 mark but is refused, so four bytes must be looked at before the two-byte
// mark is believed. Rows with zero bytes pass a length of 4, since a plain literal would end at
// the first zero.
TEST(XmlPartOpen, Utf8AndDeclarations) {
  run_open_table({
      {"\xEF\xBB\xBF<a/>", "ok: Ma Z"},
      {"\xEF\xBB\xBF", "MALFORMED_FILE malformed_xml"},  // opens; no root
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a/>", "ok: Ma Z"},
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", "MALFORMED_FILE encoding_mismatch"},
      {"<?xml version=\"1.0\" encoding=\"UTF8\"?><a/>", "UNSUPPORTED_ENCODING unsupported_encoding"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "UNSUPPORTED_ENCODING unsupported_encoding"},
      {"<?xml version=\"2.0\"?><a/>", "MALFORMED_FILE malformed_xml"},
      {"<?xml version=\"1.0\"", "MALFORMED_FILE malformed_xml"},
      {"<?xml version=\"1.0\" encoding=\"a?>\"?><a/>", "MALFORMED_FILE malformed_xml"},
      {"<?xml version=\"1.0\" x=\"\xFF\"?><a/>", "MALFORMED_FILE invalid_utf8"},
      {"<?xml version=\"1.0\x01\"?><a/>", "MALFORMED_FILE invalid_xml_char"},
      {" <?xml version=\"1.0\"?><a/>", "MALFORMED_FILE malformed_xml"},  // reaches the tokenizer
      {"<?xml-stylesheet x?><a/>", "ok: Ma Z"},
      {"<a", "MALFORMED_FILE malformed_xml"},
      {"<", "MALFORMED_FILE malformed_xml"},
      {std::string("\x00\x00\xFE\xFF", 4), "UNSUPPORTED_ENCODING unsupported_encoding"},
      {std::string("\xFF\xFE\x00\x00", 4), "UNSUPPORTED_ENCODING unsupported_encoding"},
      {std::string("\x00\x00\x00\x3C", 4), "UNSUPPORTED_ENCODING unsupported_encoding"},
      {std::string("\x3C\x00\x00\x00", 4), "UNSUPPORTED_ENCODING unsupported_encoding"},
      {"\x4C\x6F\xA7\x94", "UNSUPPORTED_ENCODING unsupported_encoding"},
  });
}

// With a mark, the declaration and its encoding may both be absent, but a declared utf-8
// contradicts the mark. Without a mark, the declaration has to name utf-16 or the byte order
// actually found; leaving the encoding out is a mismatch, and so is a first instruction that is no
// declaration, as in "<?a?>". A single byte left after the last whole unit is invalid_utf16, even
// though the root is already closed.
TEST(XmlPartOpen, Utf16BothByteOrders) {
  const std::string body = "<a x=\"1\">t</a>";
  const std::string decl16 = "<?xml version=\"1.0\" encoding=\"utf-16\"?>";
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    // The mixed case checks that encoding names are compared without regard to case.
    const std::string own = be ? "UTF-16BE" : "Utf-16LE";
    const std::string other = be ? "utf-16le" : "utf-16be";
    run_open_table({
        {utf16(body, be, true), "ok: Sa[x=1] T(t) E(a) Z"},
        {utf16(decl16 + body, be, true), "ok: Sa[x=1] T(t) E(a) Z"},
        {utf16(decl16 + body, be, false), "ok: Sa[x=1] T(t) E(a) Z"},
        {utf16("<?xml version=\"1.0\" encoding=\"" + own + "\"?>" + body, be, false), "ok: Sa[x=1] T(t) E(a) Z"},
        {utf16("<?xml version=\"1.0\" encoding=\"" + other + "\"?>" + body, be, false),
         "MALFORMED_FILE encoding_mismatch"},
        {utf16("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, be, true), "MALFORMED_FILE encoding_mismatch"},
        {utf16("<?xml version=\"1.0\"?>" + body, be, false), "MALFORMED_FILE encoding_mismatch"},
        {utf16("<?xml version=\"1.0\"?>" + body, be, true), "ok: Sa[x=1] T(t) E(a) Z"},
        {utf16("<?a?>" + body, be, false), "MALFORMED_FILE encoding_mismatch"},
        {utf16(body, be, true) + (be ? std::string("\x00", 1) : std::string("\x00", 1)),
         "MALFORMED_FILE invalid_utf16"},
        {be ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2), "MALFORMED_FILE malformed_xml"},
    });
  }
  // A surrogate pair decodes to one four-byte character; lone halves fail.
  const std::string pair_le = utf16("<a>", false, true) + std::string("\x3D\xD8\x00\xDE", 4) + utf16("</a>", false, false);
  // The units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
  // UTF-8. Reads of one byte cut both the units and the pair. The closing tag is built without a
  // mark because a mark belongs only at the start of the stream.
  EXPECT_EQ(describe(read_document(pair_le, 1)), "ok: Sa T(\xF0\x9F\x98\x80) E(a) Z");
  const std::string lone_low = utf16("<a>", false, true) + std::string("\x00\xDE", 2) + utf16("</a>", false, false);
  EXPECT_EQ(describe(read_document(lone_low)), "MALFORMED_FILE invalid_utf16");
  const std::string two_high = utf16("<a>", false, true) + std::string("\x3D\xD8\x3D\xD8", 4) + utf16("</a>", false, false);
  EXPECT_EQ(describe(read_document(two_high)), "MALFORMED_FILE invalid_utf16");
  // The root is complete here, so the half pair is noticed only when the source ends; it must be
  // reported then, not dropped.
  const std::string high_at_end = utf16("<a/>", false, true) + std::string("\x3D\xD8", 2);
  EXPECT_EQ(describe(read_document(high_at_end)), "MALFORMED_FILE invalid_utf16");
  // U+FFFE passes the transcoder and is judged by the character test.
  const std::string fffe = utf16("<a>", false, true) + std::string("\xFE\xFF", 2) + utf16("</a>", false, false);
  EXPECT_EQ(describe(read_document(fffe)), "MALFORMED_FILE invalid_xml_char");
}

TEST(XmlPartOpen, SurrogatePairAcrossTranscoderBlocks) {
  // 511 bytes after the mark: the high surrogate is the last whole unit of the
  // first 512-byte block only when the odd byte carries over.
  std::string doc = utf16("<a>", false, true);
  while (doc.size() < 2 + 510) doc += utf16("x", false, false);
  // The document is now 512 bytes: 2 for the mark, 6 for "<a>" and 252 units of "x". Counted from
  // after the mark, the high half takes bytes 510 and 511 and the low half 512 and 513, on either
  // side of a 512-byte boundary.
  doc += std::string("\x3D\xD8\x00\xDE", 4);
  doc += utf16("</a>", false, false);
  const auto got = read_document(doc);
  ASSERT_TRUE(got.ok) << describe(got);
  EXPECT_NE(got.trace.find("\xF0\x9F\x98\x80"), std::string::npos);
}

TEST(XmlPartOpen, TranscoderOutputOfThreeByteCharacters) {
  std::string in;
  for (int i = 0; i < 256; ++i) in += std::string("\x27\x06", 2);  // U+0627 little-endian
  MemoryByteSource src(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  // The transcoder is used without open_xml_part, so the byte order is given by hand: false means
  // little-endian, and the input carries no mark.
  Utf16Transcoder t(src, false, XlsxLocation::at_part("p"));
  std::vector<std::uint8_t> out(4096);
  // The output has room for 4096 bytes, far more than needed, so a single call must convert all
  // 512 input bytes.
  auto r = t.read(out);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 512u);  // 256 units of 2 UTF-8 bytes each
}

// A source that fails after a given number of bytes, with or without a
// carried error, or answers "interrupted" once before every read.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string data, std::size_t fail_at, bool carry, bool interrupt)
      : data_(std::move(data)), fail_at_(fail_at), carry_(carry), interrupt_(interrupt) {}
  ReadResult read(std::span<std::uint8_t> out) override {
    if (out.empty()) return 0;
    // The assignment flips the flag and tests its new value, so the first read is interrupted, the
    // second goes on, and so on in turn. Empty requests return earlier and do not flip it.
    if (interrupt_ && (toggle_ = !toggle_)) return std::unexpected(ReadError::plain(ReadErrorKind::Interrupted));
    // A limit of 0 fails on the very first read, and SIZE_MAX is never reached, which leaves a
    // source that does not fail.
    if (pos_ >= fail_at_) {
      if (carry_) {
        // This wraps a complete XlsxError inside the read error, so its reason and location can
        // travel through the reader's layers.
        return std::unexpected(xlsx_error_into_io(XlsxError::malformed("crc_mismatch", XlsxLocation::none())));
      }
      return std::unexpected(ReadError::plain(ReadErrorKind::Other));
    }
    // The read stops exactly at fail_at_, so every byte before it is delivered first. Once the
    // data is used up, n is 0, which stands for the end of the input.
    const std::size_t n = std::min({out.size(), data_.size() - pos_, fail_at_ - pos_});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t fail_at_;
  bool carry_;
  bool interrupt_;
  bool toggle_ = false;
};

// Returns one digit for each event before Eof, or the first error. The use of the budget is stored
// after the reader has finished or failed, with no release call here, so a zero shows that the
// reader gave its charges back itself. If opening fails, *used is left untouched.
XlsxResult<std::string> read_from(ByteSource& src, std::uint64_t* used = nullptr) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto reader = open_xml_part(src, testing::kPart, budget);
  if (!reader) return std::unexpected(reader.error());
  std::string trace;
  for (;;) {
    auto ev = next_xml_event(*reader, budget);
    if (!ev) {
      if (used) *used = budget.used;
      return std::unexpected(ev.error());
    }
    if (ev->kind == XmlEventKind::Eof) break;
    // One digit is enough only while the event kinds stay below ten.
    trace += static_cast<char>('0' + static_cast<int>(ev->kind));
  }
  if (used) *used = budget.used;
  return trace;
}

TEST(XmlPartOpen, ReadFailuresOfTheSource) {
  const std::string doc = "<?xml version=\"1.0\"?><a><b/>text</a>";
  {
    // The declaration takes 21 bytes and "<a>" three more, so byte 26 falls inside "<b/>", after
    // the part has opened and an element is on the stack.
    FailingSource src(doc, 26, true, false);  // inside the body
    // Starts at 1 so that the later check for 0 also proves that read_from wrote it.
    std::uint64_t used = 1;
    auto r = read_from(src, &used);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_reason("crc_mismatch"));
    EXPECT_EQ(r.error().location, XlsxLocation::none());  // the carried error keeps its own
    EXPECT_EQ(used, 0u);
  }
  {
    FailingSource src(doc, 26, false, false);
    auto r = read_from(src);
    ASSERT_FALSE(r.has_value());
    // A plain failure carries no error of its own, so the reader reports input_io and puts the
    // part's location on it.
    EXPECT_TRUE(r.error().is_reason("input_io"));
    EXPECT_EQ(r.error().location, XlsxLocation::at_part(testing::kPart));
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{10}}) {  // in the head, the probe, the declaration
    FailingSource src(doc, at, false, false);
    auto r = read_from(src);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_TRUE(r.error().is_reason("input_io")) << at;
  }
  {
    FailingSource src(doc, SIZE_MAX, false, true);  // interrupted reads are repeated
    auto r = read_from(src);
    // The message calls r.error(), which is valid only when r holds an error; gtest builds the
    // message only if the assertion fails, so a good result never gets there.
    ASSERT_TRUE(r.has_value()) << describe(testing::ReadOutcome{false, "", r.error()});
    // The digits are the start of a, the self-closing b, the text and the end of a.
    EXPECT_EQ(*r, "0132");
  }
}

TEST(XmlPartOpen, BudgetLimits) {
  // The reader's fixed charge does not fit.
  auto small = read_document("<a/>", SIZE_MAX, 100);
  // The limit of 100 is below the fixed 512 bytes charged on opening, so even the smallest
  // document fails.
  EXPECT_EQ(small.error.code, FindingCode::ResourceLimitExceeded);
  EXPECT_TRUE(small.error.is_limit(100, LimitKind::MemoryBudget));
  EXPECT_EQ(small.used_after, 0u);
  // A declaration longer than the budget allows.
  std::string long_decl = "<?xml version=\"1.0\"" + std::string(5000, ' ') + "?><a/>";
  // The declaration is 5,021 bytes long, almost all of it spaces that are legal there, so it
  // outgrows the 2,048 bytes before the root is seen.
  auto d = read_document(long_decl, SIZE_MAX, 2048);
  EXPECT_TRUE(d.error.is_limit(2048, LimitKind::MemoryBudget)) << describe(d);
  EXPECT_EQ(d.used_after, 0u);
  // A text node larger than the budget fails while it is read.
  std::string big = "<a>" + std::string(100000, 'x') + "</a>";
  auto t = read_document(big, SIZE_MAX, 20000);
  EXPECT_EQ(t.error.code, FindingCode::ResourceLimitExceeded) << describe(t);
  EXPECT_TRUE(t.error.is_limit(20000, LimitKind::MemoryBudget));
  EXPECT_EQ(t.used_after, 0u);
  // Deep nesting runs out of budget instead of memory.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<e>";
  // The document is only 15,000 bytes, yet it must exhaust 65,536: each open element is charged
  // for until it closes, and none of them does.
  auto n = read_document(deep, SIZE_MAX, 64 * 1024);
  EXPECT_EQ(n.error.code, FindingCode::ResourceLimitExceeded) << describe(n);
  EXPECT_EQ(n.used_after, 0u);
  // The same documents pass with the workbook read's budget.
  EXPECT_TRUE(read_document(big).ok);
  // With the larger budget the reader gets to the end and fails there instead, because 5,000
  // elements are still open.
  EXPECT_EQ(describe(read_document(deep)), "MALFORMED_FILE malformed_xml");
}

TEST(XmlPartOpen, AllowanceOfTheInput) {
  const std::string bytes = "0123456789abcdef";
  MemoryByteSource src(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  XmlPartInput input(src);
  // The first number is how many bytes the input may hand out; the second is only the limit named
  // in the error once they are gone.
  input.set_allowance(10, 777);
  std::span<const char> offered;
  ASSERT_TRUE(input.fill(offered));
  EXPECT_EQ(offered.size(), 10u);
  input.consume(7);
  // Bytes that were not consumed are offered again: 10 less 7 leaves 3, and the allowance is not
  // renewed.
  ASSERT_TRUE(input.fill(offered));
  EXPECT_EQ(offered.size(), 3u);
  input.consume(3);
  // Six bytes remain in the source, but the allowance is used up, so this is an error and not the
  // end of the input.
  EXPECT_FALSE(input.fill(offered));
  ASSERT_TRUE(input.last_error().carried.has_value());
  EXPECT_TRUE(input.last_error().carried->is_limit(777, LimitKind::MemoryBudget));
  // The error names no part at this level, so a location has to be added by whoever knows the
  // part.
  EXPECT_EQ(input.last_error().carried->location, XlsxLocation::none());
}

}  // namespace
}  // namespace tovren::xml
