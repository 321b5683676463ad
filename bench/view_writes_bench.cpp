// bench-view-writes [TRANSACTIONS ...] [--runs RUNS] [--heavy-runs RUNS]
// [--cache DIR] [--import-rows ROWS] [--places disk,memory] [--only KINDS]
// [--dated TRANSACTIONS]:
// what the committed views' derived state costs the writes that change what
// the views show, each write timed with it and without it on two copies of
// the same workspace, side by side in one process.
//   1. The workspace: the committed fixture of committed_fixture.h of
//      TRANSACTIONS transactions (default 100,000 and 1,000,000) copied into
//      the cache folder ("view-writes-<N>-imports<ROWS>-layout3", a "ready"
//      marker written last), and before them one of the --dated size (default
//      60,011; 0 leaves it out) in date order, in imports of 5,000 rows, each
//      import one stretch of the account's chain ("...-dated"), so that a void
//      hides a run of consecutive transactions; each given through the import
//      road a contact file
//      of three cards: two holding the phone of the fixture's key 5 (a shared
//      key: its transactions are conflicts) and one holding the phone of key
//      6 (its transactions matched). (Only keys whose last digit is 5 to 9
//      are on transactions: a tenth of the rows each.)
//   2. For each place (by default "disk": the cache folder; "memory":
//      /dev/shm, so that what the disk's syncs add shows apart from the
//      processor's work), two copies of it are unlocked: "with", as the
//      program runs it, and "without", from which every trigger of the
//      derived state (the marks, the imports' account counts of a
//      duplicate occurrence and the marks of each account's kept money) is
//      dropped on the session's own connection once it is open, with the
//      table of the mark of every transaction (which a whole re-evaluation
//      writes itself, and does not write when the table is missing). A write
//      there marks nothing, so the settle at the end of it finds no mark
//      and writes nothing (neither rows nor the counts it keeps beside
//      them), and none of the derived rows, nor
//      their change-log images in the digest, are written: what is left is
//      the write as it was before the derived state. (The indexes the
//      derived state brought on the tables written stay on both copies.)
//   3. Each write, through the service its command calls, timed from the
//      call to its answer, once on each copy per pair, the copy taken first
//      alternating from pair to pair; the writes of a pair do the same work
//      (the same credits, key, contact change, import and statement):
//      - "bulk confirm of 200": the instant-sale bulk confirm of 200 ready
//        credits (the summary before it not timed);
//      - "confirm of one": the same of one credit;
//      - "conflict decision": a change of the selected holder of key 5 (the
//        holders taken in turn; the activation before the first not timed);
//      - "contact change": the phone of the next unused fixture key added to
//        the third card, through the contact-change port (preview not timed,
//        confirm timed), which re-matches that key's transactions;
//      - "void of one import": the void of the next fixture import of ROWS
//        rows (its preview not timed);
//      - "import commit of 10,000 rows": a statement of 10,000 new credits of
//        the fixture's account through the import road, the confirm to
//        committed timed (staging and analysis not);
//      - "re-evaluation": a rebuild re-evaluation of the whole workspace.
//      The light writes run RUNS pairs (default 7) after one pair not
//      counted; the void, the commit and the re-evaluation HEAVY pairs
//      (default 2), every one counted. In memory, unless --only names them,
//      the commit and the re-evaluation are left out: their time is the
//      processor's, which the disk's figure already shows (over 1,000,000
//      transactions each takes a minute or more).
// Prints per write and place the median, minimum and maximum of both, the
// median of the pairs' ratios, the processor seconds of the process during
// the timed call (medians), and one GOAL line: the median with the derived
// work against the median without it as its floor, goal <= 1.2 x, with the
// peak resident memory of the process (both sessions open).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/leased_read.h"
#include "app/workspace_access_gate.h"
#include "application/committed/contact_change_port.h"
#include "application/committed/import_void.h"
#include "application/committed/instant_sale.h"
#include "application/committed/reevaluation_port.h"
#include "application/committed/resolution_apply.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "bench_args.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_apply.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;
namespace cc = tovren::domain::contact_change;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "bench-view-writes [TRANSACTIONS ...] [--runs RUNS] [--heavy-runs RUNS] [--cache DIR] [--import-rows ROWS] "
    "[--places disk,memory] [--only bulk,one,decision,contact,void,commit,reevaluation] [--dated TRANSACTIONS]";
