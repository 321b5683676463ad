// bench-import-history [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS]: the import history page (history_imports_page), the
// detail of the latest import (history_import_detail) and the void preview
// of that import (its read snapshot and its counts, without the locks of the
// command) on workspaces of TRANSACTIONS committed transactions (default
// 100,000 and 1,000,000) in imports of ROWS rows, each against a floor timed
// in the same read frame in the same run (the frame's own work, the snapshot
// and the workspace checks, counted in both).
//   1. The workspaces are the committed fixture of committed_fixture.h,
//      built once into the cache folder and reused.
//   2. Each figure is run once and checked, then RUNS times (default 5),
//      each floor timed whole in the frame its figure reads in:
//      - the history's first page of 50 imports, and its floor: one grouped
//        read of every import's time span and row count from its
//        transactions ("SELECT
//        o.import_id,min(b.interpreted_at),max(b.interpreted_at),count(*)
//        ... GROUP BY o.import_id"). The page takes each import's span from
//        its transaction summaries and counts its occurrences in their
//        import index, so it stays well below. Goal: the page <= 3 x the
//        floor.
//      - the latest import's detail, and its floor: the same span and count
//        of that import alone. Goal: the detail <= 3 x the floor.
//      - the void preview of the latest import, and its floor: "SELECT
//        count(DISTINCT transaction_id)" of its rows. The preview reads the
//        import's time span through its transactions, walks the members
//        again for their notes and probes each member's own occurrences for
//        another active import (and once more for the imports that share
//        them, when any member is kept), so the goal chosen is the preview
//        <= 10 x the floor.
// Prints the medians and one GOAL line per figure and size with the peak
// resident memory of the timed runs; with both sizes measured, one GOAL line
// per figure of its time at the larger size ÷ its time at the smaller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_views.h"
#include "application/committed/import_void.h"
#include "base/json.h"
#include "base/sqlite_query.h"
#include "bench_report.h"
#include "commands/import_history.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"

namespace {

using namespace tovren;
using Clock = std::chrono::steady_clock;
using Json = json::Json;

constexpr const char* kUsage =
    "bench-import-history [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-import-history: %s\n", what.c_str());
  std::exit(1);
}

