// The writer at the format's limits, too slow and too large for the test
// command (make xlsx-large-check; it needs about 10 GiB of free space in
// the temporary folder for a few minutes, and removes everything it wrote).
//
// One workbook: a sheet of all 1,048,576 rows (a header row, then a text, an
// amount and eight texts of 480 letters per row), whose XML passes 4 GiB,
// followed by a small second sheet. The archive is written with stored
// deflate blocks (level 0), so that the archive itself passes 4 GiB too: the
// big sheet's entry needs its zip64 sizes, the second sheet starts beyond
// 4 GiB (its offset in its zip64 record) and the central directory lies
// beyond 4 GiB (the zip64 end record and locator). The book is read back by
// Python's zipfile (every CRC-32, the zip64 records, the offsets), by
// python3-openpyxl in its read-only mode (every row of both sheets streamed:
// counts, the first and the last row exactly) and by the program's own ZIP
// and XML readers. The writer's peak resident memory after all rows must
// stay where it was after the first 65,536.
//
// LibreOffice is not asked: the LibreOffice of Debian 12 (7.4) refuses
// archives with zip64 records (see workbook_peer_test.cpp).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../own_reader.h"
#include "../peer_readers.h"
#include "../writer_test_support.h"
#include "temp_dir.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "parser/common/memory_budget.h"
#include "parser/xlsx/file_input.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"
#include "platform/random_access_file.h"

