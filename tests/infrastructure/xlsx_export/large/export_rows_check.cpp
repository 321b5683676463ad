// The export at its row limit, too slow for the test command (make
// export-large-check; a few GiB of temporary space for some minutes, all
// removed afterwards).
//
// 1,048,574 synthetic rows of a results export go through both passes:
// pass 1 measures and digests them, pass 2 writes them on both data sheets,
// one more row is refused with the row-limit text, and the finished book
// holds all 1,048,576 rows of "الحركات" (header, the rows, the totals). It
// is read back by python3-openpyxl in its read-only mode (every row of every
// sheet streamed: counts, the first and the last row) and by Python's
// zipfile (every CRC-32). The builder's peak resident memory after all rows
// must stay where it was after the first 65,536.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "../peer_readers.h"
#include "../writer/export_book_fixture.h"
#include "../writer/synthetic_rows.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "temp_dir.h"

namespace tovren::xlsx_export::testing {
namespace {

constexpr std::uint64_t kRows = kMaxExportDataRows;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class Quiet final : public ExportProgress {
 public:
  bool cancel_requested() override { return false; }
  void publish(std::uint64_t rows) override {
    if (rows == 65'536) peak_early = peak_rss_kib();
  }
  long peak_early = 0;
};

double number_of(const Json& cell) {
  const std::string text = cell.value("number", std::string());
  double v = -1;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ExportRowsLargeCheck, AnExportOfTheMostRowsAWorksheetHolds) {
  ::tovren::testing::TempDir dir;
  const std::filesystem::path scratch = dir.path() / "scratch";
  std::filesystem::create_directories(scratch);
  const std::filesystem::path file = dir.path() / "large.xlsx";

  auto start = std::chrono::steady_clock::now();
  Quiet measure_progress;
  MeasurePass measure(measure_progress, 32'767, std::nullopt);
  GeneratedRowSource pass1_rows(kRows, false);
  ASSERT_TRUE(stream_export_rows(pass1_rows, measure));
  ASSERT_EQ(measure.rows, kRows);
  const double pass1 = seconds_since(start);

  start = std::chrono::steady_clock::now();
  Quiet progress;
  long peak_all = 0;
  ExportMinorUnits total = 0;
  {
    auto temp = create_export_temp_file(platform::real_file_system(), file);
    ASSERT_TRUE(temp);
    auto book = build_export_workbook(platform::real_file_system(), scratch, kRows, 32'767, kResultsLayout);
    ASSERT_TRUE(book) << book.error();
    ASSERT_TRUE(write_transaction_headers(*book));
    WritePass pass(progress, *book, std::nullopt);
    GeneratedRowSource pass2_rows(kRows, false);
    auto written = stream_export_rows(pass2_rows, pass);
    ASSERT_TRUE(written) << written.error().code;
    ASSERT_EQ(pass.rows, kRows);
    EXPECT_TRUE(name_facts_equal(export_account_label(pass.name_facts), export_account_label(measure.name_facts)));

    const ExportRow extra = synthetic_results_row(kRows);
    ReviewCells review{&extra.review, "مطابق"};
    EXPECT_EQ(write_transaction_row(*book, "extra", extra.raw, extra.interpreted, std::nullopt, review).error(),
              "EXPORT_LIMIT_EXCEEDED: Row count 1048575 exceeds worksheet limit of 1048574");
    total = book->total_minor;
    auto finished = finish_export_workbook(std::move(*book), *temp->file, sample_info_facts(kResultsLayout, kRows));
    ASSERT_TRUE(finished) << finished.error();
    ASSERT_TRUE(temp->file->close());
    peak_all = peak_rss_kib();
  }
  const double pass2 = seconds_since(start);
  std::filesystem::remove_all(scratch);
  std::printf("export of %llu rows: pass 1 %.1f s, pass 2 and save %.1f s, %.2f GiB; peak resident memory %.1f MiB "
              "after 65,536 rows, %.1f MiB after all\n",
              static_cast<unsigned long long>(kRows), pass1, pass2,
              static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(std::uint64_t{1} << 30),
              static_cast<double>(progress.peak_early) / 1024.0, static_cast<double>(peak_all) / 1024.0);
  EXPECT_LE(peak_all, progress.peak_early + 16 * 1024) << "memory grows with the rows";

  std::filesystem::create_directories(dir.path() / "peers");
  const Json z = read_with_peer("zip", {file}, dir.path() / "peers")["large"];
  ASSERT_FALSE(z.contains("error")) << z["error"];
  EXPECT_TRUE(z["bad"].is_null()) << "every CRC-32 matches";

  const Json o = read_with_peer("openpyxl-stream", {file}, dir.path() / "peers")["large"];
  ASSERT_FALSE(o.contains("error")) << o["error"];
  ASSERT_EQ(o["sheets"].size(), 3u);
  const Json& tx = o["sheets"][0];
  EXPECT_EQ(tx["name"], std::string(kTransactionsSheetName));
  EXPECT_EQ(tx["rows"].get<std::uint64_t>(), kRows + 2);
  EXPECT_EQ(tx["first"][0]["text"], std::string(transaction_headers()[0]));
  EXPECT_EQ(tx["last"][0]["text"], std::string(kTotalsLabel));
  EXPECT_EQ(number_of(tx["last"][1]), *amount_cell_number(total));
  EXPECT_EQ(number_of(tx["last"][5]), 1'048'574.0);
  const Json& full = o["sheets"][1];
  EXPECT_EQ(full["rows"].get<std::uint64_t>(), kRows + 1);
  const ExportRow last = synthetic_results_row(kRows - 1);
  EXPECT_EQ(full["last"][0]["text"], last.raw[0]);
  EXPECT_EQ(full["last"][38]["text"], last.interpreted[1]);
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
