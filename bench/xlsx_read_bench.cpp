// bench-xlsx-read [ROWS...]: generates statement workbooks (37 columns,
// Arabic texts, shared strings, deflated) of 10,000 and 100,000 rows (or the
// given counts) and measures, on one core: the time to only inflate the
// worksheet and shared-strings entries once, one statement read pass, and
// the two passes of an import; with rows per second, sheet-XML bytes per
// second, the read budget's peak and the process's peak resident memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "parser/xlsx/statement_titles.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

namespace {

using namespace tovren;
using Clock = std::chrono::steady_clock;

const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                          "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                          "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

struct Generated {
  testing::Bytes zip;
  std::size_t sheet_bytes = 0;
  std::size_t sst_bytes = 0;
};

Generated generate(std::size_t rows) {
  const std::vector<std::string> pool_words = {"تحويل", "شراء", "إيداع", "سحب", "محمد", "أحمد", "علي",
                                               "فلسطين", "شيكل", "بنك", "نقطة بيع", "مدين", "دائن"};
  std::vector<std::string> sst_items;
  for (std::size_t i = 0; i < 500; ++i) {
    sst_items.push_back(pool_words[i % pool_words.size()] + " " + pool_words[(i / 13) % pool_words.size()] + " " +
                        std::to_string(i));
  }
  for (auto t : xlsx::kStatementTitles) sst_items.emplace_back(t);
  const std::size_t header_base = 500;
  sst_items.emplace_back("كشف حساب");
  std::string sheet;
  sheet.reserve(rows * 37 * 30);
  sheet += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  sheet += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(header_base + 37) + "</v></c></row><row r=\"2\">";
  for (std::size_t c = 0; c < 37; ++c) {
    sheet += "<c r=\"" + std::string(kColumns[c]) + "2\" t=\"s\"><v>" + std::to_string(header_base + c) + "</v></c>";
  }
  sheet += "</row>";
  for (std::size_t r = 0; r < rows; ++r) {
    const std::string rn = std::to_string(r + 3);
    sheet += "<row r=\"" + rn + "\">";
    for (std::size_t c = 0; c < 37; ++c) {
      std::size_t index = 0;
      if (c == 0 || c == 31) {  // unique transaction number and reference per row
        index = sst_items.size();
        sst_items.push_back((c == 0 ? "TX-" : "REF-") + std::to_string(r));
      } else {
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
  for (const auto& [name, content] : files) {
    testing::WriterEntry e;
    e.name = name;
    e.content = testing::bytes_of(content);
    e.data = testing::deflate_raw(e.content, 6);
    entries.push_back(std::move(e));
  }
  Generated g;
  g.sheet_bytes = sheet.size();
  g.sst_bytes = sst.size();
  g.zip = testing::build_archive(entries).bytes;
  return g;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Inflates the worksheet and shared-strings entries once, with their CRC checks.
double inflate_only(const testing::Bytes& zip) {
  zip::MemoryInput input(zip);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto archive = zip::open_zip_archive(input, budget);
  if (!archive) return -1;
  const auto start = Clock::now();
  for (auto name : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
    auto index = zip::find_zip_entry(*archive, name);
    auto entry = zip::open_zip_entry(*archive, *index);
    if (!entry || !zip::drain_zip_entry(*entry)) return -1;
  }
  return seconds_since(start);
}

struct CountingSink final : xlsx::StatementRowSink {
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    for (auto c : row.cells) bytes += c.size();
    return {};
  }
  bool cancelled() const override { return false; }
  std::uint64_t bytes = 0;
};

std::string peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return " ?";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
  if (counts.empty()) counts = {10'000, 100'000};
  std::printf("bench-xlsx-read: one thread (machine has %u cores)\n", std::thread::hardware_concurrency());
  for (auto rows : counts) {
    const Generated g = generate(rows);
    const double inflate = inflate_only(g.zip);
    double pass = 1e9;
    std::uint64_t peak = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      zip::MemoryInput input(g.zip);
      CountingSink sink;
      const auto start = Clock::now();
      auto result = xlsx::read_statement_workbook(input, sink);
      const double t = seconds_since(start);
      if (!result) {
        std::printf("read failed\n");
        return 1;
      }
      peak = result->memory_peak;
      pass = std::min(pass, t);
    }
    std::printf(
        "rows %zu: zip %.1f MiB, sheet XML %.1f MiB, shared strings %.1f MiB\n"
        "  inflate only %.3f s | one pass %.3f s (%.2fx): %.0f rows/s, %.1f MiB/s sheet XML | two passes %.2fx\n"
        "  budget peak %.2f MiB, process peak RSS%s\n",
        rows, static_cast<double>(g.zip.size()) / 1048576.0, static_cast<double>(g.sheet_bytes) / 1048576.0,
        static_cast<double>(g.sst_bytes) / 1048576.0, inflate, pass, pass / inflate,
        static_cast<double>(rows) / pass, static_cast<double>(g.sheet_bytes) / 1048576.0 / pass, 2 * pass / inflate,
        static_cast<double>(peak) / 1048576.0, peak_rss().c_str());
  }
  return 0;
}