constexpr int kLayout = 3;
// The rows per import of the workspace in date order.
constexpr int kDatedImportRows = 5000;
constexpr double kGoal = 1.2;
constexpr std::size_t kBatch = 200;
constexpr int kCommitRows = 10000;
constexpr const char* kDecisionTime = "2026-12-18T07:00:00.000+02:00";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-view-writes: %s\n", what.c_str());
  std::exit(1);
}

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::int64_t query(const app::SessionTicket& ticket, const std::string& sql) {
  std::int64_t value = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    auto read = sqlite::query_int64(snapshot.connection(), sql);
    if (!read) return std::unexpected("the read failed: " + sql);
    value = read->value_or(0);
    return {};
  });
  if (!done) fail(done.error());
  return value;
}

std::vector<std::int64_t> query_ids(const app::SessionTicket& ticket, const std::string& sql) {
  std::vector<std::int64_t> ids;
  auto done = app::run_leased_read(
      ticket, "INTERNAL_ERROR",
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto s = snapshot.connection().prepare(sql);
        if (!s) return std::unexpected("the read did not prepare: " + sql);
        for (;;) {
          auto step = s->step();
          if (!step) return std::unexpected("the read failed: " + sql);
          if (*step != sqlite::StepResult::Row) break;
          ids.push_back(s->column_int64(0));
        }
        return {};
      },
      app::committed_read_options(std::make_shared<app::WorkspaceAccessGate>()));
  if (!done) fail(done.error());
  return ids;
}

std::string text_of(const app::SessionTicket& ticket, const std::string& sql) {
  std::string value;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    auto s = snapshot.connection().prepare(sql);
    if (!s) return std::unexpected("the read did not prepare: " + sql);
    auto step = s->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected("nothing read: " + sql);
    value = std::string(s->column_text(0));
    return {};
  });
  if (!done) fail(done.error());
  return value;
}

fs::path prepared_workspace(const bench::CommittedBenchArgs& args, std::int64_t transactions, bool dated) {
  const fs::path folder = args.cache / ("view-writes-" + std::to_string(transactions) + "-imports" +
                                        std::to_string(args.import_rows) + "-layout" + std::to_string(kLayout) +
                                        (dated ? "-dated" : ""));
  bench::CommittedFixture fixture{"bench-view-writes", args.import_rows};
  fixture.in_date_order = dated;
  return bench::prepared_committed_workspace(
      folder, args.cache, transactions, fixture,
      [](bench::CommittedSession& session) {
        tovren::testing::ImportRoad road(*session.controller, session.ticket, std::chrono::minutes(30));
        const std::string shared = bench::committed_fixture_phone(5);
        auto contacts = road.import(tovren::testing::ContactFile{
            "holders.vcf",
            {{"Holder A", {shared}}, {"Holder B", {shared}}, {"Holder C", {bench::committed_fixture_phone(6)}}}});
        if (!contacts) fail("the contact file did not commit: " + contacts.error());
        return std::string("imported three contacts");
      });
}

// Drops every trigger of the derived state on the session's connection and
// takes the schema cookie that follows as the one every later write expects.
void drop_derived_work(const app::SessionTicket& ticket) {
  keys::SessionWriteAdmission admission(ticket);
  auto lease = admission.acquire_write_lease();
  if (!lease) fail("no write lease for the copy without the derived work");
  auto guard = (*lease)->connection().lock();
  if (!guard) fail("the copy's connection is fenced");
  durability::WorkspaceConnection& record = **guard;
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Open)) fail("the authorizer did not open");
  std::vector<std::string> names;
  {
    auto s = record.connection.prepare(
        "SELECT name FROM main.sqlite_schema WHERE type='trigger' AND (name GLOB 'view_*' OR name GLOB "
        "'import_account_view_*' OR name GLOB 'summary_mark_*') ORDER BY name");
    if (!s) fail("the triggers did not read");
    for (;;) {
      auto step = s->step();
      if (!step) fail("the triggers did not read");
      if (*step != sqlite::StepResult::Row) break;
      names.emplace_back(s->column_text(0));
    }
  }
  if (names.size() != 21) fail("expected the 21 triggers of the derived state, found " + std::to_string(names.size()));
  for (const std::string& name : names) {
    if (!record.connection.exec("DROP TRIGGER main.\"" + name + "\";")) fail("cannot drop " + name);
  }
  // The mark of every transaction, which a whole re-evaluation writes itself
  // (not through a trigger): without its table the write marks nothing.
  if (!record.connection.exec("DROP TABLE main.view_pending_every_transaction;")) {
    fail("cannot drop view_pending_every_transaction");
  }
  auto cookie = database::read_schema_version(record.connection);
  if (!cookie) fail("the schema cookie did not read");
  record.expected_schema_cookie = *cookie;
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Locked)) fail("the authorizer did not lock");
}

