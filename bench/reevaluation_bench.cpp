// bench-reevaluation [TRANSACTIONS ...] [--runs RUNS] [--cache DIR]
// [--import-rows ROWS] [--contacts CONTACTS]: a rebuild re-evaluation (the
// operation job's run through the session's re-evaluation port, in its one
// write transaction) on workspaces of TRANSACTIONS committed transactions
// (default 100,000 and 1,000,000) of the committed fixture
// (committed_fixture.h) with CONTACTS contacts (default 50,000).
//   The workspace: the cached committed fixture copied into the cache
// folder ("reevaluation-<N>-contacts-<C>-layout<L>", a "ready" marker written
// last) and given one contact file of CONTACTS cards through the import
// road: card i is "Given Family<i>" with the mobile number 05<10000000 + i>;
// cards 0 to 199 also hold the phone of the fixture's key i and cards 200 to
// 299 that of key i - 200, so that the transactions of keys 0 to 99 are
// conflicts of two holders and those of keys 100 to 199 matched.
//   Each run works on a copy of the cached workspace and measures, each
// beside a floor timed in the same run on the same copy:
//   - the rebuild's total time, against one read, in a read snapshot, of
//     every row the rebuild reads in bulk (every stored phone with its
//     evaluation and every active transaction with its occurrence, column O
//     phone and match result, in the writer's orders, each transaction's
//     activeness probed as the writer probes it); the rebuild also
//     writes about four rows per transaction (its match result, change row,
//     phone evaluation and their change-log images), so the goal chosen is
//     <= 12 x that read;
//   - the longest interval between two changes of the operation's done count
//     as a status reader sees it (polled every millisecond), against the same
//     poller watching a counter that never stops, published every 50 ms as
//     the job's progress thread does: goal <= that floor + 50 ms;
//   - the cancel latency: on fresh copies, a cancel asked half way and one
//     near the end (in the consistency check), by the done count of the
//     first run; the longer time until the run's done count last changed
//     (the run stopped at the cancel) against the same floor as the
//     interval, goal <= that floor + 50 ms; and the longer time until the
//     run has rolled back and answered, goal <= that floor + 1 s (the
//     rollback of what the run wrote is part of it);
//   - the peak resident memory of the rebuild against that of the read
//     floor, within the budget of 512 MiB; a run over it says so on its
//     total-time GOAL line;
//   - with both 100,000 and 1,000,000 measured, the rebuild's time at
//     1,000,000 ÷ its time at 100,000 (<= 11, a rebuild reading and writing
//     every transaction).
// RUNS is 1 by default here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/leased_read.h"
#include "app/session_events.h"
#include "application/committed/reevaluation_port.h"
#include "bench_args.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/results_conditions.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-reevaluation [TRANSACTIONS ...] [--runs RUNS] [--cache DIR] [--import-rows ROWS] [--contacts CONTACTS]";
constexpr int kLayout = 1;
constexpr double kMemoryBudgetMiB = 512;
constexpr double kTotalBound = 12;
constexpr double kIntervalMargin = 0.05;
constexpr double kCancelMargin = 1.0;
constexpr auto kPublicationPeriod = std::chrono::milliseconds(50);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-reevaluation: %s\n", what.c_str());
  std::exit(1);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

std::string mobile_of(std::uint32_t i) { return "05" + std::to_string(10000000 + i); }

tovren::testing::ContactFile contact_file(std::uint32_t contacts) {
  tovren::testing::ContactFile file{"contacts.vcf", {}};
  file.cards.reserve(contacts);
  for (std::uint32_t i = 0; i < contacts; ++i) {
    tovren::testing::ContactCard card{"Given Family" + std::to_string(i), {mobile_of(i)}};
    const int keys = bench::kCommittedFixtureKeys;
    if (i < static_cast<std::uint32_t>(keys)) card.phones.push_back(bench::committed_fixture_phone(static_cast<int>(i)));
    if (i >= static_cast<std::uint32_t>(keys) && i < static_cast<std::uint32_t>(keys + keys / 2)) {
      card.phones.push_back(bench::committed_fixture_phone(static_cast<int>(i) - keys));
    }
    file.cards.push_back(std::move(card));
  }
  return file;
}

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy(from, to, fs::copy_options::recursive);
}

