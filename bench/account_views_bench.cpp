// bench-account-views [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the balance chain page of one account
// (accounts_chain_page, through the committed reader's browse snapshot) and
// the cumulative statement financial summary of that account
// (statement_financial_summary without an import, over everything committed,
// through the query snapshot) on workspaces of TRANSACTIONS committed
// transactions (default 100,000 and 1,000,000), each against a floor timed on
// the same keyed connection in the same run.
//   1. The workspaces are the committed fixture of committed_fixture.h, built
//      once into the cache folder (by default "bench-cache" in the bench
//      build folder; shared with bench-status-counts) and reused.
//   2. The workspace is unlocked; each command is run once and checked (the
//      chain counts every transaction, the summary every row as incoming or
//      outgoing), then RUNS times (default 5) each:
//      - the chain's first page of 50 links, and its floor: the ordered
//        read of the account's whole chain (transaction number, time, both
//        balances, ordered by time and number; the rows read in the order
//        they are stored, then sorted) stepped to its last row with every
//        column read, which the chain page once had to make on every page.
//        The page now reads the account's derived counts and only its own
//        links (each link's break from its derived row, a break's previous
//        balance by one seek of the time index), so the floor bounds it from
//        far above. Goal: the page <= 3 x the floor.
//      - the cumulative summary, and its floor: one plain "SELECT count(*),
//        sum(amount_minor), sum(total_minor)" over the account's
//        transactions, which reads every row the summary's figures depend
//        on. The summary reads the account's money as every write keeps it
//        (exact sums of the raw money texts of each transaction's first
//        occurrence) and its earliest and latest transaction off the time
//        index, so the floor bounds it from far above. Goal: the summary
//        <= 10 x the floor.
//      Only the statements are timed in the floors. The chain page's runs
//      come first, then the summary's, then the floors': the chain's floor
//      sorts the whole chain in memory, which no command does.
// Prints the medians and one GOAL line per figure and size with the peak
// resident memory of the timed runs; with both 100,000 and 1,000,000
// measured, one GOAL line per figure of its time at 1,000,000 ÷ its time at
// 100,000 (<= 2 for the chain page, whose reads do not depend on the length
// of the chain; <= 11 for the summary, the goal of an answer that depends
// on every row of the account).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "base/sqlite_query.h"
#include "bench_report.h"
#include "commands/account_views.h"
#include "commands/financial_summary.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;
using Json = json::Json;

constexpr std::uint32_t kPageRows = 50;

constexpr const char* kUsage = "bench-account-views [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-account-views: %s\n", what.c_str());
  std::exit(1);
}

// The floor of the chain page: the account's chain read in order to its end,
// the rows read in the order they are stored and sorted (the faster plan
// once the table outgrows the page cache; the time index visits the rows at
// random).
std::expected<std::int64_t, std::string> read_whole_chain(sqlite::Connection& c) {
  auto statement = c.prepare(
      "SELECT transaction_number,interpreted_at,balance_before_minor,balance_after_minor FROM business_transaction "
      "NOT INDEXED WHERE account_id=1 ORDER BY interpreted_at,transaction_number COLLATE BINARY");
  if (!statement) return std::unexpected(std::string("the chain read did not prepare"));
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::string("the chain read failed"));
    if (*step != sqlite::StepResult::Row) break;
    for (int i = 0; i < 4; ++i) bytes += statement->column_text(i).size();
    ++rows;
  }
  if (bytes == 0) return std::unexpected(std::string("the chain read saw no text"));
  return rows;
}

