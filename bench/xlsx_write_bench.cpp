// bench-xlsx-write [ROWS]: writes the export's full-data sheet (its 77
// text columns of a results export) of 1,048,574 synthetic rows, or ROWS,
// through the program's XLSX writer into a file, and measures on this
// machine, in the same run:
// - the floor: zlib's raw deflate, at the writer's level, of the same
//   worksheet XML bytes (read back from the written file through the
//   program's ZIP reader, which also checks the entry's CRC-32 and sizes;
//   only the deflate calls are timed);
// - the writer's peak resident memory for 65,536 rows beside its peak for
//   all rows: the rows stream through the deflater into an unnamed scratch
//   file, so the peak stays flat in the row count.
// Prints rows per second, the XML and file sizes, whether the worksheet
// entry needed its zip64 record (its XML passes 4 GiB at the full count),
// and the GOAL line: the write within 1.5 times the floor.
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/hex.h"
#include "bench_args.h"
#include "bench_report.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "parser/common/memory_budget.h"
#include "parser/xlsx/file_input.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/random_access_file.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx_export;
using Clock = std::chrono::steady_clock;

// With the header at row index 0, a full run fills indexes 1 to 1,048,574, which stays inside the
// 1,048,576 rows a worksheet can hold.
constexpr std::uint32_t kFullRows = 1'048'574;
constexpr std::uint32_t kSmallRows = 65'536;
// 37 statement, 31 interpreted and 9 review columns. The row arrays, the header loop and the
// direction table in write_book are sized by it, so a new column must be added to make and to the
// index lists there as well.
constexpr std::size_t kColumns = 77;

// Being noreturn, it lets callers use the value they have just tested on the next line without an
// else branch.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-xlsx-write: %s\n", what.c_str());
  std::exit(1);
}

std::string decimal(std::uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

// Keeps the last two digits with a leading zero: 7 gives "07" and 123 gives "23".
std::string two(std::uint32_t n) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + n / 10 % 10);
  out[1] = static_cast<char>('0' + n % 10);
  return out;
}

