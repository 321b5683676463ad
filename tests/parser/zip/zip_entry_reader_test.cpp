// Entry reads: stored and deflated data, the end checks, the one-byte probe at
// the declared size and at the archive limit, sticky failures, and the local
// header checks of the entry open.
#include <gtest/gtest.h>

#include "archive_writer.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"
#include "zip_test_support.h"

namespace tovren::zip {
namespace {

using testing::build_archive;
using testing::Bytes;
using testing::bytes_of;
using testing::deflate_raw;
using testing::entry;
using testing::put_le32;
using testing::WriterEntry;

// Keeps the bytes, the input, the budget and the archive together.
struct Opened {
  Bytes bytes;
  MemoryInput input;
  MemoryBudget budget{MemoryBudget::kWorkbookReadLimit};
  std::optional<ZipArchive> archive;

  explicit Opened(Bytes b, const ReaderLimits& limits = ReaderLimits::import_defaults())
      : bytes(std::move(b)), input(bytes) {
    auto r = open_zip_archive(input, budget, limits);
    EXPECT_TRUE(r) << xlsx_error_debug(r.error());
    if (r) archive.emplace(std::move(*r));
  }
  ZipEntryReader reader(std::size_t i) {
    auto r = open_zip_entry(*archive, i);
    EXPECT_TRUE(r) << xlsx_error_debug(r.error());
    return std::move(*r);
  }
};

struct ReadOutcome {
  Bytes data;
  std::optional<XlsxError> error;
};

// Reads until 0 or a failure, in pieces of `piece` bytes.
ReadOutcome read_all(ZipEntryReader& reader, std::size_t piece = 1000) {
  ReadOutcome out;
  Bytes buf(piece);
  for (;;) {
    auto r = reader.read(buf);
    if (!r) {
      EXPECT_TRUE(r.error().carried.has_value());
      out.error = r.error().carried;
      return out;
    }
    if (*r == 0) return out;
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
  }
}

XlsxLocation part_at(std::string_view n) { return XlsxLocation::at_part(n); }

TEST(ZipEntryReaderTest, StoredAndDeflatedEntriesReadBackThenZeroForEver) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += static_cast<char>('a' + i % 23);
  Opened o(build_archive({entry("stored", text, 0), entry("deflated", text, 8)}).bytes);
  for (std::size_t i = 0; i < 2; ++i) {
    auto reader = o.reader(i);
    std::uint8_t none = 0;
    EXPECT_EQ(reader.read(std::span(&none, 0)), ReadResult(0u));  // a 0-byte read touches nothing
    auto got = read_all(reader, 777);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.data, bytes_of(text));
    EXPECT_TRUE(reader.finished());
    Bytes buf(10);
    EXPECT_EQ(reader.read(buf), ReadResult(0u));
  }
  EXPECT_EQ(o.archive->total_out(), 2 * text.size());
}

struct EndCase {
  const char* label;
  WriterEntry entry;
  std::size_t handed_out;
  std::string_view reason;
};

TEST(ZipEntryReaderTest, EndChecksAndProbe) {
  const Bytes text = bytes_of("The quick brown fox jumps over the lazy dog, again and again and again.");
  const Bytes deflated = deflate_raw(text);
  std::vector<EndCase> cases;
  {
    auto e = entry("xl/more.xml", "");
    e.content = text;
    e.uncompressed_size = text.size() - 1;  // the stream inflates to one byte more
    cases.push_back({"more than declared", e, text.size() - 1, "size_mismatch"});
  }
  {
    auto e = entry("xl/less.xml", "");
    e.content = text;
    e.uncompressed_size = text.size() + 1;
    cases.push_back({"less than declared", e, text.size(), "size_mismatch"});
  }
  {
    auto e = entry("xl/tail.xml", "");
    e.content = text;
    Bytes data = deflated;
    data.push_back(0x00);  // the stream ends before the last compressed byte
    e.data = data;
    cases.push_back({"stream ends early", e, text.size(), "compressed_size_mismatch"});
  }
  {
    auto e = entry("xl/cut.xml", "");
    e.content = text;
    e.data = Bytes(deflated.begin(), deflated.end() - 2);  // cut short by the compressed size
    cases.push_back({"stream cut short", e, 0, "bad_deflate"});
  }
  {
    auto e = entry("xl/crc.xml", "", 0);
    e.content = text;
    Bytes flipped = text;
    flipped[5] ^= 0x01;
    e.data = flipped;
    cases.push_back({"flipped stored byte", e, text.size(), "crc_mismatch"});
  }
  {
    auto e = entry("xl/garbage.xml", "");
    e.content = text;
    e.data = Bytes(40, 0xFF);
    cases.push_back({"corrupt stream", e, 0, "bad_deflate"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Opened o(build_archive({c.entry}).bytes);
    auto reader = o.reader(0);
    auto got = read_all(reader, 16);
    if (c.handed_out != 0) {
      EXPECT_EQ(got.data.size(), c.handed_out);
    }
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->is_reason(c.reason)) << xlsx_error_debug(*got.error);
    EXPECT_EQ(got.error->code, FindingCode::MalformedFile);
    EXPECT_EQ(got.error->location, part_at(c.entry.name));
    // Sticky: the same failure again, without touching the input.
    Bytes buf(8);
    auto again = reader.read(buf);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().carried, got.error);
    EXPECT_EQ(reader.failure(), got.error);
  }
}

