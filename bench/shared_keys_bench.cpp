// bench-shared-keys [KEYS ...] [--runs RUNS] [--cache DIR]: the list of
// shared phone keys (conflicts_keys_page through the ResolutionViews port)
// on workspaces of KEYS keys that two contacts each hold (default 50,000),
// against a floor timed on the same keyed connection in the same run.
//   1. The workspace is the committed fixture of committed_fixture.h with
//      10,000 committed transactions, copied into the cache folder ("shared-
//      keys-<KEYS>", with a "ready" marker written last) and given one
//      contact file of KEYS cards through the real import road: cards "A<n>"
//      and "B<n>" for n up to KEYS / 2, both with the numbers 052 followed by
//      2n - 1 and by 2n in seven digits, so that every such key has two
//      holders. Built once and reused.
//   2. The workspace is unlocked; the list is read once and checked (KEYS
//      keys, each with two holders and no resolution), then RUNS times
//      (default 5) each:
//      - the first page of 200 keys with the empty filter;
//      - the last page (offset KEYS - 200) at the first page's revision;
//      - the floor: every key of phone_key_current with its number of
//        holders, stepped to the last row. Both list statements evaluate
//        those counts for every key (the count statement over all keys, the
//        page over the keys before its offset), which no page can avoid.
//      Goal chosen: each page <= 4 x the floor.
// Prints the medians and one GOAL line per page with the peak resident
// memory of the timed runs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/resolution_views.h"
#include "base/json.h"
#include "bench_report.h"
#include "commands/resolution.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;
using Json = json::Json;

constexpr std::int64_t kTransactions = 10000;
constexpr int kPageRows = 200;
constexpr const char* kUsage = "bench-shared-keys [KEYS ...] [--runs RUNS] [--cache DIR]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-shared-keys: %s\n", what.c_str());
  std::exit(1);
}

std::string key_of(std::int64_t n) {
  std::string digits = std::to_string(n);
  return "052" + std::string(7 - digits.size(), '0') + digits;
}

tovren::testing::ContactFile contact_file(std::int64_t keys) {
  tovren::testing::ContactFile file{"contacts.vcf", {}};
  file.cards.reserve(static_cast<std::size_t>(keys));
  for (std::int64_t n = 1; n <= keys / 2; ++n) {
    for (const char* prefix : {"A", "B"}) {
      file.cards.push_back({prefix + std::to_string(n), {key_of(2 * n - 1), key_of(2 * n)}});
    }
  }
  return file;
}

// The application-data folder of the workspace with `keys` shared keys,
// built when missing.
fs::path shared_key_workspace(const fs::path& cache, std::int64_t keys) {
  const fs::path folder = cache / ("shared-keys-" + std::to_string(keys));
  if (fs::exists(folder / "ready")) return folder / "appdata";
  const fs::path base =
      bench::cached_committed_workspace(cache, kTransactions, bench::CommittedFixture{"bench-shared-keys", 10000});
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy(base, folder / "appdata", fs::copy_options::recursive);
  {
    auto session = bench::unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    const auto start = Clock::now();
    tovren::testing::ImportRoad road(*session->controller, session->ticket);
    auto imported = road.import(contact_file(keys));
    if (!imported) fail("the contact file did not commit: " + imported.error());
    std::printf("built %lld shared keys through the import road in %.1f s\n", static_cast<long long>(keys),
                bench::seconds_since(start));
  }
  std::ofstream(folder / "ready") << "ready\n";
  return folder / "appdata";
}