// The 77 texts of row `r`: statement columns A to AK, the 31 interpreted
// columns and the 9 review columns, as an export of results carries them.
class RowTexts {
 public:
  // The seed is a fixed formula, so the fingerprint is the same in each run. The cast keeps the
  // low eight bits: i = 7 gives 270, stored as 14. The 32 bytes become 64 hex digits.
  RowTexts() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 37 + 11);
    fingerprint_ = hex_lower(seed);
  }

  // Returns a reference to the one member array, which the next call overwrites, so a caller that
  // keeps a row has to copy it, as make_row_pool does. The texts depend on `r` alone: r = 1 gives
  // number 4100000001 and minute "2026-02-02 01:01".
  const std::array<std::string, kColumns>& make(std::uint32_t r) {
    static const char* kNames[] = {"محمد أحمد", "علي حسن", "سارة يوسف", "خالد محمود", "نور الدين", "ليلى سمير"};
    static const char* kTypes[] = {"Pay to merchant", "Administration", "Pay to Merchant for business"};
    const std::string number = decimal(4'100'000'000ULL + r);
    // The day is 1 + r % 28, so it never passes 28 and exists in each month, February included.
    const std::string minute = "2026-" + two(1 + r % 12) + "-" + two(1 + r % 28) + " " + two(r % 24) + ":" + two(r % 60);
    const std::string statement_minute = two(1 + r % 28) + "/" + two(1 + r % 12) + "/2026 " + two(r % 24) + ":" + two(r % 60);
    const std::string amount = format_minor_units(static_cast<ExportMinorUnits>(r % 100'000) * 37 + 5);
    // The cast comes before the multiplication because the product outgrows 32 bits: the pool's
    // highest r, 32,428,306, times 1,013 is about 32.8 billion.
    const std::string balance = format_minor_units(static_cast<ExportMinorUnits>(r) * 1'013 + 250'000);
    // 1,000,000 plus at most 8,999,999 has seven digits for any r, so the phone text has a
    // constant length of ten.
    const std::string phone = "059" + decimal(1'000'000 + r % 9'000'000);
    const std::string name = kNames[r % 6];
    const bool credit = r % 3 != 0;
    std::size_t i = 0;
    // The order of the calls is the column order, since each one fills the next slot. A column
    // without a value must still put an empty text, or all later columns would shift left.
    auto put = [&](std::string v) { t_[i++] = std::move(v); };
    // Statement columns A to AK.
    put(number);
    put(statement_minute);
    put(kTypes[r % 3]);
    put("وكيل " + decimal(r % 50));
    put(amount);
    put(amount);
    put("ILS");
    put(balance);
    put(balance);
    put("0.00");
    put("0.00");
    put(r % 5 == 0 ? "1.25" : "0.00");
    put("0.00");
    put("الوكيل الرئيسي");
    put(name + " / " + phone);
    put("محفظة");
    // The std::string in the middle is needed: two plain character pointers cannot be joined with
    // +.
    put(kNames[(r + 1) % 6] + std::string(" / 0598") + decimal(100'000 + r % 900'000));
    put("نقطة بيع " + decimal(r % 200));
    put(decimal(900'000'000 + r % 99'999'999));
    put(decimal(7'000'000 + r % 1'000'000));
    put(name);
    put("بنك فلسطين");
    put(decimal(8'000'000 + r % 1'000'000));
    put(kNames[(r + 2) % 6]);
    put("بنك القدس");
    put(phone);
    put("متجر " + decimal(r % 300));
    put("شخصي");
    put("0.00");
    put("INV-" + decimal(r));
    put(phone);
    put("REF" + decimal(10'000'000 + r));
    put("device-" + decimal(r % 40));
    put(credit ? "دائن" : "مدين");
    put("لا");
    // An empty text produces no cell at all, because write_book skips it.
    put("");
    put(r % 7 == 0 ? "ملاحظة على الحركة" : "");
    // The interpreted columns.
    put(minute);
    put(amount);
    put(amount);
    put(balance);
    put(balance);
    put("0.00");
    put("0.00");
    put("0.00");
    put(r % 5 == 0 ? "1.25" : "0.00");
    put("0.00");
    put(phone);
    put("Valid");
    put("Eligible");
    put("0" + phone.substr(1));
    put(r % 4 == 0 ? "Conflict" : "Matched");
    put(r % 4 == 0 ? "Resolved" : "None");
    put(decimal(1 + r % 3));
    put(decimal(10'000 + r % 5'000));
    put(name);
    put(r % 4 == 0 ? "Active" : "");
    put(r % 4 == 0 ? decimal(20'000 + r % 100) : "");
    put(r % 4 == 0 ? name : "");
    put(r % 4 == 0 ? "2026-05-01T10:00:00.000+03:00" : "");
    put(r % 4 == 0 ? "1" : "");
    put(fingerprint_);
    put(decimal(1 + r % 9));
    // Quotient and remainder of one division by 50,000: together with the 3 + r % 50,000 put
    // further down, r = 50,001 gives 2 here and 4 there.
    put(decimal(1 + r / 50'000));
    put("statement-2026-" + two(1 + r % 12) + ".xlsx");
    put("TransactionsXlsx");
    put(decimal(3 + r % 50'000));
    put("1");
    // The review columns.
    put(r % 9 == 0 ? "Approved" : "NoReview");
    put(r % 9 == 0 ? "InstantSale" : "");
    put(r % 9 == 0 ? "2026-06-01T12:00:00.000+03:00" : "");
    put("");
    put(r % 9 == 0 ? fingerprint_.substr(0, 32) : "");
    put(r % 9 == 0 ? "Matched" : "");
    put(r % 9 == 0 ? "Eligible" : "");
    put(r % 9 == 0 ? "0" + phone.substr(1) : "");
    put(r % 9 == 0 ? "rules-v3" : "");
    // The array is reused from row to row, so with too few puts the last columns would silently
    // keep the previous row's texts.
    if (i != kColumns) fail("row layout");
    return t_;
  }

 private:
  std::array<std::string, kColumns> t_;
  std::string fingerprint_;
};

// CPU seconds of this (single-threaded) process: steadier than the clock on
// a machine that other work shares.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Both times run from before the output file is created until it is closed and the workbook is
// destroyed. The file size is read after that.
struct WriteRun {
  double seconds = 0;
  double cpu = 0;
  long peak_kib = 0;
  std::uint64_t file_bytes = 0;
};

// The rows the sheets cycle through, made before the timing starts so that
// only the writer is timed: 4,096 rows (about 6 MiB of texts), far more
// than deflate's 32 KiB window holds.
constexpr std::uint32_t kRowPool = 4'096;

std::vector<std::array<std::string, kColumns>> make_row_pool() {
  RowTexts texts;
  std::vector<std::array<std::string, kColumns>> pool;
  pool.reserve(kRowPool);
  // 7919 is prime and divides none of the small moduli in make, so the pool still passes through
  // all their cases while neighbouring rows differ widely in their numbers. The largest product,
  // 4,095 * 7919, fits in 32 bits.
  for (std::uint32_t r = 0; r < kRowPool; ++r) pool.push_back(texts.make(r * 7919 + 1));
  return pool;
}

// Writes the sheet of `rows` rows into `file` through the writer.
WriteRun write_book(const std::filesystem::path& folder, const std::filesystem::path& file, std::uint32_t rows,
                    const std::vector<std::array<std::string, kColumns>>& pool) {
  // Resetting first makes the peak belong to this run and not to an earlier one. The row pool is
  // already resident by now, so it counts equally in the small and the full run.
  bench::reset_peak_rss();
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  {
    // The enclosing block ends before the clocks are read again, so tearing down the workbook is
    // part of the measured time.
    auto out = platform::real_file_system().create_new_file(file);
    if (!out) fail("cannot create the output file");
    XlsxWorkbook book(WorkbookOptions{folder, {}});
    CellFormat text_format;
    text_format.font_name = "Segoe UI";
    text_format.vertical = VerticalAlignment::Center;
    text_format.bottom = BorderSide{BorderStyle::Hair, Rgb{0xE1E6E5}};
    CellFormat ltr_format = text_format;
    ltr_format.reading_order = ReadingOrder::LeftToRight;
    CellFormat header_format = text_format;
    header_format.bold = true;
    header_format.font_color = Rgb{0xFFFFFF};
    header_format.fill_color = Rgb{0x0F766E};
    header_format.wrap_text = true;
    // Registers a format twice and returns both ids: index 0 plain, index 1 with the quote prefix.
    // `f` is taken by value, so setting the prefix does not change the caller's format.
    auto pair = [&](CellFormat f) {
      std::array<FormatId, 2> p{};
      p[0] = *book.add_format(f);
      f.quote_prefix = true;
      p[1] = *book.add_format(f);
      return p;
    };
    const auto text = pair(text_format);
    const auto ltr = pair(ltr_format);
    const auto header = pair(header_format);
    auto sheet = book.add_worksheet(kFullDataSheetName);
    if (!sheet) fail(sheet.error().message);
    XlsxWorksheet& s = **sheet;
    s.set_right_to_left();
    (void)s.freeze_panes(1, 0);
    // The loop below reads headers[0] to headers[76], so this layout must supply a header for each
    // of the 77 columns.
    const auto headers = full_data_headers(kResultsLayout);
    std::array<bool, kColumns> left_to_right{};
    // Zero-based column indexes that have to match the order of the puts in RowTexts::make: 0 is
    // the number, 4 and 5 the amounts, 25 and 30 the phone.
    for (std::size_t c : std::initializer_list<std::size_t>{0, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 16, 18, 19, 22, 25, 28,
                                                          29, 30, 31}) {
      left_to_right[c] = true;
    }
    // Index 37, the minute, is the first interpreted column and keeps the default direction; 38 to
    // 47 run from the first amount to the phone.
    for (std::size_t c = 38; c <= 47; ++c) left_to_right[c] = true;
    // Column 50 holds the phone text a second time.
    left_to_right[50] = true;
    // From the review timestamp at 70 to the last column; the two review columns before it, 68 and
    // 69, keep the default direction.
    for (std::size_t c = 70; c < kColumns; ++c) left_to_right[c] = true;
    for (std::uint32_t c = 0; c < kColumns; ++c) {
      (void)s.set_column_width(c, c < 37 ? 24 : 30);
      (void)s.set_column_format(c, left_to_right[c] ? ltr[0] : text[0]);
      if (auto r = s.write_string(0, c, headers[c], header[0]); !r) fail(r.error().message);
    }
    (void)s.set_row_height(0, 30);
    // Cells go out in ascending row and column order, the order worksheet XML stores them in. The
    // pool repeats every 4,096 rows: row 4,096 takes pool[0] and row 4,097 has the texts of row 1.
    for (std::uint32_t r = 1; r <= rows; ++r) {
      const auto& texts = pool[r % kRowPool];
      for (std::uint32_t c = 0; c < kColumns; ++c) {
        const std::string& v = texts[c];
        if (v.empty()) continue;
        const auto& formats = left_to_right[c] ? ltr : text;
        // A text that begins with a formula trigger gets the quote-prefixed twin of its column's
        // format; the look is otherwise the same.
        if (auto w = s.write_string(r, c, v, formats[starts_with_formula_trigger(v) ? 1 : 0]); !w) {
          fail(w.error().message);
        }
      }
    }
    (void)s.set_autofilter(CellRange{0, 0, rows, kColumns - 1});
    // One range per column, starting at row 1 so that the header is left out.
    for (std::uint32_t c = 0; c < kColumns; ++c) (void)s.ignore_number_stored_as_text(CellRange{1, c, rows, c});
    // The sheet is complete only after save, and the close is checked as well because a write
    // error can surface there.
    if (auto r = book.save(**out); !r) fail(r.error().message);
    if (!(*out)->close()) fail("cannot close the output file");
  }
  WriteRun run;
  run.seconds = bench::seconds_since(start);
  run.cpu = cpu_seconds() - cpu_start;
  run.peak_kib = bench::peak_rss_kib();
  run.file_bytes = std::filesystem::file_size(file);
  return run;
}

struct Floor {
  double deflate_seconds = 0;
  double deflate_cpu = 0;
  std::uint64_t xml_bytes = 0;
  bool zip64 = false;
};

// Inflates the worksheet entry of `file` (untimed, its CRC-32 checked at its
// end) and deflates the same bytes with zlib at the writer's level (timed).
Floor deflate_floor(const std::filesystem::path& file) {
  auto opened = platform::RandomAccessFile::open(file);
  if (!opened) fail("cannot open the written file");
  xlsx::FileRandomAccessInput input(*opened);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  ReaderLimits limits;
  // 1 << 40 is 1 TiB, far above the 4 GiB that the worksheet XML passes at the full count. The
  // ratio limit is raised too, since a sheet that repeats 4,096 rows is highly compressible.
  limits.input_bytes = std::uint64_t{1} << 40;
  limits.part_decompressed_bytes = std::uint64_t{1} << 40;
  limits.total_decompressed_bytes = std::uint64_t{1} << 40;
  limits.compression_ratio = std::uint64_t{1} << 32;
  auto archive = zip::open_zip_archive(input, budget, limits);
  if (!archive) fail("the written file does not open: " + xlsx_error_debug(archive.error()));
  const auto index = zip::find_zip_entry(*archive, "xl/worksheets/sheet1.xml");
  if (!index) fail("no worksheet entry");
  Floor floor;
  floor.zip64 = archive->entry(*index).zip64_sizes;
  auto reader = zip::open_zip_entry(*archive, *index);
  if (!reader) fail("the worksheet entry does not open");

  // Zeroed fields leave the allocator hooks null, which makes zlib use its own.
  z_stream z{};
  const int level = ZipWriterOptions{}.compression_level;
  // Window bits of -15 mean raw deflate with a 32 KiB window and no zlib header or checksum, the
  // form a ZIP entry holds. The level comes from the writer's own options so that both sides do
  // the same compression work.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  std::vector<std::uint8_t> in(std::size_t{1} << 20);
  std::vector<std::uint8_t> out(std::size_t{1} << 20);
  Clock::duration timed{};
  double cpu = 0;
  for (;;) {
    auto n = zip::read_zip_entry(*reader, in);
    if (!n) fail("the worksheet entry does not read back");
    // An empty read marks the end of the entry. That last pass has no input and only makes deflate
    // finish the stream.
    const bool last = *n == 0;
    floor.xml_bytes += *n;
    // Started after the read, so inflating the entry stays out of the floor.
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(*n);
    int rc = Z_OK;
    // The output is overwritten on each pass, as only the time matters. Before the end, the loop
    // goes on while input is left or the buffer came back full, which may mean more output is
    // pending; at the end it runs until zlib reports the stream's end.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    } while (last ? rc != Z_STREAM_END : (z.avail_in > 0 || z.avail_out == 0));
    timed += Clock::now() - start;
    cpu += cpu_seconds() - cpu_start;
    if (last) break;
  }
  deflateEnd(&z);
  archive->release(budget);
  floor.deflate_seconds = std::chrono::duration<double>(timed).count();
  floor.deflate_cpu = cpu;
  return floor;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "bench-xlsx-write [ROWS]";
  const std::uint32_t rows = argc > 1 ? bench::count_argument(argv[1], usage) : kFullRows;
  if (rows > kFullRows) fail("at most 1,048,574 rows fit below the header row");
  // Eight random bytes give a 16-digit suffix, so runs at the same time do not share a folder.
  auto suffix = platform::random_bytes<8>();
  if (!suffix) fail("no random bytes");
  const auto folder = std::filesystem::temp_directory_path() / ("tovren-xlsx-write-" + hex_lower(*suffix));
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

  const auto pool = make_row_pool();
  // With ROWS below 65,536 both runs write the same count: ROWS of 1,000 compares 1,000 rows with
  // 1,000.
  const std::uint32_t small_rows = std::min(rows, kSmallRows);
  const WriteRun small = write_book(folder, folder / "small.xlsx", small_rows, pool);
  std::filesystem::remove(folder / "small.xlsx");
  const WriteRun full = write_book(folder, folder / "full.xlsx", rows, pool);
  // Reads the full workbook back, so the folder can be removed only afterwards.
  const Floor floor = deflate_floor(folder / "full.xlsx");
  std::filesystem::remove_all(folder);

  std::printf("xlsx write: %u full-data rows of %zu columns in %.3f s (%.0f rows/s), worksheet XML %.1f MiB "
              "(%.0f MiB/s), file %.1f MiB, worksheet entry zip64: %s\n",
              rows, kColumns, full.seconds, rows / full.seconds, static_cast<double>(floor.xml_bytes) / 1048576.0,
              static_cast<double>(floor.xml_bytes) / 1048576.0 / full.seconds,
              static_cast<double>(full.file_bytes) / 1048576.0, floor.zip64 ? "yes" : "no");
  std::printf("xlsx write: CPU time %.3f s beside the floor's %.3f s (ratio %.2fx)\n", full.cpu, floor.deflate_cpu,
              full.cpu / floor.deflate_cpu);
  std::printf("xlsx write: peak resident memory %.1f MiB for %u rows, %.1f MiB for %u rows\n",
              static_cast<double>(small.peak_kib) / 1024.0, small_rows, static_cast<double>(full.peak_kib) / 1024.0,
              rows);
  const int level = ZipWriterOptions{}.compression_level;
  // A negative level is zlib's request for its default, which is level 6, so the label prints 6
  // instead of -1.
  const std::string floor_name =
      "zlib deflate of the same worksheet XML, level " + decimal(static_cast<std::uint64_t>(level < 0 ? 6 : level));
  // The goal compares wall-clock times: a write of 3 s over a floor of 2 s is exactly 1.5. The CPU
  // ratio above is printed for information.
  bench::print_goal({"write " + decimal(rows) + " full-data rows through the XLSX writer", full.seconds, floor_name,
                     floor.deflate_seconds, bench::GoalKind::Ratio, 1.5, ""},
                    full.peak_kib);
  return 0;
}
