// bench-results-page [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the committed results page of one account
// (committed_results_page, through the committed reader's query snapshot)
// on workspaces of TRANSACTIONS committed transactions (default 100,000 and
// 1,000,000), against a plain "SELECT count(*)" over the same rows on the
// same keyed connection.
//   1. Each workspace is the cached committed fixture of committed_fixture.h
//      (built once, kept in the cache folder, by default "bench-cache" in
//      the bench build folder).
//   2. The workspace is unlocked; each page is read once (and checked: 200
//      rows, the count of the whole filter), then RUNS times (default 5):
//        - the first page (offset 0, limit 200);
//        - a deep page (the last 200 rows: offset 999,800 of 1,000,000);
//        - a search page: the first 200 rows of one phone key
//          (phone_key_exact);
//      and the floor, one "SELECT count(*)" of the account's transactions in
//      a read snapshot of the session (only the statement is timed).
//   3. Each page's two parts are timed alone RUNS times: its preparation
//      (the filter check, the stale scope and the count) and its window of
//      rows.
// Prints the median and p95 of each page and one GOAL line per page and size
// (median <= 20 x the floor, the bound of the status counts on the same
// rows) with the peak resident memory of the timed runs.

// GCC 12 reports a false -Wrestrict on short literal concatenations of
// strings at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "application/committed/results_query.h"
#include "base/sqlite_query.h"
#include "bench_report.h"
#include "commands/results_page.h"
#include "committed_fixture.h"
#include "domain/committed_filter.h"
#include "domain/rule_set.h"

#ifndef TOVREN_BENCH_CACHE_DIR
#define TOVREN_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage = "bench-results-page [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";
constexpr std::int64_t kLimit = 200;
// A key of the fixture's phones ("052" and the seven digits of 1000000 + k, k < 200).
constexpr const char* kSearchedKey = "0521000007";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-results-page: %s\n", what.c_str());
  std::exit(1);
}

// The nearest-rank 95th percentile of `v` (not empty).
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

struct PageCase {
  std::string name;
  Json filter;
  Json page;
};

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions) {
  const int runs = args.runs;
  auto session = bench::open_committed_workspace(args.cache, transactions, {"bench-results-page", args.import_rows});
  committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                             domain::shared_built_in_rule_set());
  const Json account{{"accounts", {1}}};
  Json search = account;
  search["search"] = {{"kind", "phone_key_exact"}, {"term", kSearchedKey}};

  // The revision a later page carries, from the first page.
  auto first = commands::run_results_page(reader, session->ticket, account, Json{{"offset", 0}, {"limit", kLimit}});
  if (!first) fail("the first page failed: " + first.error().code);
  if ((*first)["count"] != transactions) fail("the first page counted " + (*first)["count"].dump() + " transactions");
  const std::string revision = (*first)["revision"];
  const std::vector<PageCase> cases = {
      {"first page (offset 0, limit 200)", account, Json{{"offset", 0}, {"limit", kLimit}}},
      {"deep page (offset " + std::to_string(transactions - kLimit) + ", limit 200)", account,
       Json{{"offset", transactions - kLimit}, {"limit", kLimit}, {"revision", revision}}},
      {"search page (phone_key_exact, limit 200)", search, Json{{"offset", 0}, {"limit", kLimit}}},
  };

  bench::reset_peak_rss();
  std::vector<std::vector<double>> timed(cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto checked = commands::run_results_page(reader, session->ticket, cases[c].filter, cases[c].page);
    if (!checked) fail(cases[c].name + " failed: " + checked.error().code);
    if ((*checked)["rows"].size() != static_cast<std::size_t>(kLimit)) {
      fail(cases[c].name + " held " + std::to_string((*checked)["rows"].size()) + " rows");
    }
    std::printf("%s: %zu rows of %s\n", cases[c].name.c_str(), (*checked)["rows"].size(),
                (*checked)["count"].dump().c_str());
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto reply = commands::run_results_page(reader, session->ticket, cases[c].filter, cases[c].page);
      timed[c].push_back(bench::seconds_since(start));
      if (!reply || *reply != *checked) fail(cases[c].name + ": a run answered differently");
    }
  }

  // Where a page's time goes: the preparation (filter check, stale scope,
  // count) and the window of rows, each timed alone in one snapshot.
  std::vector<std::vector<double>> prepare_s(cases.size()), window_s(cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto typed = domain::parse_account_scoped_filter(cases[c].filter);
    if (!typed) fail(cases[c].name + ": the filter does not read");
    const std::int64_t offset = cases[c].page["offset"];
    for (int i = 0; i < runs; ++i) {
      auto done = committed_services::read_committed_query<bool>(
          reader, session->ticket, [&](committed::CommittedQueries& q) -> std::expected<bool, domain::ViewError> {
            auto start = Clock::now();
            auto prepared = committed_services::prepare_results_query(q, *typed);
            prepare_s[c].push_back(bench::seconds_since(start));
            if (!prepared) return std::unexpected(prepared.error());
            std::size_t rows = 0;
            start = Clock::now();
            auto streamed = q.results_page(*typed, offset, kLimit,
                                           [&](committed::CommittedResultRow&&, std::int64_t, std::int64_t)
                                               -> std::expected<committed::RowFlow, domain::ViewError> {
                                             ++rows;
                                             return committed::RowFlow::Continue;
                                           });
            window_s[c].push_back(bench::seconds_since(start));
            if (!streamed) return std::unexpected(streamed.error());
            return rows == static_cast<std::size_t>(kLimit);
          });
      if (!done || !*done) fail(cases[c].name + ": the timed parts failed");
    }
  }

  std::vector<double> floor_s;
  for (int i = 0; i < runs; ++i) {
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      auto n = sqlite::query_int64(snapshot.connection(),
                                   "SELECT count(*) FROM business_transaction WHERE account_id = 1");
      floor_s.push_back(bench::seconds_since(begun));
      if (!n || !n->has_value() || **n != transactions) return std::unexpected(std::string("the count failed"));
      return {};
    });
    if (!done) fail("the floor's read failed: " + done.error());
  }
  const long peak = bench::peak_rss_kib();
  const double floor = bench::median(floor_s);
  std::printf("floor: SELECT count(*) of the account's transactions, median of %d: %.1f ms\n", runs, floor * 1000.0);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::printf("committed_results_page, %s, of %d runs: median %.1f ms, p95 %.1f ms\n", cases[c].name.c_str(), runs,
                bench::median(timed[c]) * 1000.0, p95(timed[c]) * 1000.0);
    std::printf("  of which the preparation (filter check, stale scope, count): median %.1f ms; the window of rows: "
                "median %.1f ms\n",
                bench::median(prepare_s[c]) * 1000.0, bench::median(window_s[c]) * 1000.0);
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    bench::print_goal({"results page of one account of " + std::to_string(transactions) + " committed transactions, " +
                           cases[c].name,
                       bench::median(timed[c]), "SELECT count(*) of the same rows, keyed connection", floor,
                       bench::GoalKind::Ratio, 20},
                      peak);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-results-page: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  for (const std::int64_t size : args.sizes) measure(args, size);
  return 0;
}
