// bench-staging [ROWS]: generates a statement workbook of 100,000 data rows
// (or ROWS), reads it once as the metadata pass does, then reads it with the
// workbook reader into a fresh scratch database through the staging row sink
// (interpretation, DUP-15 digests, batched inserts), runs the findings
// writer, writes the analysis outputs directly, and seals (stage summary,
// required acknowledgements, snapshot encoding, seal row). Prints rows per
// second for each phase, the scratch file size, the peak resident memory of
// the process and the number of cores. Both passes read on a thread of their
// own ahead of the sink, as the import does; everything else runs on one
// thread. The floor is the SQLCipher bulk insert of the same rows' 37 texts
// in one transaction; the staging (read, row sink, findings writer, seal) is
// printed as a ratio to it, as a part of the goal of the whole road from the
// chosen file to the ready preview.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive_writer.h"
#include "bench_args.h"
#include "bench_floors.h"
#include "bench_statement_workbook.h"
#include "bench_report.h"
#include "domain/interpretation/statement_row.h"
#include "domain/rule_set.h"
#include "domain/staging/snapshot_progress.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/row_sink_workbook.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "infrastructure/staging/statement_passes.h"
#include "platform/file_system.h"
#include "parser/xlsx/statement_titles.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_input.h"
#include "platform/random.h"

