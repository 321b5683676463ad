// Archive open: every refusal with its code, reason and location, the budget
// left behind by failures, and valid archives (plain, zip64, descriptors).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "archive_writer.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"
#include "zip_test_support.h"

namespace tovren::zip {
namespace {

using testing::ArchiveLayout;
using testing::ArchiveOptions;
using testing::build_archive;
using testing::Bytes;
using testing::bytes_of;
using testing::entry;
using testing::put_le16;
using testing::put_le32;
using testing::put_le64;
using testing::WriterEntry;

// Builds small archives, damages chosen fields at offsets from the layout, and checks how the open
// answers. Refusal tests go through open_error, which opens via open_bytes and also checks that
// the failed open left nothing charged. Tests that read entries keep their own input and budget
// alive beside the archive, because open_bytes releases the archive before it returns. Others
// probe limits one step either side of the boundary, descriptor and zip64 forms, and failing
// inputs.
XlsxResult<ZipArchive> open_bytes(const Bytes& bytes, MemoryBudget& budget,
                                  const ReaderLimits& limits = ReaderLimits::import_defaults()) {
  MemoryInput input(bytes);
  auto archive = open_zip_archive(input, budget, limits);
  // The archive must not outlive `input` here: tests that read entries keep their own input.
  if (archive) archive->release(budget);
  return archive;
}

// If the archive opens after all, the test is marked failed and a default error is returned, as
// there is no error to read. Callers can then go on comparing without touching an empty result.
XlsxError open_error(const Bytes& bytes) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto r = open_bytes(bytes, budget);
  EXPECT_FALSE(r) << "archive opened";
  EXPECT_EQ(budget.used, 0u) << "charges left after a failed open";
  EXPECT_FALSE(budget.poisoned);
  return r ? XlsxError{} : r.error();
}

// The second entry is passed method 0, so its data is stored, while the first is deflated. Cases
// that damage index 1 check that the open looks past the first entry.
ArchiveLayout two_entries(ArchiveOptions options = {}) {
  return build_archive({entry("[Content_Types].xml", "<Types/>"), entry("xl/workbook.xml", "<workbook/>", 0)},
                       options);
}

// make is a function, so the bytes are built when the case runs, inside its trace label. An empty
// reason means that just the code and location are compared.
struct RefusalCase {
  const char* label;
  std::function<Bytes()> make;
  FindingCode code;
  std::string_view reason;
  XlsxLocation location;
};

XlsxLocation none() { return XlsxLocation::none(); }
XlsxLocation part(std::string_view n) { return XlsxLocation::at_part(n); }

// A case usually starts from a valid archive and changes one thing, so the expected reason can
// come from that change alone. Where a change would also trip an earlier check, the case adjusts
// the other fields to keep them consistent.
TEST(ZipArchiveTest, RefusalsCarryCodeReasonAndLocation) {
  const FindingCode kMalformed = FindingCode::MalformedFile;
  const FindingCode kUnsupported = FindingCode::UnsupportedFile;
  const RefusalCase cases[] = {
      {"three bytes", [] { return Bytes{0x50, 0x4b, 0x03}; }, kUnsupported, "not_zip", none()},
      {"wrong signature", [] { return bytes_of("PK\x05\x06 and more bytes than 22 here"); }, kUnsupported,
       "not_zip", none()},
      {"21 bytes", [] {
         Bytes b(21, 0);
         // The local header signature gets the input past the not_zip check, but 21 bytes cannot
         // hold an end record, which takes at least 22.
         put_le32(b, 0, 0x04034b50);
         return b;
       }, kMalformed, "no_eocd", none()},
      {"stray byte after the end record", [] {
         auto b = two_entries().bytes;
         // The end record declares a comment of length 0, so it now ends one byte before the file
         // does.
         b.push_back(0);
         return b;
       }, kMalformed, "no_eocd", none()},
      {"second consistent end record in the comment", [] {
         auto l = two_entries();
         // A bare end record of 22 bytes, placed as the real record's comment. Both records then
         // end exactly at the end of the file.
         Bytes fake(22, 0);
         put_le32(fake, 0, 0x06054b50);
         put_le16(fake, 8, 2);
         put_le16(fake, 10, 2);
         // The fake record starts 22 bytes after the real one, so its directory size grows by 22
         // to reach from the same offset up to its own start. Without that it would be
         // inconsistent and no rival to the real record.
         put_le32(fake, 12, static_cast<std::uint32_t>(l.cd_size + 22));
         put_le32(fake, 16, static_cast<std::uint32_t>(l.cd_offset));
         // Offset 20 holds the comment length; 22 makes the real record cover the fake one.
         put_le16(l.bytes, l.end_offset + 20, 22);
         l.bytes.insert(l.bytes.end(), fake.begin(), fake.end());
         return l.bytes;
       }, kMalformed, "ambiguous_eocd", none()},
      {"gap before the end record", [] {
         ArchiveOptions o;
         // One byte makes directory offset plus size fall one short of the end record.
         o.between_directory_and_end = {0};
         return two_entries(o).bytes;
       }, kMalformed, "central_directory_bounds", none()},
      {"saturated count without locator", [] {
         auto l = two_entries();
         // Offset 8 is the record count for this disk. The value 0xFFFF refers the reader to zip64
         // records, and this archive has none.
         put_le16(l.bytes, l.end_offset + 8, 0xFFFF);
         return l.bytes;
       }, kMalformed, "bad_zip64_locator", none()},
      {"zip64 record size 43", [] {
         ArchiveOptions o;
         o.zip64_end = true;
         auto l = two_entries(o);
         // One less than 44, the size of a zip64 end record without extra data.
         put_le64(l.bytes, l.zip64_end_offset + 4, 43);
         return l.bytes;
       }, kMalformed, "bad_zip64_eocd", none()},
      {"zip64 record not ending at the locator", [] {
         ArchiveOptions o;
         o.zip64_end = true;
         auto l = two_entries(o);
         // With 45 the record would run one byte into the locator that follows it directly.
         put_le64(l.bytes, l.zip64_end_offset + 4, 45);
         return l.bytes;
       }, kMalformed, "bad_zip64_eocd", none()},
      {"zip64 declaring 65536 entries", [] {
         ArchiveOptions o;
         o.zip64_end = true;
         auto l = two_entries(o);
         // Offsets 24 and 32 are the two entry counts. Both are changed, so they still agree and
         // the case does not turn into a multi_disk one. The refusal is a limit, hence the empty
         // reason.
         put_le64(l.bytes, l.zip64_end_offset + 24, 65536);
         put_le64(l.bytes, l.zip64_end_offset + 32, 65536);
         return l.bytes;
       }, FindingCode::ResourceLimitExceeded, "", none()},
      {"disk number", [] {
         auto l = two_entries();
         put_le16(l.bytes, l.end_offset + 4, 1);
         return l.bytes;
       }, kMalformed, "multi_disk", none()},
      {"records on this disk differ", [] {
         auto l = two_entries();
         // The count for this disk becomes 1 while the total at offset 10 stays 2.
         put_le16(l.bytes, l.end_offset + 8, 1);
         return l.bytes;
       }, kMalformed, "multi_disk", none()},
      {"zip64 locator disk count 2", [] {
         ArchiveOptions o;
         o.zip64_end = true;
         auto l = two_entries(o);
         // Offset 16 of the locator is the total number of disks, which the writer sets to 1.
         put_le32(l.bytes, l.locator_offset + 16, 2);
         return l.bytes;
       }, kMalformed, "multi_disk", none()},
      {"three declared, two present and other bytes", [] {
         ArchiveOptions o;
         o.record_count = 3;
         // Ten filler bytes stand where a third record is declared. The directory size is raised
         // by 10 below, so the bounds still meet the end record and the count is what fails.
         o.between_directory_and_end = Bytes(10, 0x41);
         auto l = two_entries(o);
         put_le32(l.bytes, l.end_offset + 12, static_cast<std::uint32_t>(l.cd_size + 10));
         return l.bytes;
       }, kMalformed, "central_directory_count", none()},
      {"directory longer than its records", [] {
         ArchiveOptions o;
         // Same filler, but the count stays 2: both records parse and ten bytes are left over.
         o.between_directory_and_end = Bytes(10, 0x41);
         auto l = two_entries(o);
         put_le32(l.bytes, l.end_offset + 12, static_cast<std::uint32_t>(l.cd_size + 10));
         return l.bytes;
       }, kMalformed, "central_directory_count", none()},
      {"central signature", [] {
         auto l = two_entries();
         put_le32(l.bytes, l.central_offsets[1], 0x02014b51);
         return l.bytes;
       }, kMalformed, "bad_central_header", none()},
      {"encrypted", [] {
         auto e = entry("xl/a.xml", "x");
         // Bit 0 of the flags marks an encrypted entry. The name is readable, so the error can
         // point at it.
         e.flags = 1;
         return build_archive({e}).bytes;
       }, kUnsupported, "encrypted_entry", part("xl/a.xml")},
      {"strong encryption, name not UTF-8", [] {
         // The byte 0xFF never occurs in UTF-8, so the name cannot serve as a location. The
         // expected reason is still the encryption, not bad_entry_name.
         auto e = entry("xl/\xff.xml", "x");
         e.flags = 0x40;
         return build_archive({e}).bytes;
       }, kUnsupported, "encrypted_entry", none()},
      {"method 12", [] {
         auto e = entry("xl/a.xml", "x", 12);
         return build_archive({e}).bytes;
       }, kUnsupported, "unsupported_compression", part("xl/a.xml")},
      {"truncated extra record", [] {
         auto e = entry("a", "x");
         // Two bytes hold an id but no length, and an extra record needs four bytes for its
         // header.
         e.central_extra = {0x01, 0x00};
         return build_archive({e}).bytes;
       }, kMalformed, "bad_zip64_extra", none()},
      {"second zip64 record", [] {
         auto e = entry("a", "x");
         e.zip64 = true;
         // The writer puts this after the 24-byte zip64 record, giving a second record with id 1
         // and length 0.
         e.central_extra = {0x01, 0x00, 0x00, 0x00};
         return build_archive({e}).bytes;
       }, kMalformed, "bad_zip64_extra", none()},
      {"zip64 record too short", [] {
         auto e = entry("a", "x");
         e.zip64 = true;
         auto l = build_archive({e});
         // The offset skips the 46-byte fixed header, the one-byte name and the record's id to
         // reach its length. The eight bytes this leaves over are the local offset, 0, which parse
         // as two empty extra records, so the short zip64 record is the fault found.
         put_le16(l.bytes, l.central_offsets[0] + 46 + 1 + 2, 16);  // 16 bytes for three 8-byte values
         return l.bytes;
       }, kMalformed, "bad_zip64_extra", none()},
      {"saturated size without zip64 record", [] {
         auto l = build_archive({entry("a", "x")});
         // Offset 20 is the compressed size; saturated, it calls for a zip64 value that the entry
         // does not carry.
         put_le32(l.bytes, l.central_offsets[0] + 20, 0xFFFFFFFF);
         return l.bytes;
       }, kMalformed, "missing_zip64_fields", none()},
      {"start disk 1", [] {
         auto l = build_archive({entry("a", "x")});
         // Offset 34 is the disk on which the entry starts.
         put_le16(l.bytes, l.central_offsets[0] + 34, 1);
         return l.bytes;
       }, kMalformed, "multi_disk", none()},
      {"name not UTF-8", [] { return build_archive({entry("xl/\xc0\xaf.xml", "x")}).bytes; }, kMalformed,
       "bad_entry_name", none()},
      {"stored sizes differ", [] {
         auto e = entry("a", "abc", 0);
         // Stored data has equal sizes by definition; here 3 compressed bytes stand against 4
         // declared uncompressed.
         e.uncompressed_size = 4;
         return build_archive({e}).bytes;
       }, kMalformed, "size_mismatch", part("a")},
      {"names differing in ASCII case", [] {
         return build_archive({entry("xl/workbook.xml", "a"), entry("XL/Workbook.XML", "b")}).bytes;
       }, kMalformed, "duplicate_entry", none()},  // location checked separately
      {"local signature", [] {
         auto l = two_entries();
         put_le32(l.bytes, l.local_offsets[1], 0x04034b51);
         return l.bytes;
       }, kMalformed, "bad_local_header", part("xl/workbook.xml")},
      {"same local offset", [] {
         auto l = build_archive({entry("a", "x"), entry("b", "y")});
         // Offset 42 is the local header offset, so both central records now name the header of
         // "a".
         put_le32(l.bytes, l.central_offsets[1] + 42, static_cast<std::uint32_t>(l.local_offsets[0]));
         return l.bytes;
       }, kMalformed, "overlapping_entries", none()},  // either entry may come second
      {"data running into the directory", [] {
         auto l = build_archive({entry("a", "some text to deflate")});
         // The compressed size claims 1000 bytes, far more than lie between the local header and
         // the directory. The local header keeps the true size, yet the expected reason is the
         // bounds.
         put_le32(l.bytes, l.central_offsets[0] + 20, 1000);
         return l.bytes;
       }, kMalformed, "entry_bounds", part("a")},
      {"descriptor values differ", [] {
         auto e = entry("a", "text");
         e.data_descriptor = true;
         auto l = build_archive({e});
         // The descriptor keeps the computed CRC and the CRC in the local header is 0, so the
         // central value disagrees with the descriptor.
         put_le32(l.bytes, l.central_offsets[0] + 16, 1234);  // central CRC
         return l.bytes;
       }, kMalformed, "data_descriptor_mismatch", part("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    XlsxError e = open_error(c.make());
    EXPECT_EQ(e.code, c.code) << xlsx_error_debug(e);
    // Limit refusals carry no reason text, so their case is checked by code and location.
    if (!c.reason.empty()) {
      EXPECT_TRUE(e.is_reason(c.reason)) << xlsx_error_debug(e);
    }
    // For these two the error may name either entry of the pair, and the next test checks that.
    if (c.reason != "duplicate_entry" && c.reason != "overlapping_entries") {
      EXPECT_EQ(e.location, c.location) << xlsx_error_debug(e);
    }
  }
}

// Accepts either entry of the pair, so the test does not depend on the order in which the open
// compares entries. The location must still be one of the two names exactly as written, not a
// case-folded form.
TEST(ZipArchiveTest, DuplicateAndOverlapPointAtOneOfThePair) {
  auto dup = open_error(build_archive({entry("xl/workbook.xml", "a"), entry("XL/Workbook.XML", "b")}).bytes);
  EXPECT_TRUE(dup.location == part("xl/workbook.xml") || dup.location == part("XL/Workbook.XML"));
  auto l = build_archive({entry("a", "x"), entry("b", "y")});
  put_le32(l.bytes, l.central_offsets[1] + 42, static_cast<std::uint32_t>(l.local_offsets[0]));
  auto overlap = open_error(l.bytes);
  EXPECT_TRUE(overlap.location == part("a") || overlap.location == part("b"));
}

TEST(ZipArchiveTest, LimitsAtTheirBoundaries) {
  // Compression ratio: 102,400 bytes pass whatever the ratio; 102,401 need 1/100.
  Bytes zeros_ok(102'400, 0);
  // Zeros deflate to far less than a hundredth of their size, so both buffers break the ratio and
  // only the one-byte difference in length decides.
  Bytes zeros_bad(102'401, 0);
  WriterEntry ok = entry("ok", "");
  ok.content = zeros_ok;
  WriterEntry bad = entry("bad", "");
  bad.content = zeros_bad;
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  EXPECT_TRUE(open_bytes(build_archive({ok}).bytes, budget));
  auto ratio = open_error(build_archive({bad}).bytes);
  EXPECT_TRUE(ratio.is_limit(100, LimitKind::CompressionRatio));
  EXPECT_EQ(ratio.location, part("bad"));
  WriterEntry enough = bad;
  // 1,025 times 100 is 102,500, enough for 102,401 bytes; 1,024 would allow 102,400 and fall one
  // short. The data is replaced by as many zero bytes so that declared and real length agree. They
  // are not a deflate stream of the content, which shows that the open does not decode data.
  enough.compressed_size = 1'025;  // 102,500 allowed
  enough.data = Bytes(1'025, 0);
  EXPECT_TRUE(open_bytes(build_archive({enough}).bytes, budget));

  // Per-part declared size: 2^32 passes the part check, 2^32 + 1 does not.
  WriterEntry big = entry("big", "");
  // The size does not fit in 32 bits, so it has to travel in the zip64 record. A compressed size
  // of 0 breaks the ratio as well, yet the part limit is the error expected.
  big.zip64 = true;
  big.uncompressed_size = (std::uint64_t{1} << 32) + 1;
  big.compressed_size = 0;
  auto part_limit = open_error(build_archive({big}).bytes);
  EXPECT_TRUE(part_limit.is_limit(std::uint64_t{1} << 32, LimitKind::PartDecompressedBytes));
  EXPECT_EQ(part_limit.location, part("big"));

  // Input size: exactly 268,435,456 bytes open; one more byte is refused.
  for (std::uint64_t extra : {0u, 1u}) {
    WriterEntry huge = entry("h", "", 0);
    auto l = build_archive({huge});
    // The data starts after the 30 fixed bytes of the local header and the one-byte name "h".
    const std::uint64_t data_at = l.local_offsets[0] + 30 + 1;
    // Sized so that the archive and gap together come to 268,435,456 bytes, plus extra. The entry
    // is stored, so both of its sizes become the gap, and the directory offset in the end record
    // moves up by the same amount.
    const std::uint64_t gap = 268'435'456 - l.bytes.size() + extra;
    put_le32(l.bytes, l.central_offsets[0] + 20, static_cast<std::uint32_t>(gap));
    put_le32(l.bytes, l.central_offsets[0] + 24, static_cast<std::uint32_t>(gap));
    put_le32(l.bytes, l.end_offset + 16, static_cast<std::uint32_t>(l.cd_offset + gap));
    testing::GapInput input(l.bytes, data_at, gap);
    MemoryBudget b(MemoryBudget::kWorkbookReadLimit);
    auto r = open_zip_archive(input, b);
    if (extra == 0) {
      EXPECT_TRUE(r) << xlsx_error_debug(r.error());
    } else {
      // Stops here if the archive opened, since the next line reads the error.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_limit(268'435'456, LimitKind::InputBytes));
    }
  }
}

// The names are the UTF-8 forms of a small and a capital e with acute accent. Case folding for
// duplicates covers ASCII letters alone, so they count as two different entries.
TEST(ZipArchiveTest, NonAsciiCaseIsNotADuplicate) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  EXPECT_TRUE(open_bytes(build_archive({entry("\xc3\xa9.xml", "a"), entry("\xc3\x89.xml", "b")}).bytes, budget));
}

// Covers descriptors of 16, 12, 24 and 20 bytes, in the order of the cases. Draining the entry
// matters as well as opening it, because it runs the entry's data through the reader to its end.
// The second entry puts a local header, not the directory, right after the descriptor.
TEST(ZipArchiveTest, DataDescriptorForms) {
  struct Case {
    bool signature;
    bool zip64;
  };
  for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    // The leading colons are needed: inside this namespace a plain testing would find
    // tovren::testing first.
    SCOPED_TRACE(::testing::Message() << "signature " << c.signature << " zip64 " << c.zip64);
    auto e = entry("xl/a.xml", "descriptor content");
    e.data_descriptor = true;
    e.descriptor_signature = c.signature;
    e.zip64 = c.zip64;
    auto bytes = build_archive({e, entry("b", "after")}).bytes;
    MemoryInput input(bytes);
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    auto archive = open_zip_archive(input, budget);
    ASSERT_TRUE(archive) << xlsx_error_debug(archive.error());
    auto reader = open_zip_entry(*archive, 0);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(drain_zip_entry(*reader));
  }
}

// A descriptor may start with a signature or directly with the CRC, so a CRC equal to the
// signature can be read both ways. The sizes that follow have to settle it. The length is checked
// too, since taking the wrong form would give 16 instead of 12.
TEST(ZipArchiveTest, DescriptorWithoutSignatureWhoseCrcLooksLikeOne) {
  for (bool last : {true, false}) {
    SCOPED_TRACE(last ? "only 12 bytes before the directory" : "room for the signed form");
    auto e = entry("a", "x");
    e.data_descriptor = true;
    e.descriptor_signature = false;
    // This is not the real CRC of "x", so the test opens the archive but does not read the entry.
    e.crc = 0x08074b50;
    std::vector<WriterEntry> entries{e};
    if (!last) entries.push_back(entry("b", "y"));
    auto l = build_archive(entries);
    MemoryInput input(l.bytes);
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    auto archive = open_zip_archive(input, budget);
    ASSERT_TRUE(archive) << xlsx_error_debug(archive.error());
    const ZipEntry& a = archive->entry(0);
    // The descriptor is the last 12 bytes before whatever follows the entry: the directory, or the
    // local header of "b".
    const std::uint64_t descriptor_at = (last ? l.cd_offset : l.local_offsets[1]) - 12;
    // Called directly because a successful open does not show which form was chosen. The directory
    // offset is passed in both cases, so with a second entry there are more than 16 bytes ahead of
    // it.
    auto length = check_data_descriptor(
        input, descriptor_at, {a.compressed_size, a.uncompressed_size, l.cd_offset, a.crc32, false}, "a");
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, 12u);
  }
}

// Combines a zip64 entry, zip64 end records and an archive comment with a plain stored entry, so
// both kinds of central record occur in one directory.
TEST(ZipArchiveTest, Zip64ArchiveAndEntryOpenAndRead) {
  auto e = entry("xl/worksheets/sheet1.xml", std::string(5000, 'r'));
  e.zip64 = true;
  ArchiveOptions o;
  o.zip64_end = true;
  // The 15-byte comment puts the end record 37 bytes before the end of the file instead of 22, so
  // it has to be searched for.
  o.comment = "archive comment";
  auto bytes = build_archive({e, entry("a", "b", 0)}, o).bytes;
  MemoryInput input(bytes);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto archive = open_zip_archive(input, budget);
  ASSERT_TRUE(archive) << xlsx_error_debug(archive.error());
  ASSERT_EQ(archive->entry_count(), 2u);
  EXPECT_TRUE(archive->entry(0).zip64_sizes);
  EXPECT_EQ(archive->entry(0).uncompressed_size, 5000u);
  auto reader = open_zip_entry(*archive, 0);
  ASSERT_TRUE(reader);
  // Larger than the 5,000 bytes expected, so the span passed to read is not empty when the end is
  // reached, and a result of 0 means the end of the entry rather than a full buffer.
  Bytes out(6000);
  std::size_t total = 0;
  for (;;) {
    auto r = reader->read(std::span(out).subspan(total));
    ASSERT_TRUE(r);
    if (*r == 0) break;
    total += *r;
  }
  EXPECT_EQ(total, 5000u);
  // Reading 0 bytes and being finished are checked separately.
  EXPECT_TRUE(reader->finished());
}

TEST(ZipArchiveTest, EmptyArchiveAndBudgetAccounting) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  ArchiveOptions with_prefix;  // the file must still begin with a local header signature
  // Without entries the file would begin with the end record's signature, which the open refuses
  // as not_zip. The writer counts the prefix in its offsets, so the directory still lies where the
  // end record says.
  with_prefix.prefix = {0x50, 0x4b, 0x03, 0x04};
  auto empty = build_archive({}, with_prefix).bytes;
  MemoryInput empty_input(empty);
  auto none_open = open_zip_archive(empty_input, budget);
  ASSERT_TRUE(none_open);
  // The fixed part of the charge, held even with no entries.
  EXPECT_EQ(none_open->held_bytes(), 32'768u);
  none_open->release(budget);
  // Has to be back to 0 here, because the same budget is compared with the second archive's charge
  // below.
  EXPECT_EQ(budget.used, 0u);

  auto bytes = build_archive({entry("ab", "1"), entry("cde", "2")}).bytes;
  MemoryInput input(bytes);
  auto archive = open_zip_archive(input, budget);
  ASSERT_TRUE(archive);
  // 128 + 5 + 2 + 32,768 is 32,903 bytes, 135 more than the empty archive holds. A change to what
  // the archive keeps per entry shows up here.
  EXPECT_EQ(archive->held_bytes(), 2 * 64u + 5u + 2u + 32'768u);
  EXPECT_EQ(budget.used, archive->held_bytes());
  // Lookup ignores ASCII case, so "AB" finds "ab" at index 0, but the whole name must match: "a"
  // is not found.
  EXPECT_EQ(find_zip_entry(*archive, "AB"), std::optional<std::size_t>(0));
  EXPECT_EQ(find_zip_entry(*archive, "a"), std::nullopt);
  archive->release(budget);
  EXPECT_EQ(budget.used, 0u);
}

// Raises the limit in steps of 7 from 0, so that refusals fall at different points of the open,
// until one limit is large enough. Whatever had been charged before the refusal must be given
// back. The budget is new for every limit, so nothing carries over from one attempt to the next.
TEST(ZipArchiveTest, EveryBudgetRefusalReturnsAllCharges) {
  auto bytes = build_archive({entry("xl/a.xml", "1"), entry("xl/b.xml", "2"), entry("xl/c.xml", "3")}).bytes;
  MemoryInput input(bytes);
  bool opened = false;
  for (std::uint64_t limit = 0; limit < 40'000 && !opened; limit += 7) {
    MemoryBudget budget(limit);
    auto archive = open_zip_archive(input, budget);
    if (archive) {
      opened = true;
      continue;
    }
    // The error has to carry the very limit that was set, and it points at no part even if a
    // particular entry's charge was the one refused.
    EXPECT_TRUE(archive.error().is_limit(limit, LimitKind::MemoryBudget)) << xlsx_error_debug(archive.error());
    EXPECT_EQ(archive.error().location, none());
    EXPECT_EQ(budget.used, 0u) << "limit " << limit;
    EXPECT_FALSE(budget.poisoned);
  }
  // Without this the test would also pass if every limit below 40,000 were refused, and the loop
  // would never have reached the last charges.
  EXPECT_TRUE(opened);
}

TEST(ZipArchiveTest, InputFailures) {
  auto l = two_entries();
  {  // a file that comes up short of its size
    // The fault lies ten bytes into the central directory, after the end record has been found, so
    // charges may already have been made. No error is supplied, so the open has to report input_io
    // itself.
    testing::FaultInput input(l.bytes, l.cd_offset + 10, std::nullopt);
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    auto r = open_zip_archive(input, budget);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_reason("input_io"));
    EXPECT_EQ(r.error().location, none());
    EXPECT_EQ(budget.used, 0u);
  }
  {  // a carried error from the input comes back unchanged
    // The location names a part that this archive does not have. If the open built its own error,
    // or replaced this one with input_io, the comparison below would fail.
    auto carried = XlsxError::malformed("carried_reason", part("elsewhere"));
    testing::FaultInput input(l.bytes, 0, xlsx_error_into_io(carried));
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    auto r = open_zip_archive(input, budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), carried);
  }
}

}  // namespace
}  // namespace tovren::zip

namespace tovren::zip {
namespace {

// The fuzz seeds are valid archives (one of them written by another ZIP
// writer): each opens and every entry reads to its end with its checks passed.
TEST(ZipArchiveTest, SeedArchivesOpenAndReadCleanly) {
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(ZIP_SEED_DIR)) {
    SCOPED_TRACE(file.path().string());
    std::ifstream in(file.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryInput input(bytes);
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    auto archive = open_zip_archive(input, budget);
    // Ends the whole test at the first seed that does not open, while a failed drain below lets
    // the remaining entries and seeds run.
    ASSERT_TRUE(archive) << xlsx_error_debug(archive.error());
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      auto reader = open_zip_entry(*archive, i);
      ASSERT_TRUE(reader) << xlsx_error_debug(reader.error());
      auto drained = drain_zip_entry(*reader);
      EXPECT_TRUE(drained) << xlsx_error_debug(drained.error());
    }
    ++seen;
  }
  // Guards against a seed directory that is empty or has lost files, where the loop would pass
  // without checking anything.
  EXPECT_GE(seen, 3);
}

}  // namespace
}  // namespace tovren::zip