std::uint64_t count_of(const Json& value, std::string_view key) {
  const auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, bench::ScaleGoals& scale) {
  const int runs = args.runs;
  auto session = bench::open_committed_workspace(args.cache, transactions, {"bench-account-views", args.import_rows});
  auto start = Clock::now();

  committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                             domain::shared_built_in_rule_set());
  const Json page{{"offset", 0}, {"limit", kPageRows}};
  const Json summary_request{{"account_id", 1}, {"import_id", nullptr}, {"cumulative", true}, {"revision", nullptr}};
  bench::reset_peak_rss();
  auto first_chain = commands::run_accounts_chain_page(reader, session->ticket, 1, false, page);
  if (!first_chain) fail("the chain page failed: " + first_chain.error().code);
  if (count_of(*first_chain, "entries") != static_cast<std::uint64_t>(transactions) ||
      (*first_chain)["rows"].size() != kPageRows) {
    fail("the chain page saw " + std::to_string(count_of(*first_chain, "entries")) + " links");
  }
  std::printf("chain: %llu links, %llu breaks, %zu rows on the page\n",
              static_cast<unsigned long long>(count_of(*first_chain, "entries")),
              static_cast<unsigned long long>(count_of(*first_chain, "breaks")), (*first_chain)["rows"].size());
  auto first_summary = commands::run_statement_financial_summary(reader, session->ticket, summary_request);
  if (!first_summary) fail("the cumulative summary failed: " + first_summary.error().code);
  const std::uint64_t summed =
      count_of((*first_summary)["incoming"], "count") + count_of((*first_summary)["outgoing"], "count");
  if (summed != static_cast<std::uint64_t>(transactions)) {
    fail("the cumulative summary saw " + std::to_string(summed) + " rows");
  }
  std::printf("summary: incoming %s, outgoing %s\n", json::dump((*first_summary)["incoming"]).c_str(),
              json::dump((*first_summary)["outgoing"]).c_str());

  std::vector<double> chain_s, chain_floor_s, summary_s, summary_floor_s;
  // Each command's runs, then the floors': a floor's ordered read sorts the
  // whole chain in memory, which no command does, and leaves the sorter's
  // freed rows to the allocator of whatever runs next.
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    auto chain = commands::run_accounts_chain_page(reader, session->ticket, 1, false, page);
    chain_s.push_back(bench::seconds_since(start));
    if (!chain || *chain != *first_chain) fail("a chain page run answered differently");
  }
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    auto summary = commands::run_statement_financial_summary(reader, session->ticket, summary_request);
    summary_s.push_back(bench::seconds_since(start));
    if (!summary || *summary != *first_summary) fail("a summary run answered differently");
  }
  for (int i = 0; i < runs; ++i) {
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      auto begun = Clock::now();
      auto rows = read_whole_chain(snapshot.connection());
      chain_floor_s.push_back(bench::seconds_since(begun));
      if (!rows) return std::unexpected(rows.error());
      if (*rows != transactions) return std::unexpected("the chain read saw " + std::to_string(*rows) + " rows");
      begun = Clock::now();
      auto n = sqlite::query_int64(snapshot.connection(),
                                   "SELECT count(*), sum(amount_minor), sum(total_minor) FROM business_transaction "
                                   "WHERE account_id = 1");
      summary_floor_s.push_back(bench::seconds_since(begun));
      if (!n || !n->has_value() || **n != transactions) return std::unexpected(std::string("the sum failed"));
      return {};
    });
    if (!done) fail("the floor's read failed: " + done.error());
  }
  const long peak = bench::peak_rss_kib();
  std::printf("accounts_chain_page (first %u links; the walk over the whole chain), median of %d: %.1f ms\n", kPageRows,
              runs, bench::median(chain_s) * 1000.0);
  std::printf("floor: the ordered read of the whole chain, median of %d: %.1f ms\n", runs,
              bench::median(chain_floor_s) * 1000.0);
  std::printf("statement_financial_summary (cumulative), median of %d: %.1f ms\n", runs,
              bench::median(summary_s) * 1000.0);
  std::printf("floor: SELECT count(*), sum(amount_minor), sum(total_minor) of the account, median of %d: %.1f ms\n", runs,
              bench::median(summary_floor_s) * 1000.0);
  const std::string size = std::to_string(transactions);
  bench::print_goal({"chain page of one account of " + size + " committed transactions", bench::median(chain_s),
                     "ordered read of the whole chain, keyed connection", bench::median(chain_floor_s),
                     bench::GoalKind::Ratio, 3, {}},
                    peak);
  bench::print_goal({"cumulative financial summary of one account of " + size + " committed transactions",
                     bench::median(summary_s), "SELECT count/sum of the same rows, keyed connection",
                     bench::median(summary_floor_s), bench::GoalKind::Ratio, 10, {}},
                    peak);
  scale.add("chain page of one account", 2, transactions, bench::median(chain_s), peak);
  scale.add("cumulative financial summary of one account (kept sums)", 11, transactions,
            bench::median(summary_s), peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-account-views: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, scale);
  scale.print();
  return 0;
}
