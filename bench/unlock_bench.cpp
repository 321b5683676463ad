// bench-unlock [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]:
// the unlock of the cached committed workspaces of the benchmarks
// (committed_fixture.h: by default 100,000 and 1,000,000 transactions, built
// once through the write transaction and kept in bench-cache of the build
// folder), on one core and on four, against each check of the open path
// timed alone on the same file.
//   For each size, RUNS (default 5) times and each in a fresh process of this
// program (warm file cache), one after the other so that both sides of a
// ratio meet the same load (the checks alone in the first three runs only):
//   - the unlock on one core and on four (the child process's affinity set
//     to the first one or four of the cores this program may use, fewer when
//     it may use fewer): one derivation of the password slot's key (its own
//     cost), then unlock_with_password and the orderly close; the figure is
//     the unlock minus that derivation;
//   - each check alone on one core, on a fresh read connection of its own
//     (the keyed connection's own page cache): "PRAGMA
//     cipher_integrity_check" and the full workspace digest on one thread.
//     "PRAGMA integrity_check" alone, which the open no longer runs on a
//     sound file, is timed once per size for comparison.
// The unlock's integrity check runs its pieces side by side on helper
// connections of one read (one fewer than the cores the process may use, at
// least one, up to seven). Each unlock also reports when its check first told
// its progress and the longest wait between two of its reports.
// Prints the medians and the GOAL lines: at 1,000,000 transactions the unlock
// (minus the derivation) on one core within 3 times the sum of the two checks
// alone and on four cores within 1.25 times the longer of them; the unlock on
// one core at 1,000,000 within 11 times the unlock at 100,000 (each minus the
// derivation); at 100,000 the unlock on four cores within its derivation
// plus 0.5 s; the unlock's peak resident memory within 512 MiB.

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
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
constexpr unsigned kFourCores = 4;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-unlock: %s\n", what.c_str());
  std::exit(1);
}

durability::KeyMeta keymeta_of(const fs::path& appdata) {
  auto meta = bench::fixture_keymeta(appdata);
  if (!meta) fail(meta.error());
  return *meta;
}

// Keeps this process on the first `cores` of the cores it may use; answers
// how many it has then.
unsigned pin_to_cores(unsigned cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("cannot read the affinity");
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  unsigned taken = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  if (taken == 0 || sched_setaffinity(0, sizeof chosen, &chosen) != 0) fail("cannot set the affinity");
  return platform::usable_cores();
}

// The child: on `cores` cores, "derivation seconds, unlock seconds, peak KiB,
// seconds to the check's first progress, longest seconds between two of its
// reports" on stdout.
int unlock_once(const fs::path& appdata, unsigned cores) {
  pin_to_cores(cores);
  const auto derivation = bench::derivation_seconds(keymeta_of(appdata));
  if (!derivation) fail(derivation.error());
  Clock::time_point started;
  keys::LifecycleEnvironment env = bench::fixture_environment(appdata);
  // Reports come on one thread at a time, not always the same one.
  std::mutex reports;
  std::optional<Clock::time_point> first, last;
  double longest = 0;
  env.check_options.progress = [&](const r5::IntegrityProgress&) {
    std::lock_guard<std::mutex> held(reports);
    const Clock::time_point now = Clock::now();
    if (!first) first = now;
    if (last) longest = std::max(longest, std::chrono::duration<double>(now - *last).count());
    last = now;
  };
  const auto unlock = bench::timed_unlock(appdata, env, started);
  if (!unlock) fail(unlock.error());
  if (!first) fail("the check told no progress");
  std::printf("%.6f %.6f %ld %.6f %.6f\n", *derivation, *unlock, bench::peak_rss_kib(),
              std::chrono::duration<double>(*first - started).count(), longest);
  return 0;
}

// A fresh read connection of its own on the fixture, inside a read
// transaction, and the data key.
struct AloneConnection {
  std::optional<sqlite::Connection> connection;
  std::array<std::uint8_t, 32> key{};
};