struct Side {
  const char* name = "";
  fs::path appdata;
  std::unique_ptr<bench::CommittedSession> session;
  std::unique_ptr<tovren::testing::ImportRoad> road;
  std::shared_ptr<const domain::RuleSet> rules = domain::shared_built_in_rule_set();
};

// What the pairs of one place share: the batch numbers and the next
// contact key, import and statement number of each write.
struct Plan {
  std::int64_t batch = 0;
  std::int64_t contact_id = 0;
  std::string shared_key;
  std::vector<std::int64_t> holders;
  std::vector<std::int64_t> voidable;
};

std::pair<std::int64_t, std::vector<std::int64_t>> ready_credits(const app::SessionTicket& ticket,
                                                                 std::size_t count) {
  const std::int64_t revision = query(ticket, "SELECT preview_revision FROM workspace_state WHERE singleton=1");
  std::vector<std::int64_t> ids = query_ids(
      ticket,
      "SELECT b.transaction_id FROM active_business_transaction b JOIN active_match_result m USING(transaction_id) "
      "WHERE m.status='Unmatched' AND b.direction='\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86' AND NOT EXISTS(SELECT 1 FROM "
      "instant_sale_review_event e WHERE e.transaction_id=b.transaction_id) ORDER BY b.transaction_id DESC LIMIT " +
          std::to_string(count));
  if (ids.size() != count) fail("too few ready credits are left");
  std::sort(ids.begin(), ids.end());
  return {revision, ids};
}

// The timed part of one write: wall and processor seconds.
struct Timed {
  double seconds = 0;
  double cpu = 0;
};

template <typename F>
Timed timed(F&& call) {
  const double cpu = cpu_now();
  const auto start = Clock::now();
  call();
  return {bench::seconds_since(start), cpu_now() - cpu};
}

Timed confirm_credits(Side& side, std::size_t count, std::int64_t batch_number) {
  const committed_services::InstantSaleReview review(side.session->ticket, side.rules);
  const committed::DecisionTime decided = [] {
    return std::expected<std::string, domain::ViewError>(std::string(kDecisionTime));
  };
  auto [revision, ids] = ready_credits(side.session->ticket, count);
  domain::BulkApprovalRequest request{ids, 1, revision, {}, {}};
  auto summary = review.bulk_summary(request);
  if (!summary || !summary->eligible) fail(std::string(side.name) + ": the summary is not eligible");
  request.membership_digest = summary->membership_digest;
  char batch[33];
  std::snprintf(batch, sizeof batch, "%032llx", static_cast<unsigned long long>(batch_number));
  request.batch_id = batch;
  return timed([&] {
    auto confirmed = review.bulk_confirm(request, decided);
    if (!confirmed || confirmed->approved.size() != count || confirmed->already_applied) {
      fail(std::string(side.name) + ": the confirm failed: " +
           (confirmed ? std::string("short") : confirmed.error().code));
    }
  });
}

struct KeyView {
  std::int64_t generation = 0;
  std::int64_t revision = 0;
};

KeyView key_view(const app::SessionTicket& ticket, const std::string& key) {
  return {query(ticket, "SELECT generation_id FROM phone_key_current WHERE normalized_key='" + key + "'"),
          query(ticket, "SELECT preview_revision FROM workspace_state WHERE singleton=1")};
}

Timed decide(Side& side, const Plan& plan, int pair) {
  committed_services::ResolutionWriter writer(side.session->ticket, side.rules);
  const KeyView view = key_view(side.session->ticket, plan.shared_key);
  const std::int64_t holder = plan.holders[static_cast<std::size_t>(pair % 2)];
  return timed([&] {
    auto applied = writer.apply_resolution(
        committed::ResolutionRequest{plan.shared_key, domain::DecisionAction::Change, holder, view.generation,
                                     view.revision},
        kDecisionTime);
    if (!applied) fail(std::string(side.name) + ": the decision failed: " + applied.error().code);
  });
}

