// The archive writer: entries read back by the program's own ZIP reader
// (CRC-32 and sizes checked) and by Python's zipfile, segments spliced into
// an entry, the zip64 records once sizes, offsets or the entry count reach
// their thresholds (lowered here so that small archives reach them), calls
// out of turn and a failing output file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fault_fs.h"
#include "infrastructure/xlsx_export/xlsx_writer/sheet_body.h"
#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"
#include "peer_readers.h"
#include "temp_dir.h"
#include "writer_test_support.h"

namespace tovren::xlsx_export {
namespace {

using testing::MemoryFile;
using testing::read_archive;

// Writes archives with ZipArchiveWriter, in memory or on disk, and checks entry contents, header
// fields and raw record signatures in the bytes that come out. pseudo_text makes repeatable
// letters from a seed, so large inputs need no stored files, and put_entry runs begin_entry, write
// and end_entry for one entry. An archive is read back after finish has succeeded. The last two
// tests drive the writer in the wrong order or over a full disk and look at the kind of error that
// comes back.
std::string pseudo_text(std::size_t n, std::uint32_t seed) {
  std::string s;
  s.reserve(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s.push_back(static_cast<char>('a' + (x >> 24) % 26));
  }
  return s;
}

// A failed ASSERT returns from this helper alone. The failure is recorded, but the calling test
// goes on with its next statement.
void put_entry(ZipArchiveWriter& zip, std::string_view name, std::string_view data) {
  ASSERT_TRUE(zip.begin_entry(name));
  ASSERT_TRUE(zip.write(data));
  ASSERT_TRUE(zip.end_entry());
}

// The caller must leave four bytes from `at` on. Each byte is widened before its shift, so a top
// byte of 0x80 or more does not run into the sign bit of an int. The bytes 50 4B 06 06 give
// 0x06064b50.
std::uint32_t le32_at(const testing::Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Looks at every byte offset, since ZIP records have no alignment. Writing the bound as i + 4 <=
// size keeps it from wrapping below zero for fewer than four bytes, where the answer is false.
bool has_signature(const testing::Bytes& b, std::uint32_t signature) {
  for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
    if (le32_at(b, i) == signature) return true;
  }
  return false;
}

TEST(ZipWriterTest, EntriesAndSplicedSegmentsReadBack) {
  ::tovren::testing::TempDir dir;
  MemoryFile file;
  auto zip = ZipArchiveWriter::create(file);
  ASSERT_TRUE(zip);
  const std::string big = pseudo_text(300'000, 7);
  put_entry(*zip, "a.txt", "hello");
  // An entry may be closed without a write and must then read back as empty.
  ASSERT_TRUE(zip->begin_entry("empty"));
  ASSERT_TRUE(zip->end_entry());
  put_entry(*zip, "big.bin", big);

  // head, a segment compressed elsewhere, tail; and a segment alone.
  auto body = SheetBody::create(dir.path(), -1);
  ASSERT_TRUE(body);
  const std::string middle = pseudo_text(500'000, 9) + "<row/>";
  // 500,006 bytes take 501 rounds. The last one appends just the 6 bytes of the closing row,
  // because append cuts its count to what is left.
  for (std::size_t at = 0; at < middle.size(); at += 1000) {
    (*body)->text().append(middle, at, 1000);
    ASSERT_TRUE((*body)->compress_if_full());
  }
  // The body is finished before its first splice. It is then spliced twice, so append_segment must
  // not use it up.
  ASSERT_TRUE((*body)->finish());
  ASSERT_TRUE(zip->begin_entry("joined.xml"));
  ASSERT_TRUE(zip->write(std::string_view("<head>")));
  // The checksum and sizes of this entry have to cover head, segment and tail as one stream,
  // although the segment was compressed apart from the other two.
  ASSERT_TRUE(zip->append_segment(**body));
  ASSERT_TRUE(zip->write(std::string_view("</tail>")));
  ASSERT_TRUE(zip->end_entry());
  ASSERT_TRUE(zip->begin_entry("segment-only.xml"));
  ASSERT_TRUE(zip->append_segment(**body));
  ASSERT_TRUE(zip->end_entry());
  ASSERT_TRUE(zip->finish());

  auto entries = read_archive(file.bytes());
  ASSERT_EQ(entries.size(), 5u);
  const std::string expected[] = {"hello", "", big, "<head>" + middle + "</tail>", middle};
  const char* names[] = {"a.txt", "empty", "big.bin", "joined.xml", "segment-only.xml"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].entry.name, names[i]);
    EXPECT_TRUE(entries[i].data == expected[i]) << names[i];
    // 0x0808 is bit 3 together with bit 11. The mask leaves the other flag bits free.
    EXPECT_EQ(entries[i].entry.flags & 0x0808, 0x0808) << "descriptor and UTF-8 name flags";
    EXPECT_FALSE(entries[i].entry.zip64_sizes);
    // Method 8 is deflate, expected even for the entry without data.
    EXPECT_EQ(entries[i].entry.method, 8);
  }
  EXPECT_FALSE(has_signature(file.bytes(), 0x06064b50)) << "no zip64 end record below the thresholds";
}

TEST(ZipWriterTest, Zip64RecordsOnceThresholdsAreReached) {
  ::tovren::testing::TempDir dir;
  ZipWriterOptions options;
  options.zip64_size_threshold = 1000;
  options.zip64_offset_threshold = 1000;
  // Four entries are written, so the entry count passes its threshold too.
  options.entry_count_threshold = 3;
  const std::string big = pseudo_text(50'000, 3);  // compressed and plain sizes beyond 1000
  const auto path = dir / "zip64.zip";
  {
    // The block destroys the writer and then its output file before the archive is read from disk.
    auto out = testing::new_output_file(path);
    auto zip = ZipArchiveWriter::create(*out, options);
    ASSERT_TRUE(zip);
    put_entry(*zip, "first", "small, offset 0");
    put_entry(*zip, "big", big);
    put_entry(*zip, "late", "small, offset past the threshold");
    // 5000 equal letters deflate to far less than 1000 bytes, so the plain size alone has to
    // trigger the zip64 sizes.
    put_entry(*zip, "fourth", std::string(5000, 'x'));  // plain size only beyond it
    ASSERT_TRUE(zip->finish());
  }
  const auto bytes = testing::read_file_bytes(path);
  auto entries = read_archive(bytes);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].data, "small, offset 0");
  EXPECT_FALSE(entries[0].entry.zip64_sizes);
  EXPECT_TRUE(entries[1].data == big);
  EXPECT_TRUE(entries[1].entry.zip64_sizes);
  EXPECT_EQ(entries[2].data, "small, offset past the threshold");
  // A far offset concerns the central directory and must not turn on zip64 sizes for a small
  // entry. The offset is past 1000 because random letters barely shrink: 50,000 of them still need
  // over 25,000 bytes.
  EXPECT_FALSE(entries[2].entry.zip64_sizes);
  EXPECT_GE(entries[2].entry.local_header_offset, 1000u);
  EXPECT_TRUE(entries[3].entry.zip64_sizes);
  EXPECT_EQ(entries[3].data, std::string(5000, 'x'));
  EXPECT_TRUE(has_signature(bytes, 0x06064b50)) << "zip64 end record";
  EXPECT_TRUE(has_signature(bytes, 0x07064b50)) << "zip64 locator";
  // The end record's counts are saturated.
  const std::size_t end = bytes.size() - 22;
  // The end record is 22 bytes long when there is no archive comment, so it starts that far from
  // the end.
  EXPECT_EQ(le32_at(bytes, end), 0x06054b50u);
  // Bytes 8 to 11 hold two 16-bit entry counts, for this disk and for the whole archive. 0xFFFF in
  // both sends a reader to the zip64 record.
  EXPECT_EQ(le32_at(bytes, end + 8), 0xFFFFFFFFu);

