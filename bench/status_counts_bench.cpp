// bench-status-counts [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the status counts of one account
// (committed_status_counts, through the committed reader's query snapshot)
// on workspaces of TRANSACTIONS committed
// transactions (default 100,000 and 1,000,000), against a plain
// "SELECT count(*)" over the same rows on the same keyed connection.
//   1. Each workspace is built once and kept in the cache folder (by default
//      "bench-cache" in the bench build folder): the committed fixture of
//      committed_fixture.h, statement imports of ROWS (10,000) rows of one
//      account written through the write transaction. Later runs reuse it.
//   2. The workspace is unlocked; the counts are read once (and checked:
//      every transaction counted), then RUNS times (default 5) each: the status
//      counts, and the floor, one "SELECT count(*)" of the account's
//      transactions in a read snapshot of the session (only the statement is
//      timed).
//   3. In the same runs, the floor of the counts' growth: the rows the counts
//      and their freshness read must visit, read once each by the plainest
//      statements on the same connection in one read snapshot: the account's
//      transactions in stored order with each one's introducing occurrence,
//      occurrence list, match result, phone and phone evaluation (what the
//      freshness read visits), then the transactions with their match
//      results once more (what the counts visit after it).
// Prints the medians and one GOAL line per size (status counts <= 20 x the
// floor) with the peak resident memory of the timed runs; with both 100,000
// and 1,000,000 measured, one GOAL line of the counts at 1,000,000 ÷ those at
// 100,000 (<= 11, the work being ten times larger), and beside it the same
// growth of the rows' floor and of both in processor seconds: how much of
// the counts' growth the storage itself costs (a table that outgrows the
// connection's page cache is read and decrypted again by every statement).

// GCC 12 reports a false -Wrestrict on short literal concatenations of
// strings at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "base/sqlite_query.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "commands/status_counts.h"
#include "domain/rule_set.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage = "bench-status-counts [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-status-counts: %s\n", what.c_str());
  std::exit(1);
}

// What the freshness read visits for each of the account's transactions,
// in stored order: the transaction, its introducing occurrence, its
// occurrence list (the activeness probe), its match result, phone and phone
// evaluation.
constexpr const char* kFreshnessRowsFloor =
    "SELECT count(*),count(m.transaction_id),count(p.phone_id),count(e.phone_id),sum(length(o.raw_o)),"
    "sum(EXISTS(SELECT 1 FROM transaction_occurrence x WHERE x.transaction_id=t.transaction_id)) "
    "FROM business_transaction t NOT INDEXED "
    "JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id "
    "LEFT JOIN match_result m ON m.transaction_id=t.transaction_id "
    "LEFT JOIN phone_entry p ON p.phone_id=m.phone_id "
    "LEFT JOIN phone_evaluation e ON e.phone_id=m.phone_id WHERE t.account_id=1";
// What the counts visit after it: each transaction and its match result.
constexpr const char* kCountsRowsFloor =
    "SELECT count(*),count(m.status) FROM business_transaction b NOT INDEXED "
    "LEFT JOIN match_result m ON m.transaction_id=b.transaction_id WHERE b.account_id=1";

// The medians of one size, for the growth lines.
struct SizeFigures {
  std::int64_t transactions = 0;
  double counts = 0;
  double counts_cpu = 0;
  double rows = 0;
  double rows_cpu = 0;
};