// The floor: every key with its holder count, to the last row.
std::expected<std::int64_t, std::string> read_key_holder_counts(sqlite::Connection& c) {
  auto statement = c.prepare(
      "SELECT p.normalized_key,(SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=p.normalized_key) FROM "
      "phone_key_current p");
  if (!statement) return std::unexpected(std::string("the floor did not prepare"));
  std::int64_t shared = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::string("the floor did not step"));
    if (*step != sqlite::StepResult::Row) break;
    if (statement->column_text(0).size() == 10 && statement->column_int64(1) >= 2) ++shared;
  }
  return shared;
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t keys) {
  if (keys < kPageRows || keys % 2 != 0) fail("KEYS must be even and at least 200");
  std::printf("\n== %lld shared keys ==\n", static_cast<long long>(keys));
  const fs::path appdata = shared_key_workspace(args.cache, keys);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the workspace did not unlock");
  committed_services::ResolutionViews views(std::make_shared<app::WorkspaceAccessGate>(),
                                            domain::shared_built_in_rule_set());
  const Json filter = Json::object();
  bench::reset_peak_rss();
  auto first = commands::run_conflicts_keys_page(views, session->ticket, filter, Json{{"offset", 0}, {"limit", kPageRows}});
  if (!first) fail("the first page failed: " + first.error().code);
  if ((*first)["count"] != keys || (*first)["rows"].size() != kPageRows ||
      (*first)["rows"][0] != Json{{"key", key_of(1)},
                                  {"holder_count", 2},
                                  {"state", "NoResolution"},
                                  {"selected_contact", nullptr},
                                  {"transaction_count", 0}}) {
    fail("the first page answered " + json::dump((*first)["count"]) + " keys, first " + json::dump((*first)["rows"][0]));
  }
  const Json last_page{{"offset", keys - kPageRows}, {"limit", kPageRows}, {"revision", (*first)["revision"]}};
  auto last = commands::run_conflicts_keys_page(views, session->ticket, filter, last_page);
  if (!last) fail("the last page failed: " + last.error().code);
  if ((*last)["rows"].size() != kPageRows || (*last)["rows"][kPageRows - 1]["key"] != key_of(keys) ||
      !(*last)["next_offset"].is_null()) {
    fail("the last page ended at " + json::dump((*last)["rows"].back()));
  }
  std::vector<double> first_s, last_s, floor_s;
  for (int i = 0; i < args.runs; ++i) {
    auto start = Clock::now();
    auto a = commands::run_conflicts_keys_page(views, session->ticket, filter, Json{{"offset", 0}, {"limit", kPageRows}});
    first_s.push_back(bench::seconds_since(start));
    if (!a || *a != *first) fail("a first page run answered differently");
    start = Clock::now();
    auto b = commands::run_conflicts_keys_page(views, session->ticket, filter, last_page);
    last_s.push_back(bench::seconds_since(start));
    if (!b || *b != *last) fail("a last page run answered differently");
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      auto shared = read_key_holder_counts(snapshot.connection());
      floor_s.push_back(bench::seconds_since(begun));
      if (!shared) return std::unexpected(shared.error());
      if (*shared != keys) return std::unexpected("the floor saw " + std::to_string(*shared) + " shared keys");
      return {};
    });
    if (!done) fail("the floor's read failed: " + done.error());
  }
  const long peak = bench::peak_rss_kib();
  std::printf("conflicts_keys_page (first %d keys), median of %d: %.1f ms\n", kPageRows, args.runs,
              bench::median(first_s) * 1000.0);
  std::printf("conflicts_keys_page (last %d keys), median of %d: %.1f ms\n", kPageRows, args.runs,
              bench::median(last_s) * 1000.0);
  std::printf("floor: every key with its holder count, median of %d: %.1f ms\n", args.runs,
              bench::median(floor_s) * 1000.0);
  const std::string size = std::to_string(keys);
  const std::string floor_name = "every key with its holder count, keyed connection";
  bench::print_goal({"shared-key list, first page of " + size + " shared keys", bench::median(first_s), floor_name,
                     bench::median(floor_s), bench::GoalKind::Ratio, 4, {}},
                    peak);
  bench::print_goal({"shared-key list, last page of " + size + " shared keys", bench::median(last_s), floor_name,
                     bench::median(floor_s), bench::GoalKind::Ratio, 4, {}},
                    peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  // Without a size the list is measured over 50,000 shared keys.
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--")) {
      ++i;
      continue;
    }
    given = true;
  }
  if (!given) args.sizes = {50000};
  std::printf("bench-shared-keys: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  for (const std::int64_t size : args.sizes) measure(args, size);
  return 0;
}