AloneConnection open_alone(const fs::path& appdata) {
  const fs::path path = bench::fixture_database_path(appdata);
  auto data_key =
      keys::unwrap_workspace_key(keymeta_of(appdata), keys::WorkspaceSecret::password(bench::fixture_password_bytes()));
  if (!data_key) fail("cannot open the password slot");
  AloneConnection alone;
  std::copy(data_key->data(), data_key->data() + 32, alone.key.begin());
  auto c = database::open_keyed_database_file(path, std::span<const std::uint8_t, 32>(alone.key),
                                              database::KeyedAccess::kReadOnly);
  if (!c || !c->exec("BEGIN;")) fail("cannot open the database");
  alone.connection = std::move(*c);
  return alone;
}

// The pragma's rows: none for the cipher check, "ok" for SQLite's own.
double timed_pragma(const fs::path& appdata, std::string_view sql, bool ok_row) {
  AloneConnection alone = open_alone(appdata);
  const auto start = Clock::now();
  auto rows = alone.connection->prepare(sql);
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
}

// The child: on one core, each check of the open path alone: "cipher
// seconds, digest seconds" on stdout. Every check must pass.
int checks_alone(const fs::path& appdata) {
  pin_to_cores(1);
  const double cipher = timed_pragma(appdata, "PRAGMA cipher_integrity_check", false);
  AloneConnection alone = open_alone(appdata);
  const auto start = Clock::now();
  auto row_key = r5::derive_row_digest_key(alone.key);
  if (!row_key || !r5::compute_full_workspace_digest(*alone.connection, row_key->span())) fail("the digest failed");
  const double digest = bench::seconds_since(start);
  std::printf("%.6f %.6f\n", cipher, digest);
  return 0;
}

// The child: on one core, "PRAGMA integrity_check" alone: its seconds.
int integrity_alone(const fs::path& appdata) {
  pin_to_cores(1);
  std::printf("%.6f\n", timed_pragma(appdata, "PRAGMA integrity_check", true));
  return 0;
}

// Runs this program with `mode` on `appdata` (and `more`); answers the
// numbers it printed.
std::vector<double> run_child(const std::string& mode, const fs::path& appdata, std::size_t count,
                              const std::string& more = {}) {
  static const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = "'" + self.string() + "' " + mode + " '" + appdata.string() + "' " + more;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) fail("cannot start the child");
  std::vector<double> values(count);
  std::size_t read = 0;
  while (read < count && std::fscanf(child, "%lf", &values[read]) == 1) ++read;
  if (::pclose(child) != 0 || read != count) fail("the child " + mode + " failed");
  return values;
}

struct UnlockFigures {
  double derivation = 0;
  double unlock = 0;  // minus the derivation
  long peak_kib = 0;
  double first_progress = 0;  // seconds from the unlock's start
  double longest_wait = 0;    // between two progress reports
};

struct SizeFigures {
  UnlockFigures one;   // on one core
  UnlockFigures four;  // on four (or all this program may use, if fewer)
  double cipher = 0;
  double digest = 0;
  double integrity = 0;
};

UnlockFigures medians(const std::vector<std::vector<double>>& runs) {
  std::vector<double> derivation, unlock, first, longest;
  UnlockFigures figures;
  for (const std::vector<double>& u : runs) {
    derivation.push_back(u[0]);
    unlock.push_back(u[1] - u[0]);
    figures.peak_kib = std::max(figures.peak_kib, static_cast<long>(u[2]));
    first.push_back(u[3]);
    longest.push_back(u[4]);
  }
  figures.derivation = bench::median(derivation);
  figures.unlock = bench::median(unlock);
  figures.first_progress = bench::median(first);
  figures.longest_wait = *std::max_element(longest.begin(), longest.end());
  return figures;
}