std::int64_t revision_of(operations::SessionReevaluationPort& port, const app::SessionTicket& ticket) {
  auto state = port.state(ticket, domain::built_in_rule_set());
  if (!state) fail("the rule state could not be read: " + state.error());
  return std::stoll(state->revision);
}

// The cached workspace of `transactions` transactions and `contacts`
// imported contacts (built when missing).
fs::path reevaluation_workspace(const bench::CommittedBenchArgs& args, std::int64_t transactions,
                                std::uint32_t contacts) {
  const fs::path folder = args.cache / ("reevaluation-" + std::to_string(transactions) + "-contacts-" +
                                        std::to_string(contacts) + "-layout" + std::to_string(kLayout));
  if (fs::exists(folder / "ready")) return folder / "appdata";
  const fs::path committed =
      bench::cached_committed_workspace(args.cache, transactions, {"bench-reevaluation", args.import_rows});
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  copy_folder(committed, folder / "appdata");
  {
    auto session = bench::unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    // A rebuild first, as on a workspace whose matching was last computed
    // by an earlier program.
    auto start = Clock::now();
    {
      operations::SessionReevaluationPort port(session->ticket);
      auto rebuilt = port.run(3, revision_of(port, session->ticket), domain::built_in_rule_set(),
                              [] { return platform::now_with_local_offset(); },
                              std::make_shared<app::OperationRecord>(3));
      if (!rebuilt) fail("the fixture's first rebuild failed: " + rebuilt.error().code);
      std::printf("first rebuild of the fixture: %.1f s\n", bench::seconds_since(start));
    }
    start = Clock::now();
    // The contact file's analysis reads every committed transaction.
    tovren::testing::ImportRoad road(*session->controller, session->ticket, std::chrono::minutes(30));
    auto imported = road.import(contact_file(contacts));
    if (!imported) fail("the contact file was not imported: " + imported.error());
    std::printf("imported %u contacts through the import road: %.1f s\n", contacts, bench::seconds_since(start));
  }
  if (!std::ofstream(folder / "ready")) fail("cannot mark the cached workspace ready");
  return folder / "appdata";
}

fs::path copy_of(const fs::path& appdata, const std::string& name) {
  const fs::path target = appdata.parent_path().parent_path() / name;
  fs::remove_all(target);
  fs::copy(appdata, target, fs::copy_options::recursive);
  return target;
}


// Watches `done` every millisecond until `ended`: the longest interval
// between two changes.
class ProgressWatch {
 public:
  explicit ProgressWatch(Clock::time_point start) : changed_(start) {}
  void look(std::uint64_t done, Clock::time_point now) {
    if (done == seen_) return;
    longest_ = std::max(longest_, std::chrono::duration<double>(now - changed_).count());
    seen_ = done;
    changed_ = now;
  }
  double longest() const { return longest_; }
  Clock::time_point last_change() const { return changed_; }

 private:
  std::uint64_t seen_ = 0;
  Clock::time_point changed_;
  double longest_ = 0;
};

struct RunFigures {
  double seconds = 0;
  double stopped = 0;  // a cancelled run: from the cancel to its last progress change
  double longest_gap = 0;
  std::uint64_t done = 0;
  long peak_kib = 0;
  std::string code;
};

