// bench-contact-search [CONTACTS] [--runs RUNS] [--cache DIR] [--growth SMALLER | --no-growth]
// [--page-only] [--workspace-only]: the contact search of the committed contacts screen
// (CommittedViews::search_contacts, the first page of 50 with its count) and
// the contacts page with its phone summaries (CommittedViews::contacts_page)
// on a workspace of CONTACTS committed contacts (default 50,000), each
// against a floor timed on the same keyed connection in the same run.
//   1. The workspace: the committed fixture's empty workspace
//      (committed_fixture.h) copied into the cache folder
//      ("contacts-<N>-layout<L>", a "ready" marker written last) and given
//      one contact file of CONTACTS cards through the import road, as a
//      user's import: card i is "Given Family<i>" with the mobile number
//      05<10000000 + i>; every 100th card also holds the number of the card
//      before it, so one key in a hundred is shared.
//   2. The workspace is unlocked; each search is run once and checked, then
//      RUNS times (default 5):
//      - a name prefix that 11,111 contacts share ("Given Family1": 1,
//        10 to 19, 100 to 199 ...), against the floor: a count of the
//        contacts whose name bytes begin with it;
//      - a whole phone number with its country prefix and separators
//        ("+972 51-000 1234"), a digit run inside the numbers ("01234") and
//        the same run in Arabic-Indic digits, against the floor: one scan of
//        every effective phone's key and raw value for the run. A digit run
//        cannot use an index (it may lie anywhere in a number), so that scan
//        is what no phone search can avoid; the search runs its plan twice
//        (count and page) and folds the raw values, so the goal chosen is
//        the search <= 6 x the floor;
//      - the first contacts page without a filter (50 summaries: per contact
//        its phone flag, the partition counts and two samples, and the count
//        of every contact) against the floor of the same page's rows read
//        through the indexes (the first 50 contacts by display name with
//        their phones and evaluations): goal <= 20 x that floor, as the
//        other first pages. Beside it, what no committed read leaves out:
//        the read frame with an empty body (the lease, the snapshot and its
//        checks), timed whole, printed for what it is.
//   3. The same page over SMALLER contacts (default 20,000; none with
//      --no-growth), a second cached workspace built as the first, in the
//      same run: the page over CONTACTS must stay within 2 x the page over
//      SMALLER.
// --page-only leaves out the searches (for profiling the page).
// Prints the medians and one GOAL line per figure with the peak resident
// memory of the timed runs. With --workspace-only it makes sure the cached
// workspace exists and prints only "appdata <folder>" (its application-data
// folder; its password is the fixture's), for the contacts page's browser
// benchmark (contacts_page_bench.mjs), which measures nothing here.

#include <chrono>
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
#include "application/committed/committed_views.h"
#include "base/sqlite_query.h"
#include "bench_args.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-contact-search [CONTACTS] [--runs RUNS] [--cache DIR] [--growth SMALLER | --no-growth] [--page-only] "
    "[--workspace-only]";
constexpr int kLayout = 1;
constexpr std::uint32_t kPageRows = 50;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-contact-search: %s\n", what.c_str());
  std::exit(1);
}

std::string mobile_of(std::uint32_t i) { return "05" + std::to_string(10000000 + i); }

tovren::testing::ContactFile contact_file(std::uint32_t contacts) {
  tovren::testing::ContactFile file{"contacts.vcf", {}};
  file.cards.reserve(contacts);
  for (std::uint32_t i = 0; i < contacts; ++i) {
    tovren::testing::ContactCard card{"Given Family" + std::to_string(i), {mobile_of(i)}};
    if (i % 100 == 99) card.phones.push_back(mobile_of(i - 1));
    file.cards.push_back(std::move(card));
  }
  return file;
}

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The cached workspace of `contacts` imported contacts (built when missing).
fs::path contacts_workspace(const fs::path& cache, std::uint32_t contacts) {
  const fs::path folder = cache / ("contacts-" + std::to_string(contacts) + "-layout" + std::to_string(kLayout));
  if (fs::exists(folder / "ready")) return folder / "appdata";
  const fs::path empty = bench::cached_committed_workspace(cache, 0, {"bench-contact-search", 10000});
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  copy_folder(empty, folder / "appdata");
  {
    auto session = bench::unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    const auto start = Clock::now();
    tovren::testing::ImportRoad road(*session->controller, session->ticket);
    auto imported = road.import(contact_file(contacts));
    if (!imported) fail("the contact file was not imported: " + imported.error());
    std::printf("imported %u contacts through the import road: %.1f s\n", contacts, bench::seconds_since(start));
  }
  if (!std::ofstream(folder / "ready")) fail("cannot mark the cached workspace ready");
  return folder / "appdata";
}

