// bench-resolution-apply [--runs RUNS] [--cache DIR]: one shared-key
// decision (ResolutionWriter::apply_resolution through the session's write
// transaction) on a key with 10,000 active transactions, against a floor
// timed on the same keyed connection in the same run.
//   1. The workspace is the committed fixture of committed_fixture.h with
//      10,000 committed transactions, copied into the cache folder
//      ("resolution-apply", with a "ready" marker written last) and given,
//      through the real import road, a contact file of two cards sharing
//      0529999999 and a statement of 10,000 payments to that number. Built
//      once and reused.
//   2. The workspace is unlocked; the key is activated for the first holder
//      and checked (10,000 transactions rewritten), then RUNS times (default
//      5) each:
//      - a change of the selected holder (the other one each time): the
//        decision chain, a new generation, the 10,000 match results
//        rewritten with their input fingerprints, the re-evaluation record,
//        the verification and the commit;
//      - the floor: the key's match results read with their introducing
//        occurrence and phone evaluation, stepped to the last row (what the
//        writer must read before it can rewrite anything).
//      Goal chosen: each decision <= 10 x the floor.
// Prints the medians and the GOAL line with the peak resident memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/leased_read.h"
#include "application/committed/resolution_apply.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTransactions = 10000;
constexpr const char* kKey = "0529999999";
constexpr const char* kUsage = "bench-resolution-apply [--runs RUNS] [--cache DIR]";
constexpr const char* kTime = "2026-12-18T01:02:03.004+02:00";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-resolution-apply: %s\n", what.c_str());
  std::exit(1);
}

fs::path decision_workspace(const fs::path& cache) {
  const fs::path folder = cache / "resolution-apply";
  if (fs::exists(folder / "ready")) return folder / "appdata";
  const fs::path base = bench::cached_committed_workspace(cache, kTransactions,
                                                          bench::CommittedFixture{"bench-resolution-apply", 10000});
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy(base, folder / "appdata", fs::copy_options::recursive);
  {
    auto session = bench::unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    const auto start = Clock::now();
    tovren::testing::ImportRoad road(*session->controller, session->ticket);
    auto contacts = road.import(tovren::testing::ContactFile{"holders.vcf", {{"Holder A", {kKey}}, {"Holder B", {kKey}}}});
    if (!contacts) fail("the contact file did not commit: " + contacts.error());
    tovren::testing::StatementFile statement{"payments.xlsx", {}};
    for (std::int64_t n = 0; n < kTransactions; ++n) {
      statement.rows.push_back(tovren::testing::merchant_row(std::to_string(9000000 + n), kKey));
    }
    auto payments = road.import(statement);
    if (!payments) fail("the statement did not commit: " + payments.error());
    std::printf("built the shared key with %lld payments through the import road in %.1f s\n",
                static_cast<long long>(kTransactions), bench::seconds_since(start));
  }
  std::ofstream(folder / "ready") << "ready\n";
  return folder / "appdata";
}

struct KeyView {
  std::int64_t generation = 0;
  std::int64_t revision = 0;
  std::vector<std::int64_t> holders;
};

KeyView key_view(const app::SessionTicket& ticket) {
  KeyView view;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    auto& c = snapshot.connection();
    auto g = c.prepare("SELECT generation_id FROM phone_key_current WHERE normalized_key='0529999999'");
    auto r = c.prepare("SELECT preview_revision FROM workspace_state");
    auto h = c.prepare("SELECT contact_id FROM phone_key_holder WHERE normalized_key='0529999999' ORDER BY contact_id");
    if (!g || !r || !h) return std::unexpected(std::string("the key did not read"));
    if (g->step() && g->column_type(0) == sqlite::ColumnType::Integer) view.generation = g->column_int64(0);
    if (r->step()) view.revision = r->column_int64(0);
    while (true) {
      auto step = h->step();
      if (!step || *step != sqlite::StepResult::Row) break;
      view.holders.push_back(h->column_int64(0));
    }
    return {};
  });
  if (!done) fail("the key did not read: " + done.error());
  if (view.holders.size() != 2) fail("the key does not have two holders");
  return view;
}