// Steps `sql` to its end, reading every column; answers the rows.
std::expected<std::int64_t, std::string> read_all(sqlite::Connection& c, const std::string& sql) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected("the floor did not prepare: " + sql);
  std::int64_t rows = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected("the floor failed: " + sql);
    if (*step != sqlite::StepResult::Row) return rows;
    for (int i = 0; i < statement->column_count(); ++i) (void)statement->column_text(i);
    ++rows;
  }
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, bench::ScaleGoals& scale) {
  const int runs = args.runs;
  auto session = bench::open_committed_workspace(args.cache, transactions, {"bench-import-history", args.import_rows});
  committed_services::CommittedViews views(std::make_shared<app::WorkspaceAccessGate>(),
                                           domain::shared_built_in_rule_set());
  const Json filter = Json::object();
  const Json page{{"offset", 0}, {"limit", 50}};
  bench::reset_peak_rss();
  auto first_page = commands::run_imports_page(views, session->ticket, filter, page);
  if (!first_page) fail("the history page failed: " + first_page.error().code);
  const std::uint64_t imports = (*first_page)["count"].get<std::uint64_t>();
  if (imports == 0) fail("the history is empty");
  const std::int64_t latest = (*first_page)["rows"][0]["import_id"].get<std::int64_t>();
  std::printf("history: %llu imports, the latest %lld with %llu rows\n", static_cast<unsigned long long>(imports),
              static_cast<long long>(latest),
              static_cast<unsigned long long>((*first_page)["rows"][0]["transaction_count"].get<std::uint64_t>()));
  auto first_detail = commands::run_import_detail(views, session->ticket, latest);
  if (!first_detail) fail("the detail failed: " + first_detail.error().code);
  auto first_preview = committed_services::read_import_void_preview(session->ticket, latest);
  if (!first_preview) fail("the void preview failed: " + first_preview.error().code);
  std::printf("void preview: %lld hidden, %lld kept shared\n", static_cast<long long>(first_preview->transactions_hidden),
              static_cast<long long>(first_preview->transactions_kept_shared));

  const std::string id = std::to_string(latest);
  const std::string spans =
      "SELECT o.import_id,min(b.interpreted_at),max(b.interpreted_at),count(*) FROM transaction_occurrence o JOIN "
      "business_transaction b USING(transaction_id) GROUP BY o.import_id";
  const std::string span =
      "SELECT min(b.interpreted_at),max(b.interpreted_at),count(*) FROM transaction_occurrence o JOIN "
      "business_transaction b USING(transaction_id) WHERE o.import_id=" + id;
  const std::string members = "SELECT count(DISTINCT transaction_id) FROM transaction_occurrence WHERE import_id=" + id;
  std::vector<double> page_s, page_floor_s, detail_s, detail_floor_s, preview_s, preview_floor_s;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto again = commands::run_imports_page(views, session->ticket, filter, page);
    page_s.push_back(bench::seconds_since(start));
    if (!again || *again != *first_page) fail("a history page run answered differently");
    start = Clock::now();
    auto detail = commands::run_import_detail(views, session->ticket, latest);
    detail_s.push_back(bench::seconds_since(start));
    if (!detail || *detail != *first_detail) fail("a detail run answered differently");
    start = Clock::now();
    auto preview = committed_services::read_import_void_preview(session->ticket, latest);
    preview_s.push_back(bench::seconds_since(start));
    if (!preview || *preview != *first_preview) fail("a void preview run answered differently");
    // The floors, each in the frame its figure reads in (the view frame for
    // the page and the detail, the plain leased read for the preview).
    for (const auto& [sql, times] : {std::pair{&spans, &page_floor_s}, std::pair{&span, &detail_floor_s}}) {
      const auto begun = Clock::now();
      auto done = views.read_view(session->ticket, nullptr,
                                  [&](committed_services::ViewFrame& frame) -> std::expected<void, domain::ViewError> {
                                    auto rows = read_all(frame.snapshot.connection(), *sql);
                                    if (!rows || *rows == 0) return std::unexpected(domain::persistence_unavailable());
                                    return {};
                                  });
      times->push_back(bench::seconds_since(begun));
      if (!done) fail("the floor failed: " + *sql);
    }
    const auto begun = Clock::now();
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      auto rows = read_all(snapshot.connection(), members);
      if (!rows || *rows == 0) return std::unexpected(rows ? "the floor read no row" : rows.error());
      return {};
    });
    preview_floor_s.push_back(bench::seconds_since(begun));
    if (!done) fail(done.error());
  }
  const long peak = bench::peak_rss_kib();
  std::printf("history_imports_page (first 50), median of %d: %.1f ms; floor %.1f ms\n", runs,
              bench::median(page_s) * 1000.0, bench::median(page_floor_s) * 1000.0);
  std::printf("history_import_detail (latest), median of %d: %.1f ms; floor %.1f ms\n", runs,
              bench::median(detail_s) * 1000.0, bench::median(detail_floor_s) * 1000.0);
  std::printf("import void preview (latest), median of %d: %.1f ms; floor %.1f ms\n", runs,
              bench::median(preview_s) * 1000.0, bench::median(preview_floor_s) * 1000.0);
  const std::string size = std::to_string(transactions);
  bench::print_goal({"import history page over " + size + " committed transactions", bench::median(page_s),
                     "grouped span and count of every import, in the same read frame", bench::median(page_floor_s),
                     bench::GoalKind::Ratio, 3, {}},
                    peak);
  bench::print_goal({"detail of the latest import of " + size + " committed transactions", bench::median(detail_s),
                     "span and count of that import, in the same read frame", bench::median(detail_floor_s),
                     bench::GoalKind::Ratio, 3, {}},
                    peak);
  bench::print_goal({"void preview of the latest import of " + size + " committed transactions",
                     bench::median(preview_s), "distinct transactions of that import, in the same leased read",
                     bench::median(preview_floor_s), bench::GoalKind::Ratio, 10, {}},
                    peak);
  scale.add("import history page", 11, transactions, bench::median(page_s), peak);
  scale.add("void preview of the latest import", 3, transactions, bench::median(preview_s), peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-import-history: %d runs per size; cached workspaces in %s\n", args.runs, args.cache.c_str());
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, scale);
  scale.print();
  return 0;
}
