// bench-instant-sale [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: on workspaces of TRANSACTIONS committed transactions
// (default 100,000 and 1,000,000) given up to 100,000 instant-sale
// approvals, the bulk confirm of 200 ready credits and the first and a
// cursor page of the frequent-number candidates, each against a floor timed
// in the same run.
//   1. The workspaces are copies of the committed fixture of
//      committed_fixture.h, built once into the cache folder and reused,
//      with one approval of each of the first min(100,000, N - 20,000)
//      transactions written through the write transaction
//      ("instant-sale-<N>-reviews<M>", with a "ready" marker written last);
//      the last 20,000 are left for the confirms, which stay in the cache
//      (every run picks 200 credits that are still ready).
//   2. The confirm: a summary gives the digest (not timed), then the confirm
//      of the port the command calls; its floor is an empty write through
//      the same write transaction (the counter row, the digest and both
//      anchors). Goal: the confirm <= 3 x the floor.
//      The confirm of one credit alone has the same floor and goal.
//   3. The candidates: 20 rows of the port the command calls, the first page
//      and the page after it; the floor reads only the rows the answer
//      depends on: one grouped read of every approval's key among the
//      unmatched match results (each approval's event and its match result
//      by primary key), in the same leased read frame. Goal: each page <= 3 x
//      the floor.
// Prints the medians and one GOAL line per figure and size with the peak
// resident memory of the timed runs; with both sizes measured, one GOAL line
// per candidates page of its time at the larger size ÷ its time at the
// smaller, with the bound of a count (11).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/instant_sale.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace {

using namespace tovren;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-instant-sale [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";
constexpr std::int64_t kReviewEvents = 100'000;
constexpr std::int64_t kKeptReady = 20'000;
constexpr std::size_t kBatch = 200;
constexpr std::uint32_t kPage = 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-instant-sale: %s\n", what.c_str());
  std::exit(1);
}

std::int64_t approvals_for(std::int64_t transactions) {
  return std::max<std::int64_t>(0, std::min(kReviewEvents, transactions - kKeptReady));
}

// One manual approval of each transaction 1 .. count, recording its match result.
std::string approvals_sql(std::int64_t count) {
  return "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,batch_id,"
         "request_id,decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,"
         "phone_key,rule_version) SELECT b.transaction_id,b.transaction_id,NULL,'Approved','ManualApproval',NULL,"
         "printf('%032x',b.transaction_id),'2024-01-01T00:00:00.000+00:00',0,'NotMatchable',NULL,'NoPhone',NULL,"
         "'v2-reviewed' FROM business_transaction b WHERE b.transaction_id<=" +
         std::to_string(count) + " ORDER BY b.transaction_id;";
}

std::expected<int, int> run_sql(const app::SessionTicket& ticket, const std::string& sql, std::string& error) {
  keys::SessionWriteAdmission admission(ticket);
  auto written =
      r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
        auto done = c.exec(sql);
        if (!done) {
          error = done.error().message;
          return std::unexpected(1);
        }
        return 0;
      });
  if (!written.committed()) return std::unexpected(1);
  return 0;
}

fs::path cached_workspace(const bench::CommittedBenchArgs& args, std::int64_t transactions) {
  const std::int64_t approvals = approvals_for(transactions);
  const fs::path folder = args.cache / ("instant-sale-" + std::to_string(transactions) + "-reviews" +
                                        std::to_string(approvals) + "-imports" + std::to_string(args.import_rows));
  return bench::prepared_committed_workspace(
      folder, args.cache, transactions, {"bench-instant-sale", args.import_rows},
      [approvals](bench::CommittedSession& session) {
        std::string error;
        if (!run_sql(session.ticket, approvals_sql(approvals), error)) fail("the approvals were not committed: " + error);
        return "wrote " + std::to_string(approvals) + " approvals";
      });
}

