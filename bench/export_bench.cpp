// bench-export [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the export job of one account's committed results
// (run_export_job over the committed reader's query snapshot: both passes,
// the workbook, the verifier, hash, journal and the move onto the
// destination) on workspaces of TRANSACTIONS committed transactions
// (default 100,000; 1,048,574 is the largest export and needs about 1 GB
// of cache).
//   Each workspace is the cached committed fixture of committed_fixture.h.
// The export runs RUNS times (default 5) into a scratch folder beside the
// cache; each run prints its time, the peak resident memory of the run and
// the shares of its steps: pass 1 (count, check, digest), the writer (pass 2
// into the worksheets, then the save of the package), the verifier and the
// publication. The median run is printed last. No goal is set.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "application/committed/export.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "platform/file_system.h"

namespace tovren {

constexpr const char* kExportBenchUsage = "bench-export [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";

void measure_export(const bench::CommittedBenchArgs& args, std::int64_t size) {
  auto session = bench::open_committed_workspace(args.cache, size, bench::CommittedFixture{"bench-export", args.import_rows});
  const std::filesystem::path scratch = args.cache / ("export-run-" + std::to_string(size));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch / "Tovren");
  std::filesystem::permissions(scratch / "Tovren", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  auto reader = std::make_shared<committed_services::CommittedReader>(std::make_shared<app::WorkspaceAccessGate>(),
                                                                      domain::shared_built_in_rule_set());
  std::vector<double> totals;
  for (int run = 0; run < args.runs; ++run) {
    auto recorder = r5::ExportReceiptRecorder::create(platform::real_file_system(), scratch / "Tovren",
                                                      std::string("0123456789abcdef"), nullptr);
    committed_services::ExportStepTimes times;
    committed_services::ExportJob job;
    job.filter.accounts = std::vector<std::int64_t>{1};
    job.scope = committed_services::FilteredResultsScope{job.filter, std::nullopt};
    job.filter_json = "{\"accounts\":[1]}";
    job.export_context = {scratch / "Tovren", std::string("0123456789abcdef"), true};
    job.started_at = committed_services::export_started_at(0);
    job.destination = scratch / ("run-" + std::to_string(run) + ".xlsx");
    job.session = session->ticket;
    job.reader = reader;
    job.recorder = recorder;
    job.step_times = &times;
    app::OperationRecord record(0);
    bench::reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    const app::OperationJobResult result = committed_services::run_export(std::move(job), record);
    const double seconds = bench::seconds_since(start);
    const long peak = bench::peak_rss_kib();
    if (result.code != "EXPORT_COMPLETED") {
      std::printf("  run %d: %s\n", run + 1, result.code.c_str());
      std::exit(1);
    }
    const auto share = [&](std::int64_t us) { return 100.0 * static_cast<double>(us) / 1e6 / seconds; };
    std::error_code error;
    const auto bytes = std::filesystem::file_size(scratch / ("run-" + std::to_string(run) + ".xlsx"), error);
    std::printf("  run %d: %.2f s, peak %ld KiB, file %llu bytes; pass 1 %.1f%%, writer %.1f%% (rows %.1f%%, save "
                "%.1f%%), verifier %.1f%%, publication %.1f%%\n",
                run + 1, seconds, peak, static_cast<unsigned long long>(bytes), share(times.measure),
                share(times.write + times.save), share(times.write), share(times.save), share(times.verify),
                share(times.publish));
    totals.push_back(seconds);
    (void)r5::delete_export_marker(*recorder);
    std::filesystem::remove(scratch / ("run-" + std::to_string(run) + ".xlsx"), error);
  }
  std::printf("  median of %d runs: %.2f s for %lld rows\n", args.runs, bench::median(totals),
              static_cast<long long>(size));
  std::filesystem::remove_all(scratch);
}

}  // namespace tovren

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tovren::bench::CommittedBenchArgs args =
      tovren::bench::committed_bench_args(argc, argv, tovren::kExportBenchUsage, TOVREN_BENCH_CACHE_DIR);
  // Without a size on the command line only the 100,000 fixture is used.
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    sized = true;
  }
  if (!sized) args.sizes = {100000};
  std::printf("bench-export: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  for (const std::int64_t size : args.sizes) tovren::measure_export(args, size);
  return 0;
}