void print_growth(const std::vector<SizeFigures>& sizes) {
  const auto at = [&](std::int64_t n) -> const SizeFigures* {
    for (const SizeFigures& f : sizes) {
      if (f.transactions == n) return &f;
    }
    return nullptr;
  };
  const SizeFigures* small = at(100000);
  const SizeFigures* large = at(1000000);
  if (small == nullptr || large == nullptr) return;
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("rows floor (the rows the counts and their freshness read visit, plain statements): %.2f s at 1000000 "
              "against %.3f s at 100000: %.2fx; the status counts grew %.2fx\n",
              large->rows, small->rows, ratio(large->rows, small->rows), ratio(large->counts, small->counts));
  // The same growth in processor seconds, which a shared machine's load
  // moves less than the wall time.
  std::printf("processor seconds: status counts %.2f against %.3f (%.2fx), rows floor %.2f against %.3f (%.2fx)\n",
              large->counts_cpu, small->counts_cpu, ratio(large->counts_cpu, small->counts_cpu), large->rows_cpu,
              small->rows_cpu, ratio(large->rows_cpu, small->rows_cpu));
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, bench::ScaleGoals& scale,
             std::vector<SizeFigures>& sizes) {
  const int runs = args.runs;
  auto session = bench::open_committed_workspace(args.cache, transactions, {"bench-status-counts", args.import_rows});
  auto start = Clock::now();

  committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                             domain::shared_built_in_rule_set());
  const Json filter{{"accounts", {1}}};
  const Json pin = Json::object();
  bench::reset_peak_rss();
  auto first = commands::run_status_counts(reader, session->ticket, filter, pin);
  if (!first) fail("the status counts failed: " + first.error().code);
  if (first->counts.all != static_cast<std::uint64_t>(transactions)) {
    fail("the status counts saw " + std::to_string(first->counts.all) + " transactions");
  }
  std::printf("counts: %s\n", json::dump(commands::status_counts_reply_json(*first)).c_str());

  std::vector<double> counts_s, counts_cpu, floor_s, rows_s, rows_cpu;
  std::int64_t floor_count = 0;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    const double cpu = bench::process_cpu_seconds();
    auto reply = commands::run_status_counts(reader, session->ticket, filter, pin);
    counts_cpu.push_back(bench::process_cpu_seconds() - cpu);
    counts_s.push_back(bench::seconds_since(start));
    if (!reply || !(*reply == *first)) fail("a status counts run answered differently");

    auto rows = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      const double begun_cpu = bench::process_cpu_seconds();
      for (const char* sql : {kFreshnessRowsFloor, kCountsRowsFloor}) {
        auto n = sqlite::query_int64(snapshot.connection(), sql);
        if (!n || !n->has_value() || **n != transactions) {
          return std::unexpected(std::string("a rows floor read failed"));
        }
      }
      rows_cpu.push_back(bench::process_cpu_seconds() - begun_cpu);
      rows_s.push_back(bench::seconds_since(begun));
      return {};
    });
    if (!rows) fail("the rows floor's read failed: " + rows.error());

    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      auto n = sqlite::query_int64(snapshot.connection(),
                                   "SELECT count(*) FROM business_transaction WHERE account_id = 1");
      floor_s.push_back(bench::seconds_since(begun));
      if (!n || !n->has_value()) return std::unexpected(std::string("the count failed"));
      floor_count = **n;
      return {};
    });
    if (!done) fail("the floor's read failed: " + done.error());
  }
  if (floor_count != transactions) fail("the floor counted " + std::to_string(floor_count) + " transactions");
  const long peak = bench::peak_rss_kib();
  std::printf("committed_status_counts (frame, checks, the freshness read, one pass of the four counts), median of "
              "%d: %.1f ms\n",
              runs, bench::median(counts_s) * 1000.0);
  std::printf("floor: SELECT count(*) of the account's transactions, median of %d: %.1f ms\n", runs,
              bench::median(floor_s) * 1000.0);
  std::printf("rows floor: the freshness read's and the counts' rows, plain statements, median of %d: %.1f ms "
              "(processor %.1f ms; the counts %.1f ms)\n",
              runs, bench::median(rows_s) * 1000.0, bench::median(rows_cpu) * 1000.0,
              bench::median(counts_cpu) * 1000.0);
  sizes.push_back({transactions, bench::median(counts_s), bench::median(counts_cpu), bench::median(rows_s),
                   bench::median(rows_cpu)});
  bench::print_goal({"status counts of one account of " + std::to_string(transactions) + " committed transactions",
                     bench::median(counts_s), "SELECT count(*) of the same rows, keyed connection", bench::median(floor_s),
                     bench::GoalKind::Ratio, 20, {}},
                    peak);
  scale.add("status counts of one account", 11, transactions, bench::median(counts_s), peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-status-counts: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  bench::ScaleGoals scale;
  std::vector<SizeFigures> sizes;
  for (const std::int64_t size : args.sizes) measure(args, size, scale, sizes);
  scale.print();
  print_growth(sizes);
  return 0;
}
