// bench-unlock [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]:
// the unlock of the cached committed workspaces of the benchmarks
// (committed_fixture.h: by default 100,000 and 1,000,000 transactions, built
// once through the write transaction and kept in bench-cache of the build
// folder), against each check of the open path timed alone on the same file.
//   For each size, RUNS (default 5) times and each in a fresh process of this
// program (warm file cache), one after the other so that both sides of a
// ratio meet the same load (the checks alone in the first three runs only):
//   - the unlock: one derivation of the password slot's key (its own cost),
//     then unlock_with_password and the orderly close; the figure is the
//     unlock minus that derivation;
//   - each check alone, on a fresh read connection of its own (the keyed
//     connection's own page cache): "PRAGMA cipher_integrity_check", "PRAGMA
//     integrity_check" and the full workspace digest on one thread.
// The unlock's integrity check runs the page checks, the index checks and
// the digest's parts side by side on helper connections of one read (one
// fewer than the cores the process may use, up to seven): run the program
// under `taskset -c` to measure on a given number of cores.
// Prints the medians and the GOAL lines: at 1,000,000 transactions the unlock
// (minus the derivation) within 1.25 times the slowest check alone; the
// unlock at 1,000,000 within 11 times the unlock at 100,000 (each minus the
// derivation); the unlock's peak resident memory within 512 MiB; and at
// 100,000 the unlock within its derivation plus 0.5 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "platform/thread.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = "bench-unlock [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";
constexpr std::int64_t kSmall = 100000;
constexpr std::int64_t kLarge = 1000000;
constexpr int kAloneRuns = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-unlock: %s\n", what.c_str());
  std::exit(1);
}

durability::KeyMeta keymeta_of(const fs::path& appdata) {
  auto meta = bench::fixture_keymeta(appdata);
  if (!meta) fail(meta.error());
  return *meta;
}

// The child: "derivation seconds, unlock seconds, peak KiB" on stdout.
int unlock_once(const fs::path& appdata) {
  const auto derivation = bench::derivation_seconds(keymeta_of(appdata));
  if (!derivation) fail(derivation.error());
  Clock::time_point started;
  const auto unlock = bench::timed_unlock(appdata, bench::fixture_environment(appdata), started);
  if (!unlock) fail(unlock.error());
  std::printf("%.6f %.6f %ld\n", *derivation, *unlock, bench::peak_rss_kib());
  return 0;
}

// The child: each check of the open path alone, on a fresh read connection
// of its own inside a read transaction: "cipher seconds, integrity seconds,
// digest seconds" on stdout. Every check must pass.
int checks_alone(const fs::path& appdata) {
  const fs::path path = bench::fixture_database_path(appdata);
  auto data_key =
      keys::unwrap_workspace_key(keymeta_of(appdata), keys::WorkspaceSecret::password(bench::fixture_password_bytes()));
  if (!data_key) fail("cannot open the password slot");
  const std::span<const std::uint8_t, 32> key(data_key->data(), 32);
  auto open = [&] {
    auto c = database::open_keyed_database_file(path, key, database::KeyedAccess::kReadOnly);
    if (!c || !c->exec("BEGIN;")) fail("cannot open the database");
    return std::move(*c);
  };
  // The pragma's rows: none for the cipher check, "ok" for SQLite's own.
  auto timed_pragma = [&](std::string_view sql, bool ok_row) {
    sqlite::Connection c = open();
    const auto start = Clock::now();
    auto rows = c.prepare(sql);
    if (!rows) fail("cannot prepare " + std::string(sql));
    int count = 0;
    for (;; ++count) {
      auto stepped = rows->step();
      if (!stepped) fail(std::string(sql) + " failed");
      if (*stepped == sqlite::StepResult::Done) break;
      if (!ok_row || rows->column_text(0) != "ok") fail(std::string(sql) + " found a fault");
    }
    if (count != (ok_row ? 1 : 0)) fail(std::string(sql) + " answered " + std::to_string(count) + " rows");
    return bench::seconds_since(start);
  };
  const double cipher = timed_pragma("PRAGMA cipher_integrity_check", false);
  const double integrity = timed_pragma("PRAGMA integrity_check", true);
  sqlite::Connection c = open();
  const auto start = Clock::now();
  auto row_key = r5::derive_row_digest_key(key);
  if (!row_key || !r5::compute_full_workspace_digest(c, row_key->span())) fail("the digest failed");
  const double digest = bench::seconds_since(start);
  std::printf("%.6f %.6f %.6f\n", cipher, integrity, digest);
  return 0;
}

// Runs this program with `mode` on `appdata`; answers the numbers it printed.
std::vector<double> run_child(const char* mode, const fs::path& appdata, std::size_t count) {
  static const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = "'" + self.string() + "' " + mode + " '" + appdata.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) fail("cannot start the child");
  std::vector<double> values(count);
  std::size_t read = 0;
  while (read < count && std::fscanf(child, "%lf", &values[read]) == 1) ++read;
  if (::pclose(child) != 0 || read != count) fail(std::string("the child ") + mode + " failed");
  return values;
}