void activate(Side& side, const Plan& plan) {
  committed_services::ResolutionWriter writer(side.session->ticket, side.rules);
  const KeyView view = key_view(side.session->ticket, plan.shared_key);
  auto applied = writer.apply_resolution(committed::ResolutionRequest{plan.shared_key, domain::DecisionAction::Activate,
                                                                      plan.holders[1], view.generation, view.revision},
                                         kDecisionTime);
  if (!applied) fail(std::string(side.name) + ": the activation failed: " + applied.error().code);
}

// The fixture key of the contact change of pair `pair`: the keys on
// transactions (last digit 5 to 9) after the two the contacts hold.
int change_key(int pair) {
  const int k = pair + 2;
  return (k / 5) * 10 + 5 + k % 5;
}

Timed change_contact(Side& side, const Plan& plan, int key) {
  const app::SessionTicket& ticket = side.session->ticket;
  const committed_services::ContactChangePort port(std::make_shared<app::WorkspaceAccessGate>(), side.rules, ticket);
  char id[65];
  std::snprintf(id, sizeof id, "%064x", 0xc0000 + key);
  const cc::ChangeRequest request{
      id, std::to_string(query(ticket, "SELECT preview_revision FROM workspace_state WHERE singleton=1")),
      cc::AddPhone{plan.contact_id, bench::committed_fixture_phone(key)}};
  auto previewed = port.preview(ticket, request);
  if (!previewed) fail(std::string(side.name) + ": the contact change's preview answered " + previewed.error().code);
  const committed::StoredPreview kept = committed::stored_preview_of(request, *previewed);
  committed::ChangeProgress progress;
  committed_services::ConfirmInput input;
  input.preview = &kept;
  input.clock = [] { return platform::now_with_local_offset(); };
  input.progress = &progress;
  return timed([&] {
    auto outcome = port.confirm(input);
    if (!outcome) fail(std::string(side.name) + ": the contact change answered " + outcome.error().code);
  });
}

Timed void_import(Side& side, std::int64_t import_id) {
  auto preview = committed_services::read_import_void_preview(side.session->ticket, import_id);
  if (!preview) fail(std::string(side.name) + ": the void preview failed: " + preview.error().code);
  return timed([&] {
    auto voided = committed_services::commit_import_void(side.session->ticket, import_id, preview->preview_token);
    if (!voided) fail(std::string(side.name) + ": the void failed: " + voided.error().code);
  });
}

Timed commit_statement(Side& side, int pair) {
  tovren::testing::StatementFile statement{"statement-" + std::to_string(pair) + ".xlsx", {}};
  statement.rows.reserve(kCommitRows);
  for (int n = 0; n < kCommitRows; ++n) {
    statement.rows.push_back(tovren::testing::merchant_row(std::to_string(800000000 + pair * kCommitRows + n),
                                                           bench::committed_fixture_phone(3 + n % 190)));
  }
  const double cpu = cpu_now();
  auto imported = side.road->import(statement);
  const double cpu_spent = cpu_now() - cpu;  // the whole road: staging and analysis included
  if (!imported) fail(std::string(side.name) + ": the statement did not commit: " + imported.error());
  return {std::chrono::duration<double>(side.road->last_confirm()).count(), cpu_spent};
}

Timed reevaluate(Side& side) {
  operations::SessionReevaluationPort port(side.session->ticket);
  auto state = port.state(side.session->ticket, *side.rules);
  if (!state) fail(std::string(side.name) + ": the rule state could not be read: " + state.error());
  const std::int64_t revision = std::stoll(state->revision);
  return timed([&] {
    auto ran = port.run(3, revision, *side.rules, [] { return platform::now_with_local_offset(); },
                        std::make_shared<app::OperationRecord>(3));
    if (!ran) fail(std::string(side.name) + ": the re-evaluation failed: " + ran.error().code);
  });
}

struct Figures {
  std::vector<Timed> with, without;
};