std::expected<std::int64_t, std::string> read_floor(sqlite::Connection& c) {
  auto statement = c.prepare(
      "SELECT m.transaction_id,m.input_fingerprint,o.raw_c,o.raw_o,e.state,e.reason,e.revision FROM "
      "active_match_result m JOIN active_business_transaction b ON b.transaction_id=m.transaction_id JOIN "
      "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id JOIN phone_evaluation e ON "
      "e.phone_id=m.phone_id WHERE m.normalized_key='0529999999' ORDER BY b.account_id,m.transaction_id");
  if (!statement) return std::unexpected(std::string("the floor did not prepare"));
  std::int64_t rows = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::string("the floor did not step"));
    if (*step != sqlite::StepResult::Row) break;
    ++rows;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::CommittedBenchArgs args = bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  std::printf("bench-resolution-apply: %d runs; cached workspaces in %s\n", args.runs, args.cache.c_str());
  const fs::path appdata = decision_workspace(args.cache);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the workspace did not unlock");
  committed_services::ResolutionWriter writer(session->ticket, domain::shared_built_in_rule_set());
  const auto apply = [&](domain::DecisionAction action, std::int64_t contact) {
    const KeyView view = key_view(session->ticket);
    auto applied = writer.apply_resolution(
        committed::ResolutionRequest{kKey, action, contact, view.generation, view.revision}, kTime);
    if (!applied) fail("the decision failed: " + applied.error().code);
    if (applied->transactions_updated != kTransactions) {
      fail("the decision rewrote " + std::to_string(applied->transactions_updated) + " transactions");
    }
  };
  const KeyView first = key_view(session->ticket);
  // A workspace kept from an earlier run may already hold a decision.
  {
    auto activated = writer.apply_resolution(committed::ResolutionRequest{kKey, domain::DecisionAction::Activate,
                                                                          first.holders[0], first.generation,
                                                                          first.revision},
                                             kTime);
    if (!activated && activated.error().code != "RESOLUTION_ACTION_INVALID") {
      fail("the first activation failed: " + activated.error().code);
    }
  }
  bench::reset_peak_rss();
  std::vector<double> apply_s, floor_s;
  for (int i = 0; i < args.runs; ++i) {
    const auto start = Clock::now();
    // Change alternates between the two holders; a change to the selected
    // one is refused before anything is written, so try the other first.
    const KeyView view = key_view(session->ticket);
    auto changed = writer.apply_resolution(committed::ResolutionRequest{kKey, domain::DecisionAction::Change,
                                                                        view.holders[static_cast<std::size_t>(i % 2)], view.generation,
                                                                        view.revision},
                                           kTime);
    if (!changed) {
      apply(domain::DecisionAction::Change, view.holders[static_cast<std::size_t>((i + 1) % 2)]);
    } else if (changed->transactions_updated != kTransactions) {
      fail("the change rewrote " + std::to_string(changed->transactions_updated) + " transactions");
    }
    apply_s.push_back(bench::seconds_since(start));
    auto done = app::run_leased_read(session->ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                            -> std::expected<void, std::string> {
      const auto begun = Clock::now();
      auto rows = read_floor(snapshot.connection());
      floor_s.push_back(bench::seconds_since(begun));
      if (!rows) return std::unexpected(rows.error());
      if (*rows != kTransactions) return std::unexpected("the floor saw " + std::to_string(*rows) + " rows");
      return {};
    });
    if (!done) fail("the floor's read failed: " + done.error());
  }
  const long peak = bench::peak_rss_kib();
  std::printf("resolution_apply (change, %lld transactions), median of %d: %.1f ms\n",
              static_cast<long long>(kTransactions), args.runs, bench::median(apply_s) * 1000.0);
  std::printf("floor: the key's match rows with occurrence and evaluation, median of %d: %.1f ms\n", args.runs,
              bench::median(floor_s) * 1000.0);
  bench::print_goal({"resolution_apply on a key with 10,000 active transactions", bench::median(apply_s),
                     "the key's match rows with occurrence and evaluation, keyed connection", bench::median(floor_s),
                     bench::GoalKind::Ratio, 10, {}},
                    peak);
  return 0;
}