struct SizeFigures {
  double derivation = 0;
  double unlock = 0;  // minus the derivation
  double cipher = 0;
  double integrity = 0;
  double digest = 0;
  long peak_kib = 0;
};

SizeFigures measure(const fs::path& appdata, std::int64_t transactions, int runs) {
  std::vector<double> derivation, unlock, cipher, integrity, digest;
  SizeFigures figures;
  for (int i = 0; i < runs; ++i) {
    const std::vector<double> u = run_child("--unlock-once", appdata, 3);
    derivation.push_back(u[0]);
    unlock.push_back(u[1] - u[0]);
    figures.peak_kib = std::max(figures.peak_kib, static_cast<long>(u[2]));
    // The checks alone take minutes on the larger workspace: three runs at
    // most, each between two unlocks.
    if (i >= kAloneRuns) continue;
    const std::vector<double> c = run_child("--checks-alone", appdata, 3);
    cipher.push_back(c[0]);
    integrity.push_back(c[1]);
    digest.push_back(c[2]);
  }
  figures.derivation = bench::median(derivation);
  figures.unlock = bench::median(unlock);
  figures.cipher = bench::median(cipher);
  figures.integrity = bench::median(integrity);
  figures.digest = bench::median(digest);
  std::printf("%lld transactions, medians of %d unlocks: derivation %.3f s, unlock minus the derivation %.3f s "
              "(peak %.1f MiB); each check alone, medians of %zu runs: cipher integrity check %.3f s, integrity "
              "check %.3f s, full digest %.3f s\n",
              static_cast<long long>(transactions), runs, figures.derivation, figures.unlock,
              static_cast<double>(figures.peak_kib) / 1024.0, cipher.size(), figures.cipher, figures.integrity,
              figures.digest);
  return figures;
}

// The slowest check alone, with its name.
std::pair<std::string, double> slowest_check(const SizeFigures& f) {
  std::pair<std::string, double> slowest{"cipher integrity check", f.cipher};
  if (f.integrity > slowest.second) slowest = {"integrity check", f.integrity};
  if (f.digest > slowest.second) slowest = {"full digest", f.digest};
  return slowest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--unlock-once") return unlock_once(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--checks-alone") return checks_alone(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args =
      bench::committed_bench_args(argc, argv, kUsage, fs::path(TOVREN_BENCH_CACHE_DIR));
  const bench::CommittedFixture fixture{"bench-unlock", args.import_rows};
  std::printf("bench-unlock: %d runs per size on %u usable cores, the integrity check's helpers up to %u; cache %s\n",
              args.runs, platform::usable_cores(), std::min(7u, std::max(2u, platform::usable_cores()) - 1),
              args.cache.c_str());
  std::map<std::int64_t, SizeFigures> sizes;
  long peak = 0;
  for (const std::int64_t transactions : args.sizes) {
    std::printf("-- %lld committed transactions in one account\n", static_cast<long long>(transactions));
    const fs::path appdata = bench::cached_committed_workspace(args.cache, transactions, fixture);
    std::printf("workspace.db %.1f MiB\n",
                static_cast<double>(fs::file_size(bench::fixture_database_path(appdata))) / 1048576.0);
    sizes[transactions] = measure(appdata, transactions, args.runs);
    peak = std::max(peak, sizes[transactions].peak_kib);
  }

  if (auto large = sizes.find(kLarge); large != sizes.end()) {
    const auto [name, seconds] = slowest_check(large->second);
    bench::print_goal({"unlock of 1000000 transactions minus the derivation", large->second.unlock,
                       "slowest check of the open path alone: " + name, seconds, bench::GoalKind::Ratio, 1.25, {}},
                      large->second.peak_kib);
    if (auto small = sizes.find(kSmall); small != sizes.end()) {
      bench::print_goal({"unlock minus the derivation, 1000000 ÷ 100000 transactions", large->second.unlock,
                         "the same at 100000 transactions", small->second.unlock, bench::GoalKind::Ratio, 11, {}},
                        std::max(large->second.peak_kib, small->second.peak_kib));
    }
  }
  if (auto small = sizes.find(kSmall); small != sizes.end()) {
    const auto [name, seconds] = slowest_check(small->second);
    std::printf("at 100000 transactions the unlock minus the derivation is %.2f times the slowest check alone (%s)\n",
                small->second.unlock / seconds, name.c_str());
    bench::print_goal({"unlock of 100000 transactions", small->second.derivation + small->second.unlock,
                       "one derivation of the password slot's key", small->second.derivation,
                       bench::GoalKind::FloorPlus, 0.5, {}},
                      small->second.peak_kib);
  }
  bench::print_memory_goal("peak memory of the unlock", peak, 512);
  return 0;
}
