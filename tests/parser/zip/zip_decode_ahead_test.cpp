// Large deflate entries, inflated ahead on a thread of their own: the bytes
// and the end checks do not depend on how the entry is read, a decoder
// failure fails the request it falls in (or right after), a stream cut short
// or a failed read fails once nothing is left before it, and a reader
// dropped half-way stops its worker.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "archive_writer.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"
#include "zip_test_support.h"

namespace tovren::zip {
namespace {

using testing::build_archive;
using testing::Bytes;
using testing::deflate_raw;
using testing::entry;

// 1.5 MiB of text that compresses about 4 to 1.
Bytes large_text() {
  Bytes text;
  // The generator starts from a fixed value and its unsigned arithmetic wraps at 32 bits, so the
  // text is the same on every run and its inflated bytes can be compared exactly.
  std::uint32_t x = 12345;
  // The size is tested between whole words, so the text ends at or a little past 1,572,864 bytes.
  // Take text.size() for the length, not the bound.
  while (text.size() < 1'536 * 1024) {
    x = x * 1103515245u + 12345u;
    const std::string word = "<c r=\"A" + std::to_string(x % 100000) + "\" t=\"s\"><v>" + std::to_string(x % 977) +
                             "</v></c>";
    text.insert(text.end(), word.begin(), word.end());
  }
  return text;
}

// Holds one archive and what it reads from. The archive reaches its data through a pointer to the
// input, so this object has to outlive the readers made from it.
struct AheadOpened {
  Bytes bytes;
  MemoryInput input;
  MemoryBudget budget{MemoryBudget::kWorkbookReadLimit};
  std::optional<ZipArchive> archive;
  // Members are initialised in declaration order, so bytes must stay declared before input. By
  // then b has been moved from, which is why input is built from the member and not from the
  // parameter.
  explicit AheadOpened(Bytes b) : bytes(std::move(b)), input(bytes) {
    auto r = open_zip_archive(input, budget);
    EXPECT_TRUE(r) << xlsx_error_debug(r.error());
    if (r) archive.emplace(std::move(*r));
  }
  // Opens entry 0 anew on each call, so a test can read the same entry several times from its
  // start. The constructor must have opened the archive first.
  ZipEntryReader reader() {
    auto r = open_zip_entry(*archive, 0);
    EXPECT_TRUE(r) << xlsx_error_debug(r.error());
    return std::move(*r);
  }
};

// The bytes handed out up to the end or the failure; error stays empty when the entry ended with a
// 0-byte read.
struct Outcome {
  Bytes data;
  std::optional<XlsxError> error;
};

// Asks for `piece` bytes at a time until a read gives 0 or fails. A failing request adds nothing
// to data, so data.size() tells where the failure was reported. `piece` must not be 0: an empty
// request gives 0 too and would pass for the end.
Outcome read_in_pieces(ZipEntryReader& reader, std::size_t piece) {
  Outcome out;
  Bytes buf(piece);
  for (;;) {
    auto r = reader.read(buf);
    if (!r) {
      out.error = r.error().carried;
      return out;
    }
    if (*r == 0) return out;
    // A read may fill only part of buf; what lies past *r is left from earlier reads.
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
  }
}

// What zlib inflates from `data` before it stops, and whether it stopped on
// a decoder failure.
struct Inflated {
  Bytes bytes;
  bool failed = false;
};

// Runs zlib directly over the whole stream, which gives the tests an expected result that does not
// come from the reader. Negative window bits select raw deflate, as ZIP entries hold it, without a
// zlib header or trailer.
Inflated inflate_until_stop(const Bytes& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Inflated out;
  Bytes buffer(1 << 16);
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // The output is kept before rc is looked at, because one inflate call can both make bytes and
    // meet the fault.
    out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.end() - z.avail_out);
  }
  inflateEnd(&z);
  // Z_BUF_ERROR means that zlib ran out of input and could go no further. A stream cut short ends
  // that way and does not count as a decoder failure.
  out.failed = rc != Z_STREAM_END && rc != Z_BUF_ERROR;
  return out;
}