namespace tovren::xlsx_export::testing {
namespace {

constexpr std::uint32_t kRows = 1'048'576;
constexpr std::uint32_t kLongTexts = 8;
constexpr std::size_t kLongTextLength = 480;
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

std::string decimal(std::uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Letters that differ from row to row: windows into one fixed pool.
class LetterPool {
 public:
  LetterPool() : pool_(std::size_t{1} << 20, 'a') {
    std::uint32_t x = 11;
    for (char& c : pool_) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>('a' + (x >> 24) % 26);
    }
  }
  std::string_view text(std::uint32_t row, std::uint32_t column) const {
    const std::uint64_t start = (std::uint64_t{row} * 7919 + std::uint64_t{column} * 104'729) %
                                (pool_.size() - kLongTextLength);
    return std::string_view(pool_).substr(start, kLongTextLength);
  }

 private:
  std::string pool_;
};

std::string header_text(std::uint32_t column) { return "column " + decimal(column + 1); }
std::string first_text(std::uint32_t row) { return "row " + decimal(row); }
double amount(std::uint32_t row) { return row * 1.25 + 0.5; }

const std::vector<std::pair<std::string, double>>& after_cells() {
  static const std::vector<std::pair<std::string, double>> cells{
      {"after the first sheet", 46303.395833333336}, {"0012", 0.1}, {"=1+1", -2.5}};
  return cells;
}

Json text_value(std::string_view text) { return Json{{"text", std::string(text)}}; }
Json number_value(double v) { return Json{{"number", number_text(v)}}; }

TEST(LargeBookCheck, ArchivePastFourGiBAtTheRowLimitReadsBack) {
  ::tovren::testing::TempDir dir;
  const auto space = std::filesystem::space(dir.path());
  ASSERT_GE(space.available, std::uint64_t{10} << 30) << "needs 10 GiB free in " << dir.path();
  std::filesystem::create_directories(dir / "scratch");
  std::filesystem::create_directories(dir / "peers");
  const auto file = dir / "large.xlsx";

  const LetterPool pool;
  long peak_early = 0;
  long peak_all = 0;
  {
    WorkbookOptions options{dir / "scratch", {}};
    options.archive.compression_level = 0;
    XlsxWorkbook book(options);
    CellFormat amount_format;
    amount_format.number_format = "#,##0.00";
    const FormatId amount_id = *book.add_format(amount_format);
    auto rows = book.add_worksheet("Rows");
    ASSERT_TRUE(rows);
    XlsxWorksheet& sheet = **rows;
    sheet.set_right_to_left();
    ASSERT_TRUE(sheet.freeze_panes(1, 0));
    for (std::uint32_t c = 0; c < kLongTexts + 2; ++c) ASSERT_TRUE(sheet.write_string(0, c, header_text(c), 0));
    for (std::uint32_t r = 1; r < kRows; ++r) {
      bool written = sheet.write_string(r, 0, first_text(r), 0) && sheet.write_number(r, 1, amount(r), amount_id);
      for (std::uint32_t c = 0; c < kLongTexts; ++c) {
        written = written && sheet.write_string(r, c + 2, pool.text(r, c), 0);
      }
      ASSERT_TRUE(written) << "row " << r;
      if (r == 65'536) peak_early = peak_rss_kib();
    }
    ASSERT_TRUE(sheet.set_autofilter(CellRange{0, 0, kRows - 1, kLongTexts + 1}));
    auto after = book.add_worksheet("After");
    ASSERT_TRUE(after);
    for (std::uint32_t r = 0; r < after_cells().size(); ++r) {
      ASSERT_TRUE((*after)->write_string(r, 0, after_cells()[r].first, 0));
      ASSERT_TRUE((*after)->write_number(r, 1, after_cells()[r].second, 0));
    }
    auto out = new_output_file(file);
    ASSERT_NE(out, nullptr);
    auto saved = book.save(*out);
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(out->close());
    peak_all = peak_rss_kib();
  }
  std::filesystem::remove_all(dir / "scratch");
  const std::uint64_t file_size = std::filesystem::file_size(file);
  std::printf("large book: %.2f GiB; peak resident memory %.1f MiB after 65,536 rows, %.1f MiB after %u rows\n",
              static_cast<double>(file_size) / static_cast<double>(std::uint64_t{1} << 30), static_cast<double>(peak_early) / 1024.0,
              static_cast<double>(peak_all) / 1024.0, kRows);
  EXPECT_GT(file_size, kFourGiB);
  EXPECT_LE(peak_all, peak_early + 8 * 1024) << "memory grows with the rows";

  // Python's zipfile: every entry's CRC-32 and the zip64 records.
  {
    const Json z = read_with_peer("zip", {file}, dir / "peers")["large"];
    ASSERT_FALSE(z.contains("error")) << z["error"];
    EXPECT_TRUE(z["bad"].is_null()) << "every CRC-32 matches";
    bool saw_rows = false;
    bool saw_after = false;
    for (const auto& e : z["entries"]) {
      const std::string name = e["name"].get<std::string>();
      if (name == "xl/worksheets/sheet1.xml") {
        saw_rows = true;
        EXPECT_GT(e["size"].get<std::uint64_t>(), kFourGiB);
        EXPECT_GT(e["compressed"].get<std::uint64_t>(), kFourGiB);
        EXPECT_TRUE(e["zip64"].get<bool>());
      } else if (name == "xl/worksheets/sheet2.xml") {
        saw_after = true;
        EXPECT_GT(e["offset"].get<std::uint64_t>(), kFourGiB);
        EXPECT_TRUE(e["zip64"].get<bool>()) << "the offset in the zip64 record";
      } else {
        EXPECT_FALSE(e["zip64"].get<bool>()) << name;
      }
    }
    EXPECT_TRUE(saw_rows && saw_after);
  }

  // openpyxl, streaming every row.
  {
    const Json o = read_with_peer("openpyxl-stream", {file}, dir / "peers")["large"];
    ASSERT_FALSE(o.contains("error")) << o["error"];
    ASSERT_EQ(o["sheets"].size(), 2u);
    const Json& rows = o["sheets"][0];
    EXPECT_EQ(rows["name"], "Rows");
    EXPECT_EQ(rows["rows"].get<std::uint64_t>(), kRows);
    EXPECT_EQ(rows["cells"].get<std::uint64_t>(), std::uint64_t{kRows} * (kLongTexts + 2));
    Json first = Json::array();
    for (std::uint32_t c = 0; c < kLongTexts + 2; ++c) first.push_back(text_value(header_text(c)));
    EXPECT_EQ(rows["first"], first);
    Json last = Json::array({text_value(first_text(kRows - 1)), number_value(amount(kRows - 1))});
    for (std::uint32_t c = 0; c < kLongTexts; ++c) last.push_back(text_value(pool.text(kRows - 1, c)));
    EXPECT_EQ(rows["last"], last);
    const Json& after = o["sheets"][1];
    EXPECT_EQ(after["name"], "After");
    EXPECT_EQ(after["rows"].get<std::uint64_t>(), after_cells().size());
    EXPECT_EQ(after["first"], Json::array({text_value(after_cells()[0].first), number_value(after_cells()[0].second)}));
    EXPECT_EQ(after["last"], Json::array({text_value(after_cells()[2].first), number_value(after_cells()[2].second)}));
  }

  // The program's own readers: every entry read to its end (CRC-32 and
  // sizes checked there), the second sheet's cells.
  {
    auto opened = platform::RandomAccessFile::open(file);
    ASSERT_TRUE(opened);
    xlsx::FileRandomAccessInput input(*opened);
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    ReaderLimits limits;
    limits.input_bytes = std::uint64_t{1} << 40;
    limits.part_decompressed_bytes = std::uint64_t{1} << 40;
    limits.total_decompressed_bytes = std::uint64_t{1} << 40;
    auto archive = zip::open_zip_archive(input, budget, limits);
    ASSERT_TRUE(archive) << xlsx_error_debug(archive.error());
    EXPECT_GT(archive->central_directory_offset(), kFourGiB);
    std::string after_xml;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      const zip::ZipEntry& entry = archive->entry(i);
      SCOPED_TRACE(entry.name);
      auto reader = zip::open_zip_entry(*archive, i);
      ASSERT_TRUE(reader);
      std::uint64_t total = 0;
      for (;;) {
        auto n = zip::read_zip_entry(*reader, buffer);
        ASSERT_TRUE(n) << "the entry reads back whole";
        if (*n == 0) break;
        total += *n;
        if (entry.name == "xl/worksheets/sheet2.xml") {
          after_xml.append(reinterpret_cast<const char*>(buffer.data()), *n);
        }
      }
      EXPECT_EQ(total, entry.uncompressed_size);
      if (entry.name == "xl/worksheets/sheet1.xml") {
        EXPECT_TRUE(entry.zip64_sizes);
        EXPECT_GT(total, kFourGiB);
      }
      if (entry.name == "xl/worksheets/sheet2.xml") {
        EXPECT_GT(entry.local_header_offset, kFourGiB);
      }
    }
    archive->release(budget);
    auto part = read_own_part(after_xml);
    ASSERT_TRUE(part.ok) << part.error;
    for (std::uint32_t r = 0; r < after_cells().size(); ++r) {
      EXPECT_EQ(part.cells["A" + decimal(r + 1)].text, after_cells()[r].first);
      EXPECT_EQ(part.cells["B" + decimal(r + 1)].text, number_text(after_cells()[r].second));
    }
  }
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