SizeFigures measure(const fs::path& appdata, std::int64_t transactions, int runs, unsigned four) {
  std::vector<std::vector<double>> one, several;
  std::vector<double> cipher, digest;
  for (int i = 0; i < runs; ++i) {
    one.push_back(run_child("--unlock-once", appdata, 5, "1"));
    several.push_back(run_child("--unlock-once", appdata, 5, std::to_string(four)));
    // The checks alone take seconds on the larger workspace: three runs at
    // most, each between two pairs of unlocks.
    if (i >= kAloneRuns) continue;
    const std::vector<double> c = run_child("--checks-alone", appdata, 2);
    cipher.push_back(c[0]);
    digest.push_back(c[1]);
  }
  SizeFigures figures;
  figures.one = medians(one);
  figures.four = medians(several);
  figures.cipher = bench::median(cipher);
  figures.digest = bench::median(digest);
  figures.integrity = run_child("--integrity-alone", appdata, 1)[0];
  const auto print_unlocks = [&](const std::string& cores, const UnlockFigures& f) {
    std::printf("%lld transactions on %s, medians of %d unlocks: derivation %.3f s, unlock minus the derivation "
                "%.3f s (peak %.1f MiB); the check's first progress %.3f s after the unlock began, the longest wait "
                "between two of its reports %.3f s\n",
                static_cast<long long>(transactions), cores.c_str(), runs, f.derivation, f.unlock,
                static_cast<double>(f.peak_kib) / 1024.0, f.first_progress, f.longest_wait);
  };
  print_unlocks("one core", figures.one);
  print_unlocks(std::to_string(four) + " cores", figures.four);
  std::printf("%lld transactions, each check alone on one core, medians of %zu runs: cipher integrity check %.3f s, "
              "full digest %.3f s; \"PRAGMA integrity_check\" alone (once) %.3f s\n",
              static_cast<long long>(transactions), cipher.size(), figures.cipher, figures.digest, figures.integrity);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--unlock-once") {
    return unlock_once(argv[2], static_cast<unsigned>(std::max(1, std::atoi(argv[3]))));
  }
  if (argc == 3 && std::string_view(argv[1]) == "--checks-alone") return checks_alone(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--integrity-alone") return integrity_alone(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args =
      bench::committed_bench_args(argc, argv, kUsage, fs::path(TOVREN_BENCH_CACHE_DIR));
  const bench::CommittedFixture fixture{"bench-unlock", args.import_rows};
  const unsigned four = std::min(kFourCores, platform::usable_cores());
  std::printf("bench-unlock: %d runs per size on 1 and on %u of the %u usable cores; cache %s\n", args.runs, four,
              platform::usable_cores(), args.cache.c_str());
  std::map<std::int64_t, SizeFigures> sizes;
  long peak = 0;
  for (const std::int64_t transactions : args.sizes) {
    std::printf("-- %lld committed transactions in one account\n", static_cast<long long>(transactions));
    const fs::path appdata = bench::cached_committed_workspace(args.cache, transactions, fixture);
    std::printf("workspace.db %.1f MiB\n",
                static_cast<double>(fs::file_size(bench::fixture_database_path(appdata))) / 1048576.0);
    sizes[transactions] = measure(appdata, transactions, args.runs, four);
    peak = std::max({peak, sizes[transactions].one.peak_kib, sizes[transactions].four.peak_kib});
  }

  if (auto large = sizes.find(kLarge); large != sizes.end()) {
    const SizeFigures& f = large->second;
    bench::print_goal({"unlock of 1000000 transactions minus the derivation, one core", f.one.unlock,
                       "cipher_integrity_check alone + the full digest alone, one core", f.cipher + f.digest,
                       bench::GoalKind::Ratio, 3, {}, 1},
                      f.one.peak_kib);
    const bool digest_longer = f.digest >= f.cipher;
    bench::print_goal({"unlock of 1000000 transactions minus the derivation, " + std::to_string(four) + " cores",
                       f.four.unlock,
                       std::string("the longer check alone, one core: ") +
                           (digest_longer ? "the full digest" : "cipher_integrity_check"),
                       std::max(f.cipher, f.digest), bench::GoalKind::Ratio, 1.25, {}, four},
                      f.four.peak_kib);
    if (auto small = sizes.find(kSmall); small != sizes.end()) {
      bench::print_goal({"unlock minus the derivation, 1000000 ÷ 100000 transactions, one core", f.one.unlock,
                         "the same at 100000 transactions", small->second.one.unlock, bench::GoalKind::Ratio, 11, {}, 1},
                        std::max(f.one.peak_kib, small->second.one.peak_kib));
    }
  }
  if (auto small = sizes.find(kSmall); small != sizes.end()) {
    const SizeFigures& f = small->second;
    bench::print_goal({"unlock of 100000 transactions, " + std::to_string(four) + " cores",
                       f.four.derivation + f.four.unlock, "one derivation of the password slot's key", f.four.derivation,
                       bench::GoalKind::FloorPlus, 0.5, {}, four},
                      f.four.peak_kib);
  }
  bench::print_memory_goal("peak memory of the unlock", peak, 512);
  return 0;
}
