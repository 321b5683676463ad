// bench-xlsx-read [ROWS...]: generates statement workbooks (37 columns,
// Arabic texts, shared strings, deflated) of 100,000 rows (or the given
// counts) and measures, on this machine: the floor, which is zlib inflating
// the worksheet and shared-strings entries once (raw deflate in memory into a
// 64 KiB buffer, no CRC); one statement read pass; and the whole read of an
// import, its two passes one after the other. Prints rows per second,
// sheet-XML bytes per second, the read budget's peak, the process's peak
// resident memory during the reads (the generated archive included) and the
// GOAL line: the two passes within 3 times the floor. TOVREN_BENCH_PASSES=N
// repeats the passes N times more (for profiling).
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "bench_args.h"
#include "bench_report.h"
#include "parser/xlsx/statement_titles.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

namespace {

using namespace tovren;
using Clock = std::chrono::steady_clock;

// Column letters by zero-based index, 26 single letters and 11 double ones. The loops in generate
// run to 37 and index this array directly, so the two sizes must change together.
const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                          "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                          "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

// The zip is what the reader gets; the streams are what the floor inflates. Both come from the
// same compressed data, so the two timings cover the same worksheet and shared strings.
struct Generated {
  testing::Bytes zip;
  std::size_t sheet_bytes = 0;
  std::size_t sst_bytes = 0;
  // The raw deflate streams of the shared strings and of the worksheet.
  std::vector<testing::Bytes> streams;
};

Generated generate(std::size_t rows) {
  const std::vector<std::string> pool_words = {"تحويل", "شراء", "إيداع", "سحب", "محمد", "أحمد", "علي",
                                               "فلسطين", "شيكل", "بنك", "نقطة بيع", "مدين", "دائن"};
  std::vector<std::string> sst_items;
  // The number at the end keeps the 500 strings distinct although the word pairs repeat. Item 14,
  // for example, joins word 1 with word 14 / 13 = 1 and ends in "14".
  for (std::size_t i = 0; i < 500; ++i) {
    sst_items.push_back(pool_words[i % pool_words.size()] + " " + pool_words[(i / 13) % pool_words.size()] + " " +
                        std::to_string(i));
  }
  for (auto t : xlsx::kStatementTitles) sst_items.emplace_back(t);
  // Index of the first title, right after the 500 pooled strings. The order of the pushes is the
  // index: titles take 500 to 536, the sheet heading 537, and the unique strings of the rows
  // follow from 538.
  const std::size_t header_base = 500;
  sst_items.emplace_back("كشف حساب");
  std::string sheet;
  // A rough 30 bytes per cell, reserved in advance to avoid repeated regrowth of a very large
  // string. It is only a capacity, so a wrong estimate costs memory or time and not correctness.
  sheet.reserve(rows * 37 * 30);
  sheet += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  sheet += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(header_base + 37) + "</v></c></row><row r=\"2\">";
  for (std::size_t c = 0; c < 37; ++c) {
    sheet += "<c r=\"" + std::string(kColumns[c]) + "2\" t=\"s\"><v>" + std::to_string(header_base + c) + "</v></c>";
  }
  sheet += "</row>";
  for (std::size_t r = 0; r < rows; ++r) {
    // Sheet rows count from 1, and the heading and the titles take the first two, so data row 0 is
    // written as row 3.
    const std::string rn = std::to_string(r + 3);
    sheet += "<row r=\"" + rn + "\">";
    for (std::size_t c = 0; c < 37; ++c) {
      std::size_t index = 0;
      if (c == 0 || c == 31) {  // unique transaction number and reference per row
        // The index is read before the push, so it names the string about to be added. Row 0 gets
        // 538 and 539, row 1 gets 540 and 541; the shared strings therefore grow by two items per
        // row.
        index = sst_items.size();
        sst_items.push_back((c == 0 ? "TX-" : "REF-") + std::to_string(r));
      } else {
        // Stays within the pooled strings and never reaches a title. Row 2, column 5 gives (14 +
        // 65) % 500 = 79. Within a row the column steps span at most 36 * 13 = 468, so its pooled
        // cells all differ.
        index = (r * 7 + c * 13) % 500;
      }
      sheet += "<c r=\"" + std::string(kColumns[c]) + rn + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const auto& s : sst_items) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";

  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r\" Type=\"" + rels + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              rels + "\"><sheets><sheet r:id=\"a\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"" + rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"b\" Type=\"" + rels + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  std::vector<testing::WriterEntry> entries;
  Generated g;
  for (const auto& [name, content] : files) {
    testing::WriterEntry e;
    e.name = name;
    e.content = testing::bytes_of(content);
    e.data = testing::deflate_raw(e.content, 6);
    // Copies the compressed bytes, because the entry itself is moved into the list for the archive
    // writer on the next line.
    if (name == "xl/sharedStrings.xml" || name == "xl/worksheets/sheet1.xml") g.streams.push_back(*e.data);
    entries.push_back(std::move(e));
  }
  g.sheet_bytes = sheet.size();
  g.sst_bytes = sst.size();
  g.zip = testing::build_archive(entries).bytes;
  return g;
}

// zlib inflating each stream once into a reused 64 KiB buffer.
double inflate_floor(const Generated& g) {
  // Allocated before the clock starts, so the floor does not include the allocation. A result of
  // -1 reports a failed inflate.
  std::vector<unsigned char> out(64 * 1024);
  const auto start = Clock::now();
  for (const auto& stream : g.streams) {
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate without a zlib header or checksum, the
    // form in which zip entries are stored.
    if (inflateInit2(&z, -15) != Z_OK) return -1;
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    // The output is discarded: each turn points zlib back to the start of the buffer. The loop
    // ends on Z_STREAM_END or an error; a truncated stream stops making progress and ends it with
    // Z_BUF_ERROR, which the check below turns into -1.
    while (rc == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
    }
    // Comes before the result check so that zlib's state is freed on the failure path too.
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return -1;
  }
  return bench::seconds_since(start);
}

// Keeps no row: it lets count_statement_row update the sheet state and adds up the cell sizes, so
// the time of a pass is almost entirely the reader's own. It never cancels, so a pass runs to the
// end or to an error.
struct CountingSink final : xlsx::StatementRowSink {
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    for (auto c : row.cells) bytes += c.size();
    return {};
  }
  bool cancelled() const override { return false; }
  std::uint64_t bytes = 0;
};

// Adds user and system time. RUSAGE_THREAD covers the calling thread alone and RUSAGE_SELF the
// whole process, so the gap between them shows work done on other threads.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Side results of one_pass, overwritten by every call. A caller that wants the figures of a pass
// must copy them before it starts the next one.
double main_thread_cpu = 0;
double process_cpu = 0;

// One statement read pass; its seconds, or a negative value on a failure.
double one_pass(const Generated& g, std::uint64_t& peak) {
  // Each pass gets a new input and a new sink, so no state carries over from the pass before. The
  // input is built from the archive in g, which outlives the call.
  zip::MemoryInput input(g.zip);
  CountingSink sink;
  const double thread0 = cpu_seconds(RUSAGE_THREAD);
  const double process0 = cpu_seconds(RUSAGE_SELF);
  const auto start = Clock::now();
  auto result = xlsx::read_statement_workbook(input, sink);
  const double t = bench::seconds_since(start);
  main_thread_cpu = cpu_seconds(RUSAGE_THREAD) - thread0;
  process_cpu = cpu_seconds(RUSAGE_SELF) - process0;
  if (!result) {
    std::printf("read failed: %s\n", xlsx_error_debug(result.error().error).c_str());
    return -1;
  }
  // Set only after a successful read; on a failure the caller's value stays as it was.
  peak = result->memory_peak;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(bench::count_argument(argv[i], "bench-xlsx-read [ROWS...]"));
  if (counts.empty()) counts = {100'000};
  const char* repeat_text = std::getenv("TOVREN_BENCH_PASSES");
  // An unset variable, text that is not a number and a negative value all give 0, so at least
  // three attempts always run. A value of 2 gives five attempts, that is ten passes.
  const int repeat = repeat_text ? std::max(0, std::atoi(repeat_text)) : 0;
  std::printf("bench-xlsx-read (machine has %u cores)\n", std::thread::hardware_concurrency());
  for (auto rows : counts) {
    const Generated g = generate(rows);
    // Generating leaves large freed strings on the heap. They are handed back to the system before
    // the peak is reset, because otherwise the measured peak could still include them. The order
    // of these two calls matters.
    malloc_trim(0);
    bench::reset_peak_rss();
    double floor = 1e9;
    // The best of three, to reduce the effect of other load on the machine. A failure returns -1,
    // which wins the minimum and stays there, so the check in the loop below catches it.
    for (int attempt = 0; attempt < 3; ++attempt) floor = std::min(floor, inflate_floor(g));
    double pass = 1e9;
    double both = 1e9;
    double pass_thread_cpu = 0;
    double pass_process_cpu = 0;
    std::uint64_t peak = 0;
    for (int attempt = 0; attempt < 3 + repeat; ++attempt) {
      const double first = one_pass(g, peak);
      const double second = one_pass(g, peak);
      if (first < 0 || second < 0 || floor < 0) return 1;
      if (second < pass) {
        pass_thread_cpu = main_thread_cpu;
        pass_process_cpu = process_cpu;
      }
      pass = std::min({pass, first, second});
      // The smallest sum of two passes from the same attempt, not twice the best pass. Attempts of
      // 1.0 + 0.9 and 0.95 + 1.0 seconds give a best pass of 0.9 and a best pair of 1.9.
      both = std::min(both, first + second);
    }
    std::printf(
        "rows %zu: zip %.1f MiB, sheet XML %.1f MiB, shared strings %.1f MiB\n"
        "  inflate floor %.3f s | one pass %.3f s (%.2fx): %.0f rows/s, %.1f MiB/s sheet XML | both passes %.3f s\n"
        "  one pass: %.3f s CPU on the reading thread, %.3f s CPU in all threads\n"
        "  budget peak %.2f MiB\n",
        rows, static_cast<double>(g.zip.size()) / 1048576.0, static_cast<double>(g.sheet_bytes) / 1048576.0,
        static_cast<double>(g.sst_bytes) / 1048576.0, floor, pass, pass / floor, static_cast<double>(rows) / pass,
        static_cast<double>(g.sheet_bytes) / 1048576.0 / pass, both, pass_thread_cpu, pass_process_cpu,
        static_cast<double>(peak) / 1048576.0);
    // The goal is held against the pair of passes, not the single one. With a floor of 0.5 s, the
    // two passes together may take up to 1.5 s.
    bench::print_goal({"whole read of a " + std::to_string(rows) + "-row statement workbook (both passes)", both,
                       "zlib inflate of the worksheet and shared strings, once", floor, bench::GoalKind::Ratio, 3,
                       ""});
  }
  return 0;
}