// GCC 12 reports a false -Wrestrict on short literal assignments to strings
// at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Counts the rows only: the reader's own share of the staging pass.
struct CountingSink final : tovren::xlsx::StatementRowSink {
  tovren::XlsxResult<void> accept_row(const tovren::xlsx::StatementRow& row,
                                      tovren::xlsx::StatementSheetState& state) override {
    tovren::xlsx::count_statement_row(row, state);
    return {};
  }
  bool cancelled() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t rows = argc > 1 ? tovren::bench::count_argument(argv[1], "bench-staging [ROWS]") : 100000;
  auto suffix = tovren::platform::random_bytes<8>();
  if (!suffix) return 1;
  std::string name = "tovren-staging-bench-";
  for (auto b : *suffix) name += "0123456789abcdef"[b & 15];
  const auto base = std::filesystem::temp_directory_path() / name;
  const auto root = base / "staging";
  std::filesystem::create_directories(root);
  std::filesystem::permissions(base, std::filesystem::perms::owner_all);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  int status = 1;
  {
    tovren::staging::AttemptId id{};
    id[0] = 1;
    auto attempt = tovren::staging::create_attempt_dir(tovren::platform::real_file_system(), root, id, {});
    if (!attempt) {
      std::fprintf(stderr, "attempt folder failed\n");
      return 1;
    }
    auto db = tovren::staging::create_scratch_db(std::move(*attempt), root);
    if (!db) {
      std::fprintf(stderr, "scratch database failed\n");
      return 1;
    }
    const auto& rules = tovren::domain::built_in_rule_set();

    const auto workbook = tovren::bench::make_statement_workbook(rows);
    auto start = Clock::now();
    {
      CountingSink counting;
      tovren::zip::MemoryInput input(workbook);
      if (!tovren::xlsx::read_statement_workbook(input, counting)) return 1;
    }
    const double read_s = tovren::bench::seconds_since(start);
    start = Clock::now();
    {
      tovren::zip::MemoryInput input(workbook);
      if (!tovren::staging::read_workbook_metadata(input, {}, rules)) return 1;
    }
    const double metadata_s = tovren::bench::seconds_since(start);
    tovren::bench::reset_peak_rss();
    start = Clock::now();
    tovren::staging::SinkState state(*db);
    tovren::staging::SinkContext context;
    context.state = &state;
    context.rules = &rules;
    tovren::staging::KeptRowFindings kept;
    context.kept = &kept;
    tovren::staging::SheetRowStats stats;
    tovren::zip::MemoryInput input(workbook);
    auto read = tovren::staging::read_and_stage_statement_workbook(input, context, stats);
    if (!read) {
      std::fprintf(stderr, "workbook read failed: %s\n", tovren::xlsx_error_debug(read.error().error).c_str());
      return 1;
    }
    const auto index_start = Clock::now();
    if (!tovren::staging::commit_row_sink(state)) return 1;
    const double index_s = tovren::bench::seconds_since(index_start);
    const double sink_s = tovren::bench::seconds_since(start);

    start = Clock::now();
    if (tovren::staging::write_statement_findings(*db, {}, {}, rules, &kept) != tovren::staging::kFindingsDone) return 1;
    const double findings_s = tovren::bench::seconds_since(start);

    // The analysis outputs, written directly: every row New with a matched key.
    if (!db->connection()->exec("UPDATE transactions SET outcome = 0, match_status = 0, match_conflict_state = 0, "
                                "match_reason = 'NoHolder', match_holder_count = 0, match_input_variant = 2, "
                                "match_input_key = raw_o, rowgen_hash = zeroblob(32);"))
      return 1;

    tovren::staging::ScratchHeaderInputs header;
    header.file_name = "bench.xlsx";
    header.rules.running_rule_version = header.rules.workspace_active_rule_version = "v2-reviewed";
    header.workbook = tovren::staging::WorkbookMetadata{};
    if (!tovren::staging::insert_scratch_header(*db, header)) return 1;
    start = Clock::now();
    tovren::domain::staging::SnapshotProgress progress;
    auto record = tovren::staging::store_seal(
        *db,
        tovren::staging::make_seal_times("2024-03-05T09:07:00.000+02:00", "2024-03-05T10:00:00.000+02:00",
                                         "2024-03-05T10:00:00.000+02:00"),
        progress);
    const double seal_s = tovren::bench::seconds_since(start);
    const long staging_peak = tovren::bench::peak_rss_kib();
    if (!record) {
      std::fprintf(stderr, "seal failed: %d\n", static_cast<int>(record.error()));
      return 1;
    }
    const double floor_s = tovren::bench::sqlcipher_bulk_insert_seconds(
        root, rows, [](std::uint32_t n, tovren::bench::RowTexts& texts) {
          const auto row = tovren::bench::make_statement_row(n);
          for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = row.cells[i];
        });
    std::printf("rows: %u, cores: %u\n", rows, std::thread::hardware_concurrency());
    std::printf("workbook:        %.1f MiB deflated\n", static_cast<double>(workbook.size()) / (1024.0 * 1024.0));
    std::printf("reader alone:    %.2f s, %.0f rows/s\n", read_s, rows / read_s);
    std::printf("metadata pass:   %.2f s, %.0f rows/s (a read that only counts and interprets; the import reads "
                "once, with the row sink)\n",
                metadata_s, rows / metadata_s);
    std::printf("read + row sink: %.2f s, %.0f rows/s\n", sink_s, rows / sink_s);
    std::printf("  of which the last commit and the index build: %.2f s\n", index_s);
    std::printf("findings writer: %.2f s, %.0f rows/s\n", findings_s, rows / findings_s);
    std::printf("seal:            %.2f s, %.0f rows/s\n", seal_s, rows / seal_s);
    std::printf("scratch file:    %.1f MiB\n",
                static_cast<double>(std::filesystem::file_size(db->path())) / (1024.0 * 1024.0));
    std::printf("insert floor:    %.2f s (SQLCipher bulk insert of %u rows x 37 texts, one transaction)\n", floor_s,
                rows);
    std::printf("peak RSS:        %.1f MiB (from the start of staging; the generated workbook included)\n",
                static_cast<double>(staging_peak) / 1024.0);
    tovren::bench::GoalRow row;
    row.work = "staging of " + std::to_string(rows) + " rows (read, row sink, findings writer, seal)";
    row.seconds = sink_s + findings_s + seal_s;
    row.floor_name = "SQLCipher bulk insert of the rows' 37 texts, one transaction";
    row.floor_seconds = floor_s;
    row.kind = tovren::bench::GoalKind::Share;
    row.bound = 3;
    row.whole = "file chosen -> preview ready";
    tovren::bench::print_goal(row, staging_peak);
    status = 0;
  }
  std::filesystem::remove_all(base);
  return status;
}