// A stream whose fault lies after bytes it inflates (a stored block, then a
// block of the reserved type): every read size hands out those bytes, then
// fails, as one inflate call may both make bytes and meet the fault.
TEST(ZipEntryReaderTest, BytesBeforeAStreamFaultComeFirstAtEveryReadSize) {
  const Bytes text = bytes_of("bytes the stream holds before its fault");
  Bytes data = {0x00, static_cast<std::uint8_t>(text.size()), 0x00, static_cast<std::uint8_t>(~text.size()), 0xFF};
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0x07);  // last block, reserved type
  for (const auto& [label, declared] : {std::pair{"declared as inflated", text.size()},
                                        std::pair{"declared one byte less", text.size() - 1}}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(label) + ", reads of " + std::to_string(piece));
      auto e = entry("xl/broken.xml", "");
      e.content = text;
      e.data = data;
      e.uncompressed_size = declared;
      Opened o(build_archive({e}).bytes);
      auto reader = o.reader(0);
      auto got = read_all(reader, piece);
      EXPECT_EQ(got.data, Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(declared)));
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.error->is_reason(declared == text.size() ? "bad_deflate" : "size_mismatch"))
          << xlsx_error_debug(*got.error);
    }
  }
}

TEST(ZipEntryReaderTest, DrainRunsTheCrcCheckAfterAnEarlyStop) {
  auto e = entry("xl/worksheets/sheet1.xml", std::string(9000, 'x'));
  e.crc = 0x12345678;
  Opened o(build_archive({e}).bytes);
  auto reader = o.reader(0);
  Bytes first(100);
  ASSERT_EQ(reader.read(first), ReadResult(100u));
  auto drained = drain_zip_entry(reader);
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().is_reason("crc_mismatch"));
}

TEST(ZipEntryReaderTest, SizeBombStopsAtTheDeclaredSize) {
  // Declared 100,000 bytes (below the ratio threshold), deflated from a few
  // hundred bytes, but the stream goes on to 1,000,000.
  auto e = entry("xl/bomb.xml", "");
  e.content = Bytes(1'000'000, 'A');
  e.uncompressed_size = 100'000;
  Opened o(build_archive({e}).bytes);
  auto reader = o.reader(0);
  auto got = read_all(reader, 4096);
  EXPECT_EQ(got.data.size(), 100'000u);
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->is_reason("size_mismatch"));
}

TEST(ZipEntryReaderTest, ArchiveTotalLimitIsNeverPassed) {
  ReaderLimits limits;
  limits.total_decompressed_bytes = 1000;
  Opened o(build_archive({entry("a", std::string(600, 'a')), entry("b", std::string(600, 'b'))}).bytes, limits);
  auto a = o.reader(0);
  EXPECT_FALSE(read_all(a).error);
  auto b = o.reader(1);
  auto got = read_all(b, 64);
  EXPECT_EQ(got.data.size(), 400u);
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->is_limit(1000, LimitKind::TotalDecompressedBytes));
  EXPECT_EQ(got.error->location, part_at("b"));
  EXPECT_EQ(o.archive->total_out(), 1000u);
}

TEST(ZipEntryReaderTest, ExactlyAtTheArchiveLimitReadsWithoutError) {
  ReaderLimits limits;
  limits.total_decompressed_bytes = 1200;
  Opened o(build_archive({entry("a", std::string(600, 'a')), entry("b", std::string(600, 'b'))}).bytes, limits);
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = o.reader(i);
    EXPECT_FALSE(read_all(r).error);
  }
}

TEST(ZipEntryReaderTest, OpenChecksTheLocalHeader) {
  {
    auto e = entry("xl/workbook.xml", "x");
    e.local_name = "XL/workbook.xml";
    Opened o(build_archive({e}).bytes);
    auto r = open_zip_entry(*o.archive, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_reason("local_name_mismatch"));
    EXPECT_EQ(r.error().location, part_at("xl/workbook.xml"));
  }
  {
    auto e = entry("xl/workbook.xml", "x");
    e.local_name = "xl/workbook.xm";
    Opened o(build_archive({e}).bytes);
    auto r = open_zip_entry(*o.archive, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_reason("local_name_mismatch"));
  }
  {
    // A long name compared in pieces: a difference after the first 256 bytes.
    std::string name(600, 'n');
    auto e = entry(name, "x");
    std::string local = name;
    local[400] = 'm';
    e.local_name = local;
    Opened o(build_archive({e}).bytes);
    auto r = open_zip_entry(*o.archive, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_reason("local_name_mismatch"));
  }
}

TEST(ZipEntryReaderTest, InputFailureInsideTheDataIsInputIoAtTheEntry) {
  auto bytes = build_archive({entry("xl/a.xml", std::string(50'000, 'q'), 0)}).bytes;
  MemoryInput good(bytes);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  testing::FaultInput faulty(bytes, 20'000, ReadError::plain(ReadErrorKind::Other));
  // Open over the good bytes, then read through an input that fails in the data.
  auto archive = open_zip_archive(good, budget);
  ASSERT_TRUE(archive);
  archive->state().input = &faulty;
  auto reader = open_zip_entry(*archive, 0);
  ASSERT_TRUE(reader);
  auto got = read_all(*reader, 4096);
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->is_reason("input_io"));
  EXPECT_EQ(got.error->location, part_at("xl/a.xml"));
}

}  // namespace
}  // namespace tovren::zip