// The floors, on one snapshot: a count over a statement with one text
// parameter.
double time_floor(const app::SessionTicket& ticket, const std::string& sql, const std::string& parameter,
                  bool as_blob, std::int64_t& rows) {
  double seconds = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    const auto start = Clock::now();
    auto statement = snapshot.connection().prepare(sql);
    if (!statement) return std::unexpected(std::string("the floor did not prepare"));
    auto bound = as_blob ? statement->bind_blob(1, {reinterpret_cast<const std::uint8_t*>(parameter.data()),
                                                    parameter.size()})
                         : statement->bind_text(1, parameter);
    if (!bound) return std::unexpected(std::string("the floor did not bind"));
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(std::string("the floor failed"));
    rows = statement->column_int64(0);
    seconds = bench::seconds_since(start);
    return {};
  });
  if (!done) fail(done.error());
  return seconds;
}

// The page floor: the first `kPageRows` contacts by display name through its
// index, with their phones and evaluations, on one snapshot.
double time_page_floor(const app::SessionTicket& ticket, std::int64_t& rows) {
  double seconds = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    const auto start = Clock::now();
    auto statement = snapshot.connection().prepare(
        "SELECT count(*),sum(length(c.display_name)+length(p.raw_value)+length(v.normalized_key)) FROM (SELECT "
        "contact_id,display_name FROM contact INDEXED BY ix_contact_display_name ORDER BY display_name,contact_id "
        "LIMIT " + std::to_string(kPageRows) +
        ") AS c JOIN phone_entry AS p ON p.contact_id=c.contact_id LEFT JOIN phone_evaluation AS v ON "
        "v.phone_id=p.phone_id");
    if (!statement) return std::unexpected(std::string("the page floor did not prepare"));
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(std::string("the page floor failed"));
    rows = statement->column_int64(0);
    seconds = bench::seconds_since(start);
    return {};
  });
  if (!done) fail(done.error());
  return seconds;
}

// A committed read whose body does nothing, timed whole.
double time_empty_read(const app::SessionTicket& ticket) {
  const auto start = Clock::now();
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [](database::ReadSnapshot&)
                                                                 -> std::expected<void, std::string> { return {}; });
  if (!done) fail(done.error());
  return bench::seconds_since(start);
}

struct Search {
  const char* work;
  std::string query;
};

// Times the four searches against their floors and prints their goals.
void time_searches(const app::SessionTicket& ticket, const committed_services::CommittedViews& views,
                   const domain::PageDefinition& page, std::uint32_t contact_count, int runs) {
  // The counts are taken on the first run and must not change.
  const std::vector<Search> searches = {
      {"a name prefix shared by 11,111 contacts", "Given Family1"},
      {"a whole number with country prefix", "+972 51-000 1234"},
      {"a digit run inside the numbers", "01234"},
      {"the digit run in Arabic-Indic digits", "\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"},
  };
  std::vector<std::int64_t> counts;
  for (const Search& s : searches) {
    domain::ContactFilterDefinition filter;
    filter.query = s.query;
    auto found = views.search_contacts(ticket, filter, page);
    if (!found) fail(std::string(s.work) + ": " + found.error().code);
    if (found->rows.empty()) fail(std::string(s.work) + ": nothing found");
    counts.push_back(found->count);
    std::printf("%s: %lld contacts, first %s\n", s.work, static_cast<long long>(found->count),
                found->rows.front().display_name.c_str());
  }
  if (counts.at(2) != counts.at(3)) fail("the Arabic-Indic digits found other contacts");

  const std::string name_floor =
      "SELECT count(*) FROM contact_effective WHERE substr(CAST(display_name AS BLOB),1,length(?1))=?1";
  const std::string phone_floor =
      "SELECT count(*) FROM contact_effective_phone WHERE instr(normalized_key,?1)>0 OR "
      "instr(replace(replace(raw_value,' ',''),'-',''),?1)>0";
  std::vector<std::vector<double>> search_s(searches.size());
  std::vector<double> name_floor_s, phone_floor_s;
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < searches.size(); ++i) {
      domain::ContactFilterDefinition filter;
      filter.query = searches[i].query;
      const auto start = Clock::now();
      auto found = views.search_contacts(ticket, filter, page);
      search_s[i].push_back(bench::seconds_since(start));
      if (!found || found->count != counts[i]) fail("a search run answered differently");
    }
    std::int64_t rows = 0;
    name_floor_s.push_back(time_floor(ticket, name_floor, searches[0].query, true, rows));
    if (rows != counts[0]) fail("the name floor counted " + std::to_string(rows));
    phone_floor_s.push_back(time_floor(ticket, phone_floor, "01234", false, rows));
    if (rows == 0) fail("the phone floor found nothing");
  }
  const long peak = bench::peak_rss_kib();
  const double name_floor_median = bench::median(name_floor_s);
  const double phone_floor_median = bench::median(phone_floor_s);
  const std::string contacts = std::to_string(contact_count);
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const bool by_name = i == 0;
    const double figure = bench::median(search_s[i]);
    std::printf("%s: %.1f ms\n", searches[i].work, figure * 1000.0);
    bench::print_goal({std::string("contact search, ") + searches[i].work + ", " + contacts + " contacts", figure,
                       by_name ? "a count of the names with the prefix" : "one scan of every phone for the run",
                       by_name ? name_floor_median : phone_floor_median, bench::GoalKind::Ratio, 6, ""},
                      peak);
  }
}