// One rebuild on the session; `cancel_at_done` > 0 asks for the cancel once
// the done count reaches it and answers the time from the cancel to the end
// in `seconds`.
RunFigures rebuild(const app::SessionTicket& ticket, std::uint64_t cancel_at_done) {
  operations::SessionReevaluationPort port(ticket);
  const std::int64_t revision = revision_of(port, ticket);
  auto record = std::make_shared<app::OperationRecord>(3);
  const operations::ReevaluationClock clock = [] { return platform::now_with_local_offset(); };
  std::atomic<bool> ended{false};
  RunFigures figures;
  bench::reset_peak_rss();
  const auto start = Clock::now();
  std::thread job([&] {
    auto ran = port.run(3, revision, domain::built_in_rule_set(), clock, record);
    figures.code = ran ? "REEVALUATION_COMPLETED" : ran.error().code;
    ended = true;
  });
  ProgressWatch watch(start);
  Clock::time_point cancelled{};
  while (!ended.load()) {
    const std::uint64_t done = record->progress_done.load();
    const auto now = Clock::now();
    watch.look(done, now);
    if (cancel_at_done > 0 && cancelled == Clock::time_point{} && done >= cancel_at_done) {
      std::uint8_t running = app::operation_phase::kRunning;
      if (record->state.compare_exchange_strong(running, app::operation_phase::kCancelling)) cancelled = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  job.join();
  const auto end = Clock::now();
  if (cancel_at_done > 0 && cancelled == Clock::time_point{}) cancelled = end;
  figures.seconds = std::chrono::duration<double>(end - (cancel_at_done > 0 ? cancelled : start)).count();
  figures.longest_gap = watch.longest();
  if (cancel_at_done > 0) {
    figures.stopped = std::max(0.0, std::chrono::duration<double>(watch.last_change() - cancelled).count());
  }
  figures.done = record->progress_done.load();
  figures.peak_kib = bench::peak_rss_kib();
  return figures;
}

// The interval floor: the same poller on a counter that a thread raises
// without pause, copied into a record every 50 ms, for `seconds`.
double publication_floor(double seconds) {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<std::uint64_t> published{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
  });
  std::thread publisher([&] {
    while (!stop.load()) {
      published.store(counter.load());
      std::this_thread::sleep_for(kPublicationPeriod);
    }
  });
  const auto start = Clock::now();
  ProgressWatch watch(start);
  while (bench::seconds_since(start) < seconds) {
    watch.look(published.load(), Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  worker.join();
  publisher.join();
  return watch.longest();
}

// The total-time floor: the rows the rebuild reads in bulk, read once in a
// read snapshot; answers the seconds and the peak resident memory.
std::pair<double, long> read_floor(const app::SessionTicket& ticket) {
  double seconds = 0;
  bench::reset_peak_rss();
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    for (const char* sql :
         {"SELECT p.phone_id,p.raw_value,p.contact_id,e.revision,e.state,e.reason,e.normalized_key FROM phone_entry p "
          "LEFT JOIN phone_evaluation e USING(phone_id) ORDER BY p.phone_id",
          "SELECT b.transaction_id,b.account_id,b.transaction_type,o.raw_c,o.raw_o,p.phone_id,m.status,"
          "m.conflict_state,m.input_fingerprint,m.phone_revision FROM business_transaction b JOIN "
          "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id LEFT JOIN phone_entry p ON "
          "p.transaction_id=b.transaction_id AND p.field_code='O' LEFT JOIN match_result m ON "
          "m.transaction_id=b.transaction_id WHERE " TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id")
          " ORDER BY b.transaction_id"}) {
      auto statement = snapshot.connection().prepare(sql);
      if (!statement) return std::unexpected(std::string("the floor did not prepare"));
      for (;;) {
        auto step = statement->step();
        if (!step) return std::unexpected(std::string("the floor failed"));
        if (*step != sqlite::StepResult::Row) break;
        for (int c = 0; c < statement->column_count(); ++c) {
          const sqlite::ColumnType type = statement->column_type(c);
          bytes += type == sqlite::ColumnType::Text   ? statement->column_text(c).size()
                   : type == sqlite::ColumnType::Blob ? statement->column_blob(c).size()
                                                      : 1;
        }
      }
    }
    seconds = bench::seconds_since(start);
    if (bytes == 0) return std::unexpected(std::string("the floor read nothing"));
    return {};
  });
  if (!done) fail(done.error());
  return {seconds, bench::peak_rss_kib()};
}

void measure(const bench::CommittedBenchArgs& args, std::int64_t transactions, std::uint32_t contacts,
             bench::ScaleGoals& scale) {
  std::printf("-- %lld committed transactions in one account, %u contacts\n", static_cast<long long>(transactions),
              contacts);
  const fs::path appdata = reevaluation_workspace(args, transactions, contacts);
  const double interval_floor = publication_floor(2.0);
  std::printf("publication floor: longest interval %.3f s between changes of a counter published every 50 ms\n",
              interval_floor);
  for (int i = 0; i < args.runs; ++i) {
    RunFigures run;
    double floor_seconds = 0;
    long floor_kib = 0;
    {
      const fs::path copy = copy_of(appdata, "reevaluation-run");
      auto session = bench::unlock_committed_workspace(copy);
      if (!session) fail("the copy did not unlock");
      std::tie(floor_seconds, floor_kib) = read_floor(session->ticket);
      run = rebuild(session->ticket, 0);
      session.reset();
      fs::remove_all(copy);
    }
    if (run.code != "REEVALUATION_COMPLETED") fail("the rebuild ended with " + run.code);
    std::printf("read floor: %.2f s, peak RSS %.1f MiB\n", floor_seconds, mib(floor_kib));
    std::printf("rebuild: %.2f s, %llu units of work, longest interval between progress changes %.3f s, peak RSS "
                "%.1f MiB (budget %.0f MiB: %s)\n",
                run.seconds, static_cast<unsigned long long>(run.done), run.longest_gap, mib(run.peak_kib),
                kMemoryBudgetMiB, mib(run.peak_kib) <= kMemoryBudgetMiB ? "within" : "OVER");
    double longest_cancel = 0;
    double longest_stop = 0;
    long cancel_kib = 0;
    for (const auto& [name, share] : {std::pair<const char*, double>{"half way", 0.5}, {"near the end", 0.995}}) {
      const fs::path copy = copy_of(appdata, "reevaluation-cancel");
      auto session = bench::unlock_committed_workspace(copy);
      if (!session) fail("the copy did not unlock");
      const auto at = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(run.done) * share));
      const RunFigures cancel = rebuild(session->ticket, at);
      session.reset();
      fs::remove_all(copy);
      std::printf("cancel %s (done %llu): progress stopped %.3f s and %s answered %.3f s after the cancel\n",
                  name, static_cast<unsigned long long>(at), cancel.stopped, cancel.code.c_str(), cancel.seconds);
      if (cancel.code != "REEVALUATION_CANCELLED") fail("the cancelled rebuild ended with " + cancel.code);
      longest_cancel = std::max(longest_cancel, cancel.seconds);
      longest_stop = std::max(longest_stop, cancel.stopped);
      cancel_kib = std::max(cancel_kib, cancel.peak_kib);
    }
    const std::string size = std::to_string(transactions) + " transactions, " + std::to_string(contacts) + " contacts";
    bench::GoalRow total{"rebuild of " + size, run.seconds, "one read of the rows it reads in bulk", floor_seconds,
                         bench::GoalKind::Ratio, kTotalBound, ""};
    if (mib(run.peak_kib) > kMemoryBudgetMiB) total.work += " OVER THE MEMORY BUDGET";
    bench::print_goal(total, run.peak_kib);
    scale.add("rebuild with " + std::to_string(contacts) + " contacts", 11, transactions, run.seconds, run.peak_kib);
    bench::print_goal({"rebuild of " + size + ": longest interval between progress changes", run.longest_gap,
                       "a counter published every 50 ms", interval_floor, bench::GoalKind::FloorPlus,
                       kIntervalMargin, ""},
                      run.peak_kib);
    bench::print_goal({"rebuild of " + size + ": cancel to the run's last progress change", longest_stop,
                       "a counter published every 50 ms", interval_floor, bench::GoalKind::FloorPlus,
                       kIntervalMargin, ""},
                      cancel_kib);
    bench::print_goal({"rebuild of " + size + ": cancel to the rolled-back answer", longest_cancel,
                       "a counter published every 50 ms", interval_floor, bench::GoalKind::FloorPlus, kCancelMargin,
                       ""},
                      cancel_kib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // --contacts is taken out before the fixture's own arguments are read.
  std::uint32_t contacts = 50000;
  std::vector<char*> rest;
  bool runs_given = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg == "--contacts" && i + 1 < argc) {
      contacts = bench::count_argument(argv[++i], kUsage);
      continue;
    }
    runs_given = runs_given || arg == "--runs";
    rest.push_back(argv[i]);
  }
  bench::CommittedBenchArgs args =
      bench::committed_bench_args(static_cast<int>(rest.size()), rest.data(), kUsage, TOVREN_BENCH_CACHE_DIR);
  if (!runs_given) args.runs = 1;
  if (contacts < 300) fail("the contacts that hold the fixture's keys need at least 300 contacts");
  std::printf("bench-reevaluation: %d runs per size on %u cores; cached workspaces in %s\n", args.runs,
              std::thread::hardware_concurrency(), args.cache.c_str());
  bench::ScaleGoals scale;
  for (const std::int64_t size : args.sizes) measure(args, size, contacts, scale);
  scale.print();
  return 0;
}