// The preview revision and `count` credits that are unmatched and
// unreviewed, from the highest ids down.
std::pair<std::int64_t, std::vector<std::int64_t>> ready_credits(const app::SessionTicket& ticket,
                                                                 std::size_t count = kBatch) {
  std::int64_t revision = -1;
  std::vector<std::int64_t> ids;
  auto done = app::run_leased_read(
      ticket, "INTERNAL_ERROR",
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto r = snapshot.connection().prepare("SELECT preview_revision FROM workspace_state WHERE singleton=1");
        if (!r || !r->step()) return std::unexpected("no revision");
        revision = r->column_int64(0);
        auto s = snapshot.connection().prepare(
            "SELECT b.transaction_id FROM active_business_transaction b JOIN active_match_result m USING"
            "(transaction_id) WHERE m.status='Unmatched' AND b.direction='\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86' AND "
            "NOT EXISTS(SELECT 1 FROM instant_sale_review_event e WHERE e.transaction_id=b.transaction_id) "
            "ORDER BY b.transaction_id DESC LIMIT " + std::to_string(count));
        if (!s) return std::unexpected("the ready credits did not prepare");
        for (;;) {
          auto step = s->step();
          if (!step) return std::unexpected("the ready credits failed");
          if (*step != sqlite::StepResult::Row) break;
          ids.push_back(s->column_int64(0));
        }
        return {};
      },
      app::committed_read_options(std::make_shared<app::WorkspaceAccessGate>()));
  if (!done) fail(done.error());
  if (ids.size() != count) fail("too few ready credits are left (remove the cached workspace)");
  std::sort(ids.begin(), ids.end());
  return {revision, ids};
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, std::int64_t& batch_number,
             bench::ScaleGoals& scale) {
  const int runs = args.runs;
  const std::int64_t approvals = approvals_for(transactions);
  std::printf("-- %lld committed transactions in one account, %lld approvals\n", static_cast<long long>(transactions),
              static_cast<long long>(approvals));
  const fs::path appdata = cached_workspace(args, transactions);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");
  const auto rules = domain::shared_built_in_rule_set();
  const committed_services::InstantSaleReview review(session->ticket, rules);
  const committed_services::FrequentNotices notices(session->ticket, rules);
  const committed::DecisionTime decided = [] {
    return std::expected<std::string, domain::ViewError>(std::string("2026-12-18T07:00:00.000+02:00"));
  };

  bench::reset_peak_rss();
  std::vector<double> single_s, confirm_s, empty_s, first_s, next_s, floor_s;
  std::optional<committed::NoticeCursor> after;
  std::size_t first_rows = 0;
  for (int i = 0; i <= runs; ++i) {
    // One credit confirmed alone: the smallest decision a user writes.
    double single_time = 0;
    {
      auto [revision, ids] = ready_credits(session->ticket, 1);
      domain::BulkApprovalRequest request{ids, 1, revision, {}, {}};
      auto summary = review.bulk_summary(request);
      if (!summary || !summary->eligible) fail("the summary of one ready credit is not eligible");
      request.membership_digest = summary->membership_digest;
      char batch[33];
      std::snprintf(batch, sizeof batch, "%032llx", static_cast<unsigned long long>(++batch_number) + 0xbe000000ULL);
      request.batch_id = batch;
      const auto start = Clock::now();
      auto confirmed = review.bulk_confirm(request, decided);
      single_time = bench::seconds_since(start);
      if (!confirmed || confirmed->approved.size() != 1 || confirmed->already_applied) {
        fail("the confirm of one credit failed: " + (confirmed ? std::string("short") : confirmed.error().code));
      }
    }
    auto [revision, ids] = ready_credits(session->ticket);
    domain::BulkApprovalRequest request{ids, 1, revision, {}, {}};
    auto summary = review.bulk_summary(request);
    if (!summary || !summary->eligible) fail("the summary of 200 ready credits is not eligible");
    request.membership_digest = summary->membership_digest;
    char batch[33];
    std::snprintf(batch, sizeof batch, "%032llx", static_cast<unsigned long long>(++batch_number) + 0xbe000000ULL);
    request.batch_id = batch;
    auto start = Clock::now();
    auto confirmed = review.bulk_confirm(request, decided);
    const double confirm_time = bench::seconds_since(start);
    if (!confirmed || confirmed->approved.size() != kBatch || confirmed->already_applied) {
      fail("the confirm failed: " + (confirmed ? std::string("short") : confirmed.error().code));
    }
    std::string error;
    start = Clock::now();
    if (!run_sql(session->ticket, "SELECT 1;", error)) fail("the empty write failed: " + error);
    const double empty_time = bench::seconds_since(start);

    start = Clock::now();
    auto first = notices.notice_candidates(kPage, std::nullopt);
    const double first_time = bench::seconds_since(start);
    if (!first) fail("the first candidate page failed: " + first.error().code);
    // Each confirm raises the counts, so every run pages on from its own first page.
    after = first->next_after;
    if (i == 0) {
      first_rows = first->candidates.size();
      std::printf("confirmed batch %s at revision %s; %zu candidates on the first page, the first %s with %lld\n",
                  batch, confirmed->revision.c_str(), first_rows,
                  first_rows ? first->candidates[0].phone_key.c_str() : "-",
                  first_rows ? static_cast<long long>(first->candidates[0].approved_transaction_count) : 0LL);
      if (!after) fail("the first candidate page has no cursor");

    }
    start = Clock::now();
    auto next = notices.notice_candidates(kPage, after);
    const double next_time = bench::seconds_since(start);
    if (!next) fail("the cursor page failed: " + next.error().code);
    if (next->candidates.empty()) fail("the cursor page is empty after " + after->key);

    start = Clock::now();
    auto done = app::run_leased_read(
        session->ticket, "INTERNAL_ERROR",
        [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
          auto statement = snapshot.connection().prepare(
              "SELECT count(*) FROM (SELECT m.normalized_key FROM instant_sale_review_event e JOIN "
              "match_result m ON m.transaction_id=e.transaction_id WHERE m.status='Unmatched' GROUP BY "
              "m.normalized_key HAVING count(*)>=6)");
          if (!statement) return std::unexpected("the floor did not prepare");
          auto step = statement->step();
          if (!step || *step != sqlite::StepResult::Row || statement->column_int64(0) == 0) {
            return std::unexpected("the floor read nothing");
          }
          return {};
        },
        app::committed_read_options(std::make_shared<app::WorkspaceAccessGate>()));
    const double floor_time = bench::seconds_since(start);
    if (!done) fail(done.error());
    if (i == 0) continue;  // the checked run
    single_s.push_back(single_time);
    confirm_s.push_back(confirm_time);
    empty_s.push_back(empty_time);
    first_s.push_back(first_time);
    next_s.push_back(next_time);
    floor_s.push_back(floor_time);
  }
  const long peak = bench::peak_rss_kib();
  std::printf("instant_sale_bulk_confirm of 1, median of %d: %.1f ms\n", runs, bench::median(single_s) * 1000.0);
  std::printf("instant_sale_bulk_confirm of 200, median of %d: %.1f ms (empty write %.1f ms); "
              "frequent_notice_candidates first page %.1f ms, cursor page %.1f ms (floor %.1f ms)\n",
              runs, bench::median(confirm_s) * 1000.0, bench::median(empty_s) * 1000.0,
              bench::median(first_s) * 1000.0, bench::median(next_s) * 1000.0, bench::median(floor_s) * 1000.0);
  const std::string size = std::to_string(transactions);
  const std::string reviews = std::to_string(approvals);
  bench::print_goal({"bulk confirm of 200 over " + size + " transactions", bench::median(confirm_s),
                     "an empty write through the same write transaction", bench::median(empty_s),
                     bench::GoalKind::Ratio, 3, {}},
                    peak);
  bench::print_goal({"confirm of one credit over " + size + " transactions", bench::median(single_s),
                     "an empty write through the same write transaction", bench::median(empty_s),
                     bench::GoalKind::Ratio, 3, {}},
                    peak);
  const std::string floor_name =
      "one grouped read of every approval's unmatched key (its event and match result), in the same leased read";
  bench::print_goal({"frequent-number candidates first page over " + size + " transactions and " + reviews +
                         " approvals",
                     bench::median(first_s), floor_name, bench::median(floor_s), bench::GoalKind::Ratio, 3, {}},
                    peak);
  bench::print_goal({"frequent-number candidates cursor page over " + size + " transactions and " + reviews +
                         " approvals",
                     bench::median(next_s), floor_name, bench::median(floor_s), bench::GoalKind::Ratio, 3, {}},
                    peak);
  scale.add("frequent-number candidates first page", 11, transactions, bench::median(first_s), peak);
  scale.add("frequent-number candidates cursor page", 11, transactions, bench::median(next_s), peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-instant-sale: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  std::int64_t batch_number = static_cast<std::int64_t>(std::chrono::system_clock::now().time_since_epoch().count() &
                                                        0xffffffff) << 8;
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, batch_number, scale);
  scale.print();
  return 0;
}