void report(const std::string& work, const char* place, const Figures& f) {
  auto seconds = [](const std::vector<Timed>& v) {
    std::vector<double> s;
    for (const Timed& t : v) s.push_back(t.seconds);
    return s;
  };
  auto cpu = [](const std::vector<Timed>& v) {
    std::vector<double> s;
    for (const Timed& t : v) s.push_back(t.cpu);
    return s;
  };
  std::vector<double> ratios;
  for (std::size_t i = 0; i < f.with.size(); ++i) ratios.push_back(f.with[i].seconds / f.without[i].seconds);
  const std::vector<double> w = seconds(f.with), wo = seconds(f.without);
  std::printf("%s (%s), %zu pairs: with %.1f ms (min %.1f, max %.1f; processor %.1f ms), without %.1f ms (min %.1f, "
              "max %.1f; processor %.1f ms); median of the pairs' ratios %.2f (min %.2f, max %.2f)\n",
              work.c_str(), place, w.size(), bench::median(w) * 1e3, *std::min_element(w.begin(), w.end()) * 1e3,
              *std::max_element(w.begin(), w.end()) * 1e3, bench::median(cpu(f.with)) * 1e3,
              bench::median(wo) * 1e3, *std::min_element(wo.begin(), wo.end()) * 1e3,
              *std::max_element(wo.begin(), wo.end()) * 1e3, bench::median(cpu(f.without)) * 1e3,
              bench::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  bench::print_goal({work + " (" + place + ")", bench::median(w),
                     "the same write on the copy without the derived state's triggers and settle", bench::median(wo),
                     bench::GoalKind::Ratio, kGoal, {}});
}

struct Options {
  int heavy_runs = 2;
  std::int64_t dated = 60011;
  std::set<std::string> places{"disk", "memory"};
  std::set<std::string> only;
  bool wants(const std::string& kind, bool in_memory) const {
    if (!only.empty()) return only.contains(kind);
    return !in_memory || (kind != "commit" && kind != "reevaluation");
  }
};

std::set<std::string> split(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    out.emplace(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void measure_place(const bench::CommittedBenchArgs& args, const Options& options, std::int64_t transactions,
                   bool dated, const fs::path& prepared, const fs::path& root, const char* place, bool in_memory) {
  std::printf("-- %lld committed transactions%s, copies in %s (%s)\n", static_cast<long long>(transactions),
              dated ? " in date order" : "", root.c_str(), place);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  Side with, without;
  with.name = "with";
  without.name = "without";
  for (Side* side : {&with, &without}) {
    side->appdata = root / side->name;
    fs::copy(prepared, side->appdata, fs::copy_options::recursive);
    const auto start = Clock::now();
    side->session = bench::unlock_committed_workspace(side->appdata);
    if (!side->session) fail(std::string("the copy ") + side->name + " did not unlock");
    std::printf("unlocked the copy %s: %.1f s\n", side->name, bench::seconds_since(start));
    side->road = std::make_unique<tovren::testing::ImportRoad>(*side->session->controller, side->session->ticket,
                                                               std::chrono::minutes(30));
  }
  drop_derived_work(without.session->ticket);

  const app::SessionTicket& ticket = with.session->ticket;
  Plan plan;
  plan.batch = (static_cast<std::int64_t>(std::chrono::system_clock::now().time_since_epoch().count()) & 0xffffffff)
               << 16;
  plan.shared_key = text_of(ticket,
                            "SELECT normalized_key FROM phone_key_holder GROUP BY normalized_key HAVING count(*)=2");
  plan.holders = query_ids(ticket, "SELECT contact_id FROM phone_key_holder WHERE normalized_key='" + plan.shared_key +
                                       "' ORDER BY contact_id");
  plan.contact_id = query(ticket, "SELECT max(contact_id) FROM contact_effective");
  plan.voidable = query_ids(ticket,
                            "SELECT i.import_id FROM committed_import i WHERE EXISTS(SELECT 1 FROM "
                            "transaction_occurrence o WHERE o.import_id=i.import_id) ORDER BY i.import_id");
  if (plan.holders.size() != 2) fail("the shared key does not have two holders");
  if (plan.voidable.size() < 2) fail("too few statement imports to void");
  plan.voidable.erase(plan.voidable.begin());  // the first import stays
  const auto key_transactions = [&](const std::string& key) {
    return static_cast<long long>(query(ticket, "SELECT count(*) FROM match_result WHERE normalized_key='" + key + "'"));
  };
  std::printf("the shared key %s: %lld transactions; the phone of the first contact change, %s: %lld\n",
              plan.shared_key.c_str(), key_transactions(plan.shared_key),
              bench::committed_fixture_phone(change_key(0)).c_str(),
              key_transactions(bench::committed_fixture_phone(change_key(0))));
  if (key_transactions(plan.shared_key) == 0) fail("the shared key has no transactions");
  bench::reset_peak_rss();

  const std::string size =
      " over " + std::to_string(transactions) + " transactions" + (dated ? " in date order" : "");
  // Runs `pairs` pairs of `write`, after `warm` pairs not counted, the copy
  // taken first alternating.
  const auto pairs_of = [&](const std::string& work, int warm, int pairs,
                            const std::function<Timed(Side&, int)>& write) {
    Figures figures;
    for (int i = 0; i < warm + pairs; ++i) {
      Side& first = i % 2 == 0 ? with : without;
      Side& second = i % 2 == 0 ? without : with;
      const Timed a = write(first, i);
      const Timed b = write(second, i);
      if (i < warm) continue;
      figures.with.push_back(i % 2 == 0 ? a : b);
      figures.without.push_back(i % 2 == 0 ? b : a);
    }
    report(work + size, place, figures);
  };
  const int runs = args.runs;
  if (options.wants("one", in_memory)) {
    pairs_of("confirm of one instant sale", 1, runs,
             [&](Side& side, int i) { return confirm_credits(side, 1, plan.batch + 2 * i); });
    plan.batch += 2 * (runs + 1);
  }
  if (options.wants("bulk", in_memory)) {
    pairs_of("bulk confirm of 200 instant sales", 1, runs,
             [&](Side& side, int i) { return confirm_credits(side, kBatch, plan.batch + 2 * i); });
    plan.batch += 2 * (runs + 1);
  }
  if (options.wants("decision", in_memory)) {
    activate(with, plan);
    activate(without, plan);
    pairs_of("conflict decision (change of the selected holder)", 1, runs,
             [&](Side& side, int i) { return decide(side, plan, i); });
  }
  if (options.wants("contact", in_memory)) {
    if (change_key(runs) >= bench::kCommittedFixtureKeys) fail("too many runs for the contact change");
    pairs_of("contact change (a phone added, its key re-matched)", 1, runs,
             [&](Side& side, int i) { return change_contact(side, plan, change_key(i)); });
  }
  const int heavy = options.heavy_runs;
  if (options.wants("commit", in_memory)) {
    pairs_of("import commit of 10,000 rows", 0, heavy, [&](Side& side, int i) { return commit_statement(side, i); });
  }
  if (options.wants("void", in_memory)) {
    if (static_cast<std::size_t>(heavy) > plan.voidable.size()) fail("too few imports to void");
    pairs_of("void of one import of " + std::to_string(args.import_rows) + " rows", 0, heavy,
             [&](Side& side, int i) { return void_import(side, plan.voidable[static_cast<std::size_t>(i)]); });
  }
  if (options.wants("reevaluation", in_memory)) {
    pairs_of("re-evaluation (rebuild)", 0, heavy, [&](Side& side, int) { return reevaluate(side); });
  }
  for (Side* side : {&with, &without}) {
    side->road.reset();
    side->session.reset();
  }
  fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  bool runs_given = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--heavy-runs" && i + 1 < argc) {
      options.heavy_runs = static_cast<int>(bench::count_argument(argv[++i], kUsage));
    } else if (arg == "--places" && i + 1 < argc) {
      options.places = split(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      options.only = split(argv[++i]);
    } else if (arg == "--dated" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      options.dated = value == "0" ? 0 : bench::count_argument(argv[i], kUsage);
    } else {
      runs_given = runs_given || arg == "--runs";
      rest.push_back(argv[i]);
    }
  }
  bench::CommittedBenchArgs args =
      bench::committed_bench_args(static_cast<int>(rest.size()), rest.data(), kUsage, TOVREN_BENCH_CACHE_DIR);
  if (!runs_given) args.runs = 7;  // the other benchmarks' 5 are few for a ratio of 1.2
  std::printf("bench-view-writes: %d pairs per light write, %d per heavy one; cached workspaces in %s\n", args.runs,
              options.heavy_runs, args.cache.c_str());
  // The workspace in date order first, then the sizes asked for.
  std::vector<std::pair<std::int64_t, bool>> workspaces;
  if (options.dated > 0) workspaces.emplace_back(options.dated, true);
  for (const std::int64_t size : args.sizes) workspaces.emplace_back(size, false);
  for (const auto& [size, dated] : workspaces) {
    bench::CommittedBenchArgs sized = args;
    if (dated) sized.import_rows = kDatedImportRows;
    const fs::path prepared = prepared_workspace(sized, size, dated);
    const std::string tag =
        "view-writes-copies-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    if (options.places.contains("disk")) {
      measure_place(sized, options, size, dated, prepared, args.cache / tag, "disk", false);
    }
    if (options.places.contains("memory")) {
      measure_place(sized, options, size, dated, prepared, fs::path("/dev/shm") / tag, "memory, /dev/shm", true);
    }
  }
  return 0;
}
