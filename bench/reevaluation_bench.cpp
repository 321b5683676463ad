// bench-reevaluation [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: a rebuild re-evaluation (the operation job's run
// through the session's re-evaluation port, in its one write transaction)
// on workspaces of TRANSACTIONS committed transactions (default 100,000 and
// 1,000,000) of the committed fixture (committed_fixture.h; its keys have no
// contact holding them).
//   Each run works on a copy of the cached workspace: the rebuild's total
// time, the longest interval between two changes of the operation's done
// count as a status reader sees it (polled every millisecond), and the peak
// resident memory of the run; then, on a second copy, a cancel asked half
// way through (by the done count of the first run) and the time until the
// run has rolled back and answered. RUNS is 1 by default here.
// Prints the figures and GOAL lines: the progress interval within 0.1 s
// (one publication period of 50 ms and the unit in progress) and the cancel
// within 1 s; the peak resident memory is on both lines (the import road's
// budget is 512 MiB).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/session_events.h"
#include "application/committed/reevaluation_port.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = "bench-reevaluation [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-reevaluation: %s\n", what.c_str());
  std::exit(1);
}

fs::path copy_of(const fs::path& appdata, const std::string& name) {
  const fs::path target = appdata.parent_path().parent_path() / name;
  fs::remove_all(target);
  fs::copy(appdata, target, fs::copy_options::recursive);
  return target;
}

std::int64_t revision_of(operations::SessionReevaluationPort& port, const app::SessionTicket& ticket) {
  auto state = port.state(ticket, domain::built_in_rule_set());
  if (!state) fail("the rule state could not be read: " + state.error());
  return std::stoll(state->revision);
}

struct RunFigures {
  double seconds = 0;
  double longest_gap = 0;
  std::uint64_t done = 0;
  long peak_kib = 0;
  std::string code;
};

// One rebuild on the session; `cancel_at_done` > 0 asks for the cancel once
// the done count reaches it and answers the time from the cancel to the end
// in `seconds`.
RunFigures rebuild(const app::SessionTicket& ticket, std::uint64_t cancel_at_done) {
  operations::SessionReevaluationPort port(ticket);
  const std::int64_t revision = revision_of(port, ticket);
  auto record = std::make_shared<app::OperationRecord>(3);
  const operations::ReevaluationClock clock = [] { return platform::now_with_local_offset(); };
  std::atomic<bool> ended{false};
  RunFigures figures;
  bench::reset_peak_rss();
  const auto start = Clock::now();
  std::thread job([&] {
    auto ran = port.run(3, revision, domain::built_in_rule_set(), clock, record);
    figures.code = ran ? "REEVALUATION_COMPLETED" : ran.error().code;
    ended = true;
  });
  std::uint64_t seen = 0;
  auto changed = start;
  Clock::time_point cancelled{};
  while (!ended.load()) {
    const std::uint64_t done = record->progress_done.load();
    const auto now = Clock::now();
    if (done != seen) {
      figures.longest_gap = std::max(figures.longest_gap, std::chrono::duration<double>(now - changed).count());
      seen = done;
      changed = now;
    }
    if (cancel_at_done > 0 && cancelled == Clock::time_point{} && done >= cancel_at_done) {
      std::uint8_t running = app::operation_phase::kRunning;
      if (record->state.compare_exchange_strong(running, app::operation_phase::kCancelling)) cancelled = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  job.join();
  const auto end = Clock::now();
  figures.seconds = std::chrono::duration<double>(end - (cancel_at_done > 0 ? cancelled : start)).count();
  figures.done = record->progress_done.load();
  figures.peak_kib = bench::peak_rss_kib();
  return figures;
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions) {
  std::printf("-- %lld committed transactions in one account\n", static_cast<long long>(transactions));
  const fs::path appdata = bench::cached_committed_workspace(args.cache, transactions, {"bench-reevaluation", args.import_rows});
  for (int i = 0; i < args.runs; ++i) {
    RunFigures run;
    {
      const fs::path copy = copy_of(appdata, "reevaluation-run");
      auto session = bench::unlock_committed_workspace(copy);
      if (!session) fail("the copy did not unlock");
      run = rebuild(session->ticket, 0);
      session.reset();
      fs::remove_all(copy);
    }
    if (run.code != "REEVALUATION_COMPLETED") fail("the rebuild ended with " + run.code);
    std::printf("rebuild: %.2f s, %llu units of work, longest interval between progress changes %.3f s, peak RSS "
                "%.1f MiB\n",
                run.seconds, static_cast<unsigned long long>(run.done), run.longest_gap, run.peak_kib / 1024.0);
    RunFigures cancel;
    {
      const fs::path copy = copy_of(appdata, "reevaluation-cancel");
      auto session = bench::unlock_committed_workspace(copy);
      if (!session) fail("the copy did not unlock");
      cancel = rebuild(session->ticket, std::max<std::uint64_t>(1, run.done / 2));
      session.reset();
      fs::remove_all(copy);
    }
    std::printf("cancel half way: answered %s %.3f s after the cancel\n", cancel.code.c_str(), cancel.seconds);
    const std::string size = std::to_string(transactions) + " transactions";
    bench::print_goal({"rebuild of " + size + ": longest interval between progress changes", run.longest_gap, "", 0,
                       bench::GoalKind::Absolute, 0.1},
                      run.peak_kib);
    bench::print_goal({"rebuild of " + size + ": cancel half way to the rolled-back answer", cancel.seconds, "", 0,
                       bench::GoalKind::Absolute, 1.0},
                      cancel.peak_kib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  bool runs_given = false;
  for (int i = 1; i < argc; ++i) runs_given = runs_given || std::string(argv[i]) == "--runs";
  if (!runs_given) args.runs = 1;
  std::printf("bench-reevaluation: %d runs per size on %u cores; cached workspaces in %s\n", args.runs,
              std::thread::hardware_concurrency(), args.cache.c_str());
  for (const std::int64_t size : args.sizes) measure(args, size);
  return 0;
}
