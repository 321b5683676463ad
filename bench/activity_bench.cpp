// bench-activity [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the activity feed's first page and a cursor page
// (activity_page's reader, 21 rows asked for a page of 20, scope All) on
// workspaces of TRANSACTIONS committed transactions (default 100,000 and
// 1,000,000) given 100,000 instant-sale approvals, each against a floor
// timed in the same run.
//   1. The workspaces are copies of the committed fixture of
//      committed_fixture.h, built once into the cache folder and reused,
//      with one approval of each of the first 100,000 transactions written
//      through the write transaction ("activity-<N>-reviews100000", with a
//      "ready" marker written last).
//   2. Each figure is run once and checked, then RUNS times (default 5),
//      against two floors timed in the same leased read frame:
//      - the page floor: the same page's rows read through their indexes
//        (the newest 21 approvals by their primary key, each joined to its
//        transaction's derived row), what a page costs that reads nothing
//        but its rows. Goal: each page <= 20 x the page floor.
//      - the scan floor: one scan of every approval joined to its active
//        transaction computing the instant of its stamp. The feed checks its
//        whole selection (every stamp, identifier and owner) before each page
//        and orders on an instant computed in SQL, so it reads every entry of
//        the selection; the approvals are the same 100,000 at every size.
//        Goal: each page <= 3 x the scan floor.
// Prints the medians and one GOAL line per figure, floor and size with the
// peak resident memory of the timed runs; with both sizes measured, one GOAL
// line per figure of its time at the larger size ÷ its time at the smaller,
// with the bound of a page (2): the entries are the same at both sizes, and
// nothing a page reads may grow with the account's transactions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/activity_reader.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "application/workspace/lifecycle/session_write_admission.h"