// 255 moves the request ends against any power-of-two block, and 1 << 20 is smaller than the text,
// so even the largest piece needs a second request.
constexpr std::size_t kPieces[] = {1, 255, 256, 4096, 1 << 20};

TEST(ZipDecodeAheadTest, TheBytesAndTheEndChecksDoNotDependOnTheReads) {
  const Bytes text = large_text();
  AheadOpened o(build_archive({entry("xl/worksheets/sheet1.xml", std::string(text.begin(), text.end()))}).bytes);
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    auto reader = o.reader();
    auto got = read_in_pieces(reader, piece);
    EXPECT_FALSE(got.error) << xlsx_error_debug(*got.error);
    EXPECT_EQ(got.data, text);
    EXPECT_TRUE(reader.finished());
    Bytes buf(10);
    EXPECT_EQ(reader.read(buf), ReadResult(0u));
  }
}

TEST(ZipDecodeAheadTest, EndsAsTheDirectSourceEnds) {
  const Bytes text = large_text();
  const Bytes deflated = deflate_raw(text);
  struct Case {
    const char* label;
    testing::WriterEntry entry;
    std::uint64_t handed_out;  // bytes handed out before the failure
    const char* reason;
  };
  std::vector<Case> cases;
  {
    auto e = entry("more.xml", "");
    e.content = text;
    // The stream holds 1000 bytes more than declared. Exactly the declared size may come out
    // before the failure.
    e.uncompressed_size = text.size() - 1000;
    cases.push_back({"more than declared", e, text.size() - 1000, "size_mismatch"});
  }
  {
    auto e = entry("less.xml", "");
    e.content = text;
    e.uncompressed_size = text.size() + 1;
    cases.push_back({"less than declared", e, text.size(), "size_mismatch"});
  }
  {
    auto e = entry("tail.xml", "");
    e.content = text;
    Bytes data = deflated;
    // The deflate stream is complete, but the entry's compressed data runs one byte past its end.
    // All the text is served before that is reported.
    data.push_back(0x00);
    e.data = data;
    cases.push_back({"stream ends early", e, text.size(), "compressed_size_mismatch"});
  }
  {
    auto e = entry("crc.xml", "");
    e.content = text;
    e.crc = 0x12345678;
    cases.push_back({"wrong checksum", e, text.size(), "crc_mismatch"});
  }
  {
    auto e = entry("cut.xml", "");
    e.content = text;
    // Half a stream is valid as far as it goes, so every byte zlib gets from it is expected, even
    // when the last request is filled only in part. A corrupt stream differs: there the request
    // that reaches the fault fails whole.
    e.data = Bytes(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));
    cases.push_back({"cut short", e, inflate_until_stop(*e.data).bytes.size(), "bad_deflate"});
  }
  for (auto& c : cases) {
    for (const std::size_t piece : {std::size_t{256}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(piece));
      AheadOpened o(build_archive({c.entry}).bytes);
      auto reader = o.reader();
      auto got = read_in_pieces(reader, piece);
      EXPECT_EQ(got.data.size(), c.handed_out);
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.error->is_reason(c.reason)) << xlsx_error_debug(*got.error);
      EXPECT_EQ(got.error->location, XlsxLocation::at_part(c.entry.name));
      Bytes buf(8);
      // The failure is sticky: a further read gives the same error and not a 0 that would look
      // like the end.
      auto again = reader.read(buf);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().carried, got.error);
    }
  }
}

