// bench-migration [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS] [--schema VERSION]:
// the unlock that brings an older workspace up to date. The fixture is the
// committed workspace of committed_fixture.h made and filled as the program
// of schema VERSION (default 11) left it, cached once per size (by default
// 100,000 and 1,000,000 transactions).
//   For each size, RUNS (default 1) times, on a fresh copy of the cached
// workspace and each in a fresh process of this program: the unlock with its
// migrations (minus one derivation of the password slot's key, the unlock's
// own cost) while the progress the unlock reports is recorded; then, in
// another fresh process, the unlock of the same copy once migrated, the floor
// (the open's checks of the migrated workspace, nothing to migrate).
// Prints each stage's time, the number of progress reports and the longest
// time between two of them (what the user waits without news), the
// migration's unlock against the floor, and the GOAL line: the longest time
// without a progress report within the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/unlock.h"
#include "base/poison_mutex.h"
#include "bench_report.h"
#include "bench_unlock.h"
#include "committed_fixture.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-migration [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS] [--schema VERSION]";
constexpr int kOlderSchema = 11;
// The longest time without a progress report, against the unlock of the
// migrated workspace: never longer without news than a plain unlock takes.
constexpr double kQuietBound = 1.0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-migration: %s\n", what.c_str());
  std::exit(1);
}

const char* stage_name(r5::MigrationStage stage) {
  switch (stage) {
    case r5::MigrationStage::Checkpoint:
      return "checkpoint";
    case r5::MigrationStage::Migration:
      return "migration";
    case r5::MigrationStage::Verification:
      return "verification";
  }
  return "?";
}

// The child: the unlock of `appdata`, printing each progress report as
// "progress SECONDS VERSION STEP STEPS STAGE DONE TOTAL", then
// "unlock DERIVATION SECONDS PEAK_KIB".
int unlock_once(const fs::path& appdata) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto meta = bench::fixture_keymeta(appdata);
  if (!meta) fail(meta.error());
  const auto derivation = bench::derivation_seconds(*meta);
  if (!derivation) fail(derivation.error());
  keys::LifecycleEnvironment env = bench::fixture_environment(appdata);
  Clock::time_point start;
  env.open_options.progress = [&](const r5::MigrationProgress& p) {
    std::printf("progress %.6f %d %d %d %s %lld %lld\n", bench::seconds_since(start), p.version, p.step, p.steps,
                stage_name(p.stage), static_cast<long long>(p.done), static_cast<long long>(p.total));
  };
  const auto unlock = bench::timed_unlock(appdata, env, start);
  if (!unlock) fail(unlock.error());
  std::printf("unlock %.6f %.6f %ld\n", *derivation, *unlock, bench::peak_rss_kib());
  return 0;
}

struct Report {
  double at = 0;
  std::string line;
};

struct UnlockRun {
  double seconds = 0;  // minus the derivation
  long peak_kib = 0;
  std::vector<Report> reports;
};

UnlockRun run_child(const fs::path& appdata) {
  static const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = "'" + self.string() + "' --unlock-once '" + appdata.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) fail("cannot start the child");
  UnlockRun run;
  char buffer[512];
  bool finished = false;
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) {
    const std::string_view line(buffer);
    double at = 0, derivation = 0, unlock = 0;
    long peak = 0;
    if (line.starts_with("progress ") && std::sscanf(buffer, "progress %lf", &at) == 1) {
      std::string rest(line.substr(line.find(' ', 9) + 1));
      if (!rest.empty() && rest.back() == '\n') rest.pop_back();
      run.reports.push_back({at, rest});
    } else if (std::sscanf(buffer, "unlock %lf %lf %ld", &derivation, &unlock, &peak) == 3) {
      run.seconds = unlock - derivation;
      run.peak_kib = peak;
      finished = true;
    }
  }
  if (::pclose(child) != 0 || !finished) fail("the unlock child failed");
  return run;
}

// The longest time without news: from the start to the first report,
// between two reports, and from the last one to the unlock's end.
double longest_quiet(const UnlockRun& run) {
  double last = 0, longest = 0;
  for (const Report& r : run.reports) {
    longest = std::max(longest, r.at - last);
    last = r.at;
  }
  return run.reports.empty() ? 0 : longest;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string_view(argv[1]) == "--unlock-once") return unlock_once(argv[2]);
  bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  const bool runs_given = std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "--runs"; });
  if (!runs_given) args.runs = 1;
  const int older = args.schema_version > 0 ? args.schema_version : kOlderSchema;
  std::printf("bench-migration: %d runs per size; workspaces of schema %d cached in %s\n", args.runs, older,
              args.cache.c_str());
  for (const std::int64_t transactions : args.sizes) {
    std::printf("-- %lld committed transactions in one account, schema %d\n", static_cast<long long>(transactions),
                older);
    const fs::path source = bench::cached_committed_workspace(
        args.cache, transactions, bench::CommittedFixture{"bench-migration", args.import_rows, 0, older});
    std::vector<double> migrations, floors, quiets;
    long peak = 0;
    for (int i = 0; i < args.runs; ++i) {
      const fs::path scratch = args.cache / "migration-scratch";
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
      fs::create_directories(scratch);
      fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::replace);
      fs::copy(source, scratch / "appdata", fs::copy_options::recursive);
      const UnlockRun migrated = run_child(scratch / "appdata");
      for (const Report& r : migrated.reports) std::printf("  %8.2f s  %s\n", r.at, r.line.c_str());
      const UnlockRun floor = run_child(scratch / "appdata");
      if (!floor.reports.empty()) fail("the migrated workspace migrated again");
      fs::remove_all(scratch, ignored);
      migrations.push_back(migrated.seconds);
      floors.push_back(floor.seconds);
      quiets.push_back(longest_quiet(migrated));
      peak = std::max({peak, migrated.peak_kib, floor.peak_kib});
      std::printf("run %d: unlock with the migrations %.2f s (%zu progress reports, longest without one %.2f s); "
                  "unlock once migrated %.2f s\n",
                  i + 1, migrated.seconds, migrated.reports.size(), quiets.back(), floor.seconds);
    }
    const std::string size = std::to_string(transactions);
    std::printf("unlock migrating %s committed transactions from schema %d: %.2f s, %.2fx the unlock of the same "
                "workspace once migrated (%.2f s)\n",
                size.c_str(), older, bench::median(migrations), bench::median(migrations) / bench::median(floors),
                bench::median(floors));
    bench::print_goal({"longest time without a progress report while " + size + " transactions migrate",
                       bench::median(quiets), "the unlock of the same workspace once migrated, one open's checks",
                       bench::median(floors), bench::GoalKind::Ratio, kQuietBound, {}},
                      peak);
  }
  return 0;
}