// The medians of the first contacts page, its floor and the empty read.
struct PageFigures {
  double page = 0;
  double floor = 0;
  double empty_read = 0;
};

// Times the first contacts page (checked to list `contacts` contacts), its
// floor and the empty read, `runs` times each, interleaved.
PageFigures time_first_page(const app::SessionTicket& ticket, const committed_services::CommittedViews& views,
                            std::uint32_t contacts, int runs) {
  const domain::PageDefinition page{std::nullopt, 0, kPageRows};
  auto first_page = views.contacts_page(ticket, domain::ContactFilterDefinition{}, page);
  if (!first_page || first_page->count != contacts || first_page->rows.size() != kPageRows) {
    fail("the contacts page did not list every contact");
  }
  std::vector<double> page_s, floor_s, empty_read_s;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto listed = views.contacts_page(ticket, domain::ContactFilterDefinition{}, page);
    page_s.push_back(bench::seconds_since(start));
    if (!listed || listed->rows.size() != kPageRows) fail("a page run answered differently");
    std::int64_t rows = 0;
    floor_s.push_back(time_page_floor(ticket, rows));
    if (rows < kPageRows) fail("the page floor read " + std::to_string(rows) + " phones");
    empty_read_s.push_back(time_empty_read(ticket));
  }
  return PageFigures{bench::median(page_s), bench::median(floor_s), bench::median(empty_read_s)};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t contacts = 50000;
  int runs = 5;
  fs::path cache = TOVREN_BENCH_CACHE_DIR;
  bool workspace_only = false;
  bool page_only = false;
  std::uint32_t growth_contacts = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--workspace-only") {
      workspace_only = true;
    } else if (arg == "--page-only") {
      page_only = true;
    } else if (arg == "--growth" && i + 1 < argc) {
      growth_contacts = bench::count_argument(argv[++i], kUsage);
    } else if (arg == "--no-growth") {
      growth_contacts = 0;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = static_cast<int>(bench::count_argument(argv[++i], kUsage));
    } else if (arg == "--cache" && i + 1 < argc) {
      cache = fs::absolute(argv[++i]);
    } else {
      contacts = bench::count_argument(arg, kUsage);
    }
  }
  if (contacts < 20000) fail("the searches below need at least 20,000 contacts");
  fs::create_directories(cache);
  if (workspace_only) {
    const fs::path appdata = contacts_workspace(cache, contacts);
    std::printf("appdata %s\n", fs::absolute(appdata).string().c_str());
    return 0;
  }
  std::printf("-- %u committed contacts\n", contacts);
  const fs::path appdata = contacts_workspace(cache, contacts);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");

  committed_services::CommittedViews views(std::make_shared<app::WorkspaceAccessGate>(),
                                           domain::shared_built_in_rule_set());
  const domain::PageDefinition page{std::nullopt, 0, kPageRows};
  bench::reset_peak_rss();
  if (!page_only) time_searches(session->ticket, views, page, contacts, runs);

  const PageFigures figures = time_first_page(session->ticket, views, contacts, runs);
  long peak = bench::peak_rss_kib();
  std::printf("contacts page of %u summaries: %.2f ms; its floor: %.3f ms; a committed read with an empty body: %.2f ms\n",
              kPageRows, figures.page * 1000.0, figures.floor * 1000.0, figures.empty_read * 1000.0);
  bench::print_goal({"contacts page, 50 summaries, " + std::to_string(contacts) + " contacts", figures.page,
                     "the page's contacts with their phones through the indexes", figures.floor,
                     bench::GoalKind::Ratio, 20, ""},
                    peak);
  bench::print_goal({"contacts page, 50 summaries, " + std::to_string(contacts) + " contacts, beyond the read frame",
                     figures.page, "a committed read with an empty body, timed whole", figures.empty_read,
                     bench::GoalKind::FloorPlus, 0.02, ""},
                    peak);
  if (growth_contacts == 0 || growth_contacts >= contacts) return 0;

  // The same page over fewer contacts, in the same run: the page must not
  // grow with the contacts.
  session.reset();
  const fs::path smaller = contacts_workspace(cache, growth_contacts);
  auto small_session = bench::unlock_committed_workspace(smaller);
  if (!small_session) fail("the cached workspace did not unlock (remove " + smaller.parent_path().string() + ")");
  const PageFigures small = time_first_page(small_session->ticket, views, growth_contacts, runs);
  peak = bench::peak_rss_kib();
  std::printf("over %u contacts: the page %.2f ms, its floor %.3f ms, the empty read %.2f ms\n", growth_contacts,
              small.page * 1000.0, small.floor * 1000.0, small.empty_read * 1000.0);
  bench::print_goal({"contacts page, 50 summaries, " + std::to_string(contacts) + " contacts over " +
                         std::to_string(growth_contacts),
                     figures.page, "the same page over " + std::to_string(growth_contacts) + " contacts", small.page,
                     bench::GoalKind::Ratio, 2, ""},
                    peak);
  return 0;
}
