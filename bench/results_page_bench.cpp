// bench-results-page [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the committed results page of one account
// (committed_results_page, through the committed reader's query snapshot)
// on workspaces of TRANSACTIONS committed transactions (default 100,000 and
// 1,000,000), against a plain "SELECT count(*)" over the same rows on the
// same keyed connection.
//   1. Each workspace is the cached committed fixture of committed_fixture.h
//      (built once, kept in the cache folder, by default "bench-cache" in
//      the bench build folder).
//   2. The workspace is unlocked; the floor, one "SELECT count(*)" of the
//      account's transactions in a read snapshot of the session (only the
//      statement is timed), is timed RUNS times (default 5); then each page
//      is read once (and checked: 200 rows), then RUNS times, each read
//      cold (the reader's kept page edges dropped first) unless said:
//        - the first page (offset 0, limit 200);
//        - a deep page (the last 200 rows: offset 999,800 of 1,000,000);
//        - a middle page (offset n/2), read cold (no page edge kept) and
//          after the page before it and after the page after it (each run
//          reads that page first, untimed, after the kept edges are
//          dropped: the middle page then starts from its kept edge);
//        - a middle page in amount order (descending), cold and after the
//          page before it;
//        - the last page of the credits (a direction filter), of one type
//          and of the second half of 2024 (a period filter);
//        - a search page: the first 200 rows of one phone key
//          (phone_key_exact), a transaction number (transaction_exact) and
//          a transaction number prefix (ten transactions);
//      each beside its own floor: the page's rows read through the
//      transaction number's index, every column of the transaction and of
//      its introducing occurrence (a GOAL line at 1,000,000 for the pages of
//      the account alone: <= 20 x that floor).
//      A second floor, the work no page can leave out: the freshness
//      predicate evaluated for every active transaction of the account in
//      one statement (the stale scope and the count need every row's
//      freshness), timed RUNS times; its growth is printed beside the
//      pages'.
//   3. Each page's two parts are timed alone RUNS times: its preparation
//      (the filter check, the stale scope and the count) and its window of
//      rows.
// Prints the median and p95 of each page, as soon as it is timed, beside the
// floor, and the peak resident memory of the timed runs; with both 100,000
// and 1,000,000 measured, one GOAL line per page of its time at 1,000,000 ÷
// its time at 100,000 (<= 2 for the pages of the account alone, <= 11 for a
// filtered page or a search).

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
#include <optional>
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
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/results_conditions.h"
#include "domain/committed_filter.h"
#include "domain/rule_set.h"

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
  std::string scale_name;  // the same for every size
  Json filter;
  Json page;
  // The page read (untimed) before each timed run, after the reader's kept
  // page edges are dropped; none for a cold read, which starts from an end.
  std::optional<Json> shown_before = std::nullopt;
};

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, bench::ScaleGoals& scale) {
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
  Json credits = account;
  credits["directions"] = {"\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86"};  // دائن: nine rows of ten
  Json merchant = account;
  merchant["types"] = {"Pay to merchant"};  // nine rows of ten
  Json second_half = account;
  second_half["from"] = "01/07/2024 00:00";  // the fixture's times fill 2024 evenly
  second_half["to"] = "31/12/2024 23:59";
  Json by_amount = account;
  by_amount["sort"] = "amount_descending";
  Json number = account;
  number["search"] = {{"kind", "transaction_exact"}, {"term", std::to_string(7000000 + transactions / 2)}};
  Json number_prefix = account;
  // 7000120 to 7000129: ten transactions at either size.
  number_prefix["search"] = {{"kind", "transaction_prefix"}, {"term", "700012"}};
  // The count of a filtered page, from its first page.
  const auto count_of = [&](const Json& filter) -> std::int64_t {
    auto page = commands::run_results_page(reader, session->ticket, filter, Json{{"offset", 0}, {"limit", 1}});
    if (!page) fail("a count page failed: " + page.error().code);
    return (*page)["count"].get<std::int64_t>();
  };
  const auto last_page = [&](const Json& filter) {
    return Json{{"offset", std::max<std::int64_t>(0, count_of(filter) - kLimit)}, {"limit", kLimit}, {"revision", revision}};
  };
  const std::vector<PageCase> cases = {
      {"first page (offset 0, limit 200)", "first results page", account, Json{{"offset", 0}, {"limit", kLimit}}},
      {"deep page (offset " + std::to_string(transactions - kLimit) + ", limit 200)", "deep results page (the last 200)",
       account, Json{{"offset", transactions - kLimit}, {"limit", kLimit}, {"revision", revision}}},
      {"middle page (offset " + std::to_string(transactions / 2) + ", limit 200)", "middle results page (offset n/2)",
       account, Json{{"offset", transactions / 2}, {"limit", kLimit}, {"revision", revision}}},
      {"middle page after the page before it (offset " + std::to_string(transactions / 2) + ", limit 200)",
       "middle results page after the page before it", account,
       Json{{"offset", transactions / 2}, {"limit", kLimit}, {"revision", revision}},
       Json{{"offset", transactions / 2 - kLimit}, {"limit", kLimit}, {"revision", revision}}},
      {"middle page after the page after it (offset " + std::to_string(transactions / 2) + ", limit 200)",
       "middle results page after the page after it", account,
       Json{{"offset", transactions / 2}, {"limit", kLimit}, {"revision", revision}},
       Json{{"offset", transactions / 2 + kLimit}, {"limit", kLimit}, {"revision", revision}}},
      {"middle page by amount (offset " + std::to_string(transactions / 2) + ", limit 200, amount descending)",
       "middle results page by amount", by_amount,
       Json{{"offset", transactions / 2}, {"limit", kLimit}, {"revision", revision}}},
      {"middle page by amount after the page before it (offset " + std::to_string(transactions / 2) +
           ", limit 200, amount descending)",
       "middle results page by amount after the page before it", by_amount,
       Json{{"offset", transactions / 2}, {"limit", kLimit}, {"revision", revision}},
       Json{{"offset", transactions / 2 - kLimit}, {"limit", kLimit}, {"revision", revision}}},
      {"last page of the credits (direction filter)", "last results page, direction filter", credits,
       last_page(credits)},
      {"last page of one type (type filter)", "last results page, type filter", merchant, last_page(merchant)},
      {"last page of the second half of 2024 (period filter)", "last results page, period filter", second_half,
       last_page(second_half)},
      {"search page (phone_key_exact, limit 200)", "search results page", search,
       Json{{"offset", 0}, {"limit", kLimit}}},
      {"transaction number search (transaction_exact)", "transaction number search page", number,
       Json{{"offset", 0}, {"limit", kLimit}}},
      {"transaction number prefix search (transaction_prefix)", "transaction number prefix search page", number_prefix,
       Json{{"offset", 0}, {"limit", kLimit}}},
  };
  // The goal of each page against its floor (the read of the same rows
  // through an index) at 1,000,000: only the pages of one account alone.
  const auto floor_bound = [](const PageCase& page_case) {
    return page_case.filter.size() == 1 ? 20.0 : 0.0;
  };
  // The scale goal of each page: the pages of one account alone must not
  // grow with the account; a filtered page or a search at most with it.
  const auto scale_bound = [](const PageCase& page_case) {
    return page_case.filter.size() == 1 ? 2.0 : 11.0;
  };

  // The floor first, so that each page is printed as soon as it is timed.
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
  const double floor = bench::median(floor_s);
  std::printf("floor: SELECT count(*) of the account's transactions, median of %d: %.1f ms\n", runs, floor * 1000.0);

  // The work no page can leave out: the freshness predicate evaluated once
  // for every active transaction of the account (the stale scope and the
  // count both need every row's freshness), in one statement of a snapshot.
  const std::string freshness_sql =
      "WITH fresh AS (SELECT fb.transaction_id, " +
      committed::rule_freshness_predicate(*domain::shared_built_in_rule_set()) +
      " AS is_current FROM match_freshness_base fb WHERE fb.transaction_id IN (SELECT transaction_id FROM "
      "business_transaction WHERE account_id=1) AND " TOVREN_ACTIVE_TRANSACTION_SQL("fb.transaction_id") ") "
      "SELECT count(*), sum(is_current) FROM fresh";
  std::vector<double> freshness_s;
  for (int i = 0; i < runs; ++i) {
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      auto statement = snapshot.connection().prepare(freshness_sql);
      if (!statement) return std::unexpected(std::string("the freshness floor did not prepare"));
      const Sha256Digest& fingerprint = reader.matching_fingerprint();
      if (!statement->bind_blob(1, std::span<const std::uint8_t>(fingerprint.data(), fingerprint.size()))) {
        return std::unexpected(std::string("the freshness floor did not bind"));
      }
      auto step = statement->step();
      freshness_s.push_back(bench::seconds_since(begun));
      if (!step || *step != sqlite::StepResult::Row || statement->column_int64(0) != transactions) {
        return std::unexpected(std::string("the freshness floor did not count every transaction"));
      }
      return {};
    });
    if (!done) fail("the freshness floor's read failed: " + done.error());
  }
  const double freshness_floor = bench::median(freshness_s);
  std::printf("floor: the freshness of every transaction of the account, median of %d: %.1f ms\n", runs,
              freshness_floor * 1000.0);
  scale.add("floor: freshness of every transaction of the account", 3, transactions, freshness_floor,
            bench::peak_rss_kib());

  bench::reset_peak_rss();
  for (const PageCase& page_case : cases) {
    // Before every read of the page: no page edge kept, then the page shown
    // before it, if any.
    const auto prime = [&] {
      reader.page_boundaries().forget();
      if (!page_case.shown_before) return;
      auto shown = commands::run_results_page(reader, session->ticket, page_case.filter, *page_case.shown_before);
      if (!shown) fail(page_case.name + ": the page shown before failed: " + shown.error().code);
    };
    reader.page_boundaries().forget();
    auto checked = commands::run_results_page(reader, session->ticket, page_case.filter, page_case.page);
    if (!checked) fail(page_case.name + " failed: " + checked.error().code);
    const bool searched = page_case.filter.contains("search") && page_case.filter["search"]["kind"] != "phone_key_exact";
    if ((*checked)["rows"].size() != static_cast<std::size_t>(kLimit) && !(searched && !(*checked)["rows"].empty())) {
      fail(page_case.name + " held " + std::to_string((*checked)["rows"].size()) + " rows");
    }
    // The floor of the page: its rows read through the transaction number's
    // index, every column of the transaction and of its introducing
    // occurrence stepped through.
    std::string numbers;
    for (const Json& row : (*checked)["rows"]) {
      if (!numbers.empty()) numbers += ',';
      numbers += "'" + row["transaction_number"].get<std::string>() + "'";
    }
    const std::string page_floor_sql =
        "SELECT b.*, o.* FROM business_transaction b JOIN transaction_occurrence o ON "
        "o.occurrence_id=b.introducing_occurrence_id WHERE b.transaction_number IN (" + numbers + ")";
    std::vector<double> page_floor_s;
    for (int i = 0; i < runs; ++i) {
      auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                              -> std::expected<void, std::string> {
        const auto begun = Clock::now();
        auto statement = snapshot.connection().prepare(page_floor_sql);
        if (!statement) return std::unexpected(std::string("the page floor did not prepare"));
        std::size_t rows = 0;
        for (;;) {
          auto step = statement->step();
          if (!step) return std::unexpected(std::string("the page floor failed"));
          if (*step != sqlite::StepResult::Row) break;
          for (int c = 0; c < statement->column_count(); ++c) (void)statement->column_text(c);
          ++rows;
        }
        page_floor_s.push_back(bench::seconds_since(begun));
        if (rows != (*checked)["rows"].size()) return std::unexpected(std::string("the page floor missed rows"));
        return {};
      });
      if (!done) fail("the page floor's read failed: " + done.error());
    }
    const double page_floor = bench::median(page_floor_s);
    std::vector<double> timed;
    const std::uint64_t kept_starts = reader.page_boundaries().starts_from_before() +
                                      reader.page_boundaries().starts_from_after();
    for (int i = 0; i < runs; ++i) {
      prime();
      const auto start = Clock::now();
      auto reply = commands::run_results_page(reader, session->ticket, page_case.filter, page_case.page);
      timed.push_back(bench::seconds_since(start));
      if (!reply || *reply != *checked) fail(page_case.name + ": a run answered differently");
    }
    const std::uint64_t kept_started = reader.page_boundaries().starts_from_before() +
                                       reader.page_boundaries().starts_from_after() - kept_starts;
    if (page_case.shown_before && kept_started != static_cast<std::uint64_t>(runs)) {
      fail(page_case.name + ": a run did not start from the page shown before");
    }
    // Where the page's time goes: the preparation (filter check, stale
    // scope, count) and the window of rows, each timed alone in one snapshot.
    std::vector<double> prepare_s, window_s;
    const auto typed = domain::parse_account_scoped_filter(page_case.filter);
    if (!typed) fail(page_case.name + ": the filter does not read");
    const std::int64_t offset = page_case.page["offset"];
    for (int i = 0; i < runs; ++i) {
      prime();
      auto done = committed_services::read_committed_query<bool>(
          reader, session->ticket, [&](committed::CommittedQueries& q) -> std::expected<bool, domain::ViewError> {
            auto start = Clock::now();
            auto prepared = committed_services::prepare_results_query(q, *typed);
            prepare_s.push_back(bench::seconds_since(start));
            if (!prepared) return std::unexpected(prepared.error());
            std::size_t rows = 0;
            start = Clock::now();
            auto streamed = q.results_page(*typed, offset, kLimit,
                                           [&](committed::CommittedResultRow&&, std::int64_t, std::int64_t)
                                               -> std::expected<committed::RowFlow, domain::ViewError> {
                                             ++rows;
                                             return committed::RowFlow::Continue;
                                           });
            window_s.push_back(bench::seconds_since(start));
            if (!streamed) return std::unexpected(streamed.error());
            return rows == (*checked)["rows"].size();
          });
      if (!done || !*done) fail(page_case.name + ": the timed parts failed");
    }
    std::printf("committed_results_page, %s (%zu rows of %s), of %d runs: median %.1f ms (%.1fx the floor), p95 %.1f ms\n",
                page_case.name.c_str(), (*checked)["rows"].size(), (*checked)["count"].dump().c_str(), runs,
                bench::median(timed) * 1000.0, bench::median(timed) / floor, p95(timed) * 1000.0);
    std::printf("  of which the preparation (filter check, stale scope, count): median %.1f ms; the window of rows: "
                "median %.1f ms\n",
                bench::median(prepare_s) * 1000.0, bench::median(window_s) * 1000.0);
    std::printf("  floor: the page's rows read through an index, median %.2f ms; the page is %.1fx it\n",
                page_floor * 1000.0, bench::median(timed) / page_floor);
    if (floor_bound(page_case) > 0 && transactions >= 1000000) {
      bench::print_goal({"committed_results_page, " + page_case.name + ", of " + std::to_string(transactions) +
                             " committed transactions",
                         bench::median(timed), "the page's rows read through an index", page_floor,
                         bench::GoalKind::Ratio, floor_bound(page_case), {}},
                        bench::peak_rss_kib());
    }
    scale.add(page_case.scale_name, scale_bound(page_case), transactions, bench::median(timed), bench::peak_rss_kib());
  }
  std::printf("peak RSS of the timed runs: %.1f MiB\n", static_cast<double>(bench::peak_rss_kib()) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-results-page: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, scale);
  scale.print();
  return 0;
}