TEST(ZipDecodeAheadTest, ADecoderFailureFailsTheRequestItFallsIn) {
  const Bytes text = large_text();
  const Bytes deflated = deflate_raw(text);
  // A run of invalid codes half-way; find one that zlib refuses as corrupt.
  Bytes corrupt;
  Inflated before;
  // Not every place will do, since a run of 0xFF can also decode as valid codes for a while. The
  // search moves on by 97 bytes until zlib reports corruption after some output; the assertion
  // keeps the 64 overwritten bytes inside the stream and ends the search.
  for (std::size_t at = deflated.size() / 2;; at += 97) {
    ASSERT_LT(at + 64, deflated.size());
    corrupt = deflated;
    for (std::size_t i = 0; i < 64; ++i) corrupt[at + i] = 0xFF;
    before = inflate_until_stop(corrupt);
    if (before.failed && !before.bytes.empty()) break;
  }
  // The expected size rounds stop - 1 down to whole requests. With a stop of 10,000 and pieces of
  // 4096, 9999 / 4096 is 2, so 8192 bytes are served. With a stop of 8192 it is 4096: a request
  // ending exactly at the stop fails as well.
  const std::uint64_t stop = before.bytes.size();
  auto e = entry("bad.xml", "");
  e.content = text;
  e.data = corrupt;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{256}, std::size_t{4096}, std::size_t{100'000}}) {
    SCOPED_TRACE(piece);
    AheadOpened o(build_archive({e}).bytes);
    auto reader = o.reader();
    auto got = read_in_pieces(reader, piece);
    // Every request that ends before the failure is served; the one that
    // reaches it fails whole.
    EXPECT_EQ(got.data.size(), (stop - 1) / piece * piece);
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), before.bytes.begin()));
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->is_reason("bad_deflate")) << xlsx_error_debug(*got.error);
  }
}

TEST(ZipDecodeAheadTest, AFailedReadOfTheFileComesAfterTheBytesBeforeIt) {
  const Bytes text = large_text();
  auto bytes = build_archive({entry("xl/a.xml", std::string(text.begin(), text.end()))}).bytes;
  MemoryInput good(bytes);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  // Two kinds of failure: a plain one, which gets the location of the entry being read, and one
  // that already carries an error with a location of its own.
  for (const auto& error : {std::optional<ReadError>(ReadError::plain(ReadErrorKind::Other)),
                            std::optional<ReadError>(xlsx_error_into_io(
                                XlsxError::malformed("input_io", XlsxLocation::at_part("elsewhere"))))}) {
    // The single entry fills nearly all of the archive, so the middle of the file lies inside its
    // compressed data.
    testing::FaultInput faulty(bytes, bytes.size() / 2, error);
    auto archive = open_zip_archive(good, budget);
    ASSERT_TRUE(archive);
    // The archive is opened over the good input, because the central directory sits at the end of
    // the file, past the point of the fault. The input is swapped before the entry is opened, so
    // its reads go through the faulty one.
    archive->state().input = &faulty;
    auto reader = open_zip_entry(*archive, 0);
    ASSERT_TRUE(reader);
    auto got = read_in_pieces(*reader, 4096);
    // How much text comes before the fault depends on how the compressed bytes are fetched, so the
    // test fixes only the bounds and that the data is a true prefix.
    EXPECT_GT(got.data.size(), 0u);
    EXPECT_LT(got.data.size(), text.size());
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), text.begin()));
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->is_reason("input_io"));
    // A carried error keeps its own location.
    EXPECT_EQ(got.error->location, XlsxLocation::at_part(error->carried ? "elsewhere" : "xl/a.xml"));
  }
}

TEST(ZipDecodeAheadTest, AReaderDroppedHalfWayStopsItsWorkerAndDrainChecksTheRest) {
  const Bytes text = large_text();
  auto e = entry("xl/worksheets/sheet1.xml", std::string(text.begin(), text.end()));
  // The wrong checksum shows only at the end of the entry, so the drain can report it only if it
  // really reads all the rest.
  e.crc = 0x12345678;
  AheadOpened o(build_archive({e}).bytes);
  {
    // Only 100 bytes of over 1.5 MiB are taken before the reader goes out of scope. The next
    // reader on the same archive must then start again from the first byte.
    auto reader = o.reader();
    Bytes first(100);
    ASSERT_EQ(reader.read(first), ReadResult(100u));
  }  // dropped with the worker mid-way
  auto reader = o.reader();
  Bytes first(100);
  ASSERT_EQ(reader.read(first), ReadResult(100u));
  auto drained = drain_zip_entry(reader);
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().is_reason("crc_mismatch"));
}

}  // namespace
}  // namespace tovren::zip