namespace {

using namespace tovren;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-activity [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";
constexpr std::int64_t kReviewEvents = 100'000;
constexpr std::uint32_t kPage = 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-activity: %s\n", what.c_str());
  std::exit(1);
}

// One approval per transaction 1 .. count, a second apart from 2024-01-01.
std::string approvals_sql(std::int64_t count) {
  return "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,batch_id,"
         "request_id,decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,"
         "phone_key,rule_version) SELECT transaction_id,transaction_id,NULL,'Approved','ManualApproval',NULL,"
         "printf('%032x',transaction_id),strftime('%Y-%m-%dT%H:%M:%S',1704067200+transaction_id,'unixepoch')||'.'||"
         "printf('%03d',transaction_id%1000)||'+00:00',0,'NotMatchable',NULL,'NoPhone',NULL,'v2-reviewed' FROM "
         "business_transaction WHERE transaction_id<=" +
         std::to_string(count) + " ORDER BY transaction_id;";
}

// The fixture of `transactions` with its approvals, built once.
fs::path cached_activity_workspace(const bench::CommittedBenchArgs& args, std::int64_t transactions) {
  const fs::path folder = args.cache / ("activity-" + std::to_string(transactions) + "-reviews" +
                                        std::to_string(kReviewEvents) + "-imports" + std::to_string(args.import_rows));
  const std::int64_t approvals = std::min(transactions, kReviewEvents);
  return bench::prepared_committed_workspace(
      folder, args.cache, transactions, {"bench-activity", args.import_rows},
      [approvals](bench::CommittedSession& session) {
        keys::SessionWriteAdmission admission(session.ticket);
        std::string error;
        auto written = r5::r5_write_transaction(
            admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
              auto done = c.exec(approvals_sql(approvals));
              if (!done) {
                error = done.error().message;
                return std::unexpected(1);
              }
              return 0;
            });
        if (!written.committed()) fail("the approvals were not committed: " + error);
        return "wrote " + std::to_string(approvals) + " approvals";
      });
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, bench::ScaleGoals& scale) {
  const int runs = args.runs;
  std::printf("-- %lld committed transactions in one account, %lld approvals\n", static_cast<long long>(transactions),
              static_cast<long long>(std::min(transactions, kReviewEvents)));
  const fs::path appdata = cached_activity_workspace(args, transactions);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");
  committed_services::ActivityReader reader(std::make_shared<app::WorkspaceAccessGate>());
  const domain::ActivityFilter all;

  bench::reset_peak_rss();
  auto first = reader.activity_page(session->ticket, all, std::nullopt, kPage + 1);
  if (!first) fail("the first page failed: " + first.error().code);
  if (first->rows.size() != kPage + 1) fail("the first page is short");
  const domain::ActivityKey after = first->rows[kPage - 1].position;
  auto next = reader.activity_page(session->ticket, all, after, kPage + 1);
  if (!next) fail("the cursor page failed: " + next.error().code);
  if (next->rows.size() != kPage + 1 || next->rows[0].record.key != first->rows[kPage].record.key) {
    fail("the cursor page does not continue the first");
  }
  std::printf("first page: %s .. %s; cursor page from %s\n", first->rows[0].record.key.c_str(),
              first->rows[kPage - 1].record.key.c_str(), next->rows[0].record.key.c_str());

  // The scan floor: every approval of an active transaction with the
  // instant of its stamp. The page floor: the first page's rows (all
  // approvals in this workspace) through the primary key, each with its
  // transaction's derived row.
  const std::string scan_floor =
      "SELECT max(CAST(strftime('%s',e.decided_at) AS INTEGER)*1000+CAST(substr(e.decided_at,21,3) AS INTEGER)),"
      "count(*) FROM instant_sale_review_event e JOIN transaction_view_state b ON b.transaction_id=e.transaction_id";
  const std::string page_floor =
      "SELECT count(*),count(*) FROM (SELECT e.event_id,e.decided_at,b.account_id FROM instant_sale_review_event e "
      "JOIN transaction_view_state b ON b.transaction_id=e.transaction_id ORDER BY e.event_id DESC LIMIT " +
      std::to_string(kPage + 1) + ")";
  const auto time_floor = [&](const std::string& sql) {
    const auto start = Clock::now();
    auto done = app::run_leased_read(
        session->ticket, "INTERNAL_ERROR",
        [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
          auto statement = snapshot.connection().prepare(sql);
          if (!statement) return std::unexpected("the floor did not prepare");
          auto step = statement->step();
          if (!step || *step != sqlite::StepResult::Row || statement->column_int64(1) == 0) {
            return std::unexpected("the floor read nothing");
          }
          return {};
        },
        app::committed_read_options(std::make_shared<app::WorkspaceAccessGate>()));
    if (!done) fail(done.error());
    return bench::seconds_since(start);
  };
  std::vector<double> first_s, next_s, floor_s, page_floor_s;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto again = reader.activity_page(session->ticket, all, std::nullopt, kPage + 1);
    first_s.push_back(bench::seconds_since(start));
    if (!again || again->rows.size() != first->rows.size()) fail("a first page run answered differently");
    start = Clock::now();
    auto cursor = reader.activity_page(session->ticket, all, after, kPage + 1);
    next_s.push_back(bench::seconds_since(start));
    if (!cursor || cursor->rows[0].record.key != next->rows[0].record.key) fail("a cursor page run answered differently");
    floor_s.push_back(time_floor(scan_floor));
    page_floor_s.push_back(time_floor(page_floor));
  }
  const long peak = bench::peak_rss_kib();
  std::printf("activity_page (first 20), median of %d: %.1f ms; cursor page %.1f ms; scan floor %.1f ms; page "
              "floor %.2f ms\n",
              runs, bench::median(first_s) * 1000.0, bench::median(next_s) * 1000.0, bench::median(floor_s) * 1000.0,
              bench::median(page_floor_s) * 1000.0);
  const std::string size = std::to_string(transactions);
  const std::string page_floor_name = "the same page's rows through their indexes, in the same leased read";
  const std::string floor_name = "one scan of every approval's instant, in the same leased read";
  for (const auto& [what, figures] : {std::pair{std::string("first page"), &first_s}, std::pair{std::string("cursor page"), &next_s}}) {
    bench::print_goal({"activity feed " + what + " over " + size + " transactions and 100,000 approvals",
                       bench::median(*figures), page_floor_name, bench::median(page_floor_s), bench::GoalKind::Ratio,
                       20, {}},
                      peak);
    bench::print_goal({"activity feed " + what + " over " + size + " transactions and 100,000 approvals",
                       bench::median(*figures), floor_name, bench::median(floor_s), bench::GoalKind::Ratio, 3, {}},
                      peak);
  }
  scale.add("activity feed first page", 2, transactions, bench::median(first_s), peak);
  scale.add("activity feed cursor page", 2, transactions, bench::median(next_s), peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-activity: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, scale);
  scale.print();
  return 0;
}