  // Python's zipfile reads the same archive and finds every CRC-32 right.
  const auto script = dir / "check.py";
  {
    std::ofstream s(script);
    s << "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "assert [i.filename for i in z.infolist()] == ['first', 'big', 'late', 'fourth']\n"
         "assert z.read('fourth') == b'x' * 5000\n";
  }
  // Exit code 0 means that every assert in the script held. testzip gives the name of the first
  // damaged entry, or None.
  EXPECT_EQ(testing::run_program({"/usr/bin/python3", script.string(), path.string()}, dir / "python.log"), 0);
}

TEST(ZipWriterTest, CallsOutOfTurnAreRefused) {
  MemoryFile file;
  auto zip = ZipArchiveWriter::create(file);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->write(std::string_view("x")).error().kind, WriteError::Kind::State);
  EXPECT_EQ(zip->end_entry().error().kind, WriteError::Kind::State);
  ASSERT_TRUE(zip->begin_entry("a"));
  // The refused calls must leave the open entry alone, since it is closed normally right after
  // them.
  EXPECT_EQ(zip->begin_entry("b").error().kind, WriteError::Kind::State);
  EXPECT_EQ(zip->finish().error().kind, WriteError::Kind::State);
  ASSERT_TRUE(zip->end_entry());
  // An empty name is an argument error, not a state error, and the archive can still be finished
  // afterwards.
  EXPECT_EQ(zip->begin_entry("").error().kind, WriteError::Kind::InvalidArgument);
  ASSERT_TRUE(zip->finish());
  EXPECT_EQ(zip->begin_entry("c").error().kind, WriteError::Kind::State);
  EXPECT_EQ(zip->finish().error().kind, WriteError::Kind::State);

  ZipWriterOptions bad;
  // One more than a 32-bit size field can hold. With such a threshold, a size could be too big for
  // the field and still not switch to zip64.
  bad.zip64_size_threshold = std::uint64_t{1} << 32;
  EXPECT_FALSE(ZipArchiveWriter::create(file, bad));
}

TEST(ZipWriterTest, AFailingOutputFileIsAnOutputError) {
  ::tovren::testing::TempDir dir;
  ::tovren::testing::FaultFileSystem fs;
  fs.fail_writes_after(1000, ENOSPC);
  auto out = fs.create_new_file(dir / "full.zip");
  ASSERT_TRUE(out);
  auto zip = ZipArchiveWriter::create(**out);
  ASSERT_TRUE(zip);
  WriteStatus status = zip->begin_entry("big");
  // Buffering decides which call first meets the full disk, so each step runs only while the
  // status is good and the first error is the one examined.
  if (status) status = zip->write(pseudo_text(2'000'000, 5));
  if (status) status = zip->end_entry();
  if (status) status = zip->finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, WriteError::Kind::Output);
  EXPECT_EQ(status.error().message, "the workbook file could not be written: No space left on device");
}

}  // namespace
}  // namespace tovren::xlsx_export
