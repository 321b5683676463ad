// bench-contact-plan [--transactions N] [--contacts M] [--touched T]
// [--reads R] [--only PART] [--cache DIR]: the planning of contact changes and the matching they
// re-evaluate on large workspaces.
//   1. N committed transactions (default 60,000) of the committed fixture
//      (committed_fixture.h), to which a contact file of one card is
//      imported (holding the number of the fixture's key 0, which no
//      transaction has). Timed: the plan of adding the number of key 5 (the
//      phone of every 200th transaction) to that contact on a read snapshot,
//      then, in a write transaction that is rolled back, the new phone's rows
//      as the change writes them, its event and the contact correction's
//      re-evaluation. The correction evaluates only the transactions of the
//      key it touched.
//   2. M committed contacts (default 50,000, as bench-contact-search builds
//      them): the plan of removing them all (every contact a member, walked
//      200 ids at a time) and the plan of one rename.
//   3. On copies of both workspaces: the change through the session's
//      contact-change port as the commands run it, preview and confirm
//      (the W07 write with its re-plan, rows, contact correction, self-checks
//      and sealed batch) of the one-phone change of part 1, and of the
//      removal of all M contacts of part 2.
//   4. T committed transactions (default 1,000,000) all paid from one number
//      (the committed fixture with that number on every row), whose contact
//      is imported through the import road: the removal of that phone from
//      its contact, which re-matches all T transactions (they become
//      unmatched), then the phone added back (all T matched again), the
//      contact removed, restored, and every contact removed (all T
//      re-matched each time), each
//      previewed and confirmed through the session's contact-change service
//      (its job to the outcome) on a copy of the workspace, with its time
//      and the peak resident memory against the budget of 512 MiB, beside a
//      floor: one read, in a read snapshot, of the T rows the plan reads (the
//      key's transactions with their occurrences, in the plan's order, with
//      the plan's own statement); goal <= 40 x that read (kChangeBound).
//   5. R committed transactions (default 100,000), 60 % of them paid from one
//      number (the committed fixture with that number on those rows), whose
//      contact is imported: the removal of that phone as the session's
//      contact-change service runs it (preview, confirm, its job to the
//      outcome), while another thread asks the session's committed reads
//      the screens poll (the contact's change history, the contacts page and
//      the rule state) one after the other without a pause. Printed: the
//      change's time, the longest time the reads were refused (from the
//      answer of a refused read to the answer of the next read answered;
//      goal < 2 s; a read waits out the change's own write, up to 60 s,
//      instead of being refused after its 3 s), the longest time from the ask of a
//      refused read to the next answer, and the longest time one read took
//      to be answered.
// --only runs one part: "transactions" (1 and its change of 3), "contacts" (2
// and its change of 3), "touched" (4) or "reads" (5). Prints each figure with its counts
// and the peak resident memory.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/leased_read.h"
#include "application/committed/committed_views.h"
#include "application/committed/contact_change_port.h"
#include "application/committed/reevaluation_port.h"
#include "application/committed/reevaluation_start.h"
#include "commands/contact_change_service.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "bench_args.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "infrastructure/committed/reevaluation_writer.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace {

namespace fs = std::filesystem;
namespace cc = tovren::domain::contact_change;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = "bench-contact-plan [--transactions N] [--contacts M] [--touched T] [--reads R] [--only transactions|contacts|touched|reads] [--cache DIR]";
constexpr double kMemoryBudgetMiB = 512;
// A change of part 4 reads the key's rows in its preview, in its job's plan
// and in its write's matching, writes two rows for each transaction (its match
// result and its audit row) and reads them back in both self-checks, and its
// plans and its write each read every transaction once more for the freshness
// of its matching: at least ten passes over the rows, half of them writing.
constexpr double kChangeBound = 40;
constexpr int kLayout = 2;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-contact-plan: %s\n", what.c_str());
  std::exit(1);
}

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy(from, to, fs::copy_options::recursive);
}

// `source` with the contact file imported, cached as `name`.
fs::path with_contacts(const fs::path& cache, const std::string& name, const fs::path& source,
                       const tovren::testing::ContactFile& file) {
  const fs::path folder = cache / name;
  if (fs::exists(folder / "ready")) return folder / "appdata";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  copy_folder(source, folder / "appdata");
  {
    auto session = bench::unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    const auto start = Clock::now();
    tovren::testing::ImportRoad road(*session->controller, session->ticket, std::chrono::minutes(30));
    auto imported = road.import(file);
    if (!imported) fail("the contact file was not imported: " + imported.error());
    std::printf("imported %zu contacts through the import road: %.1f s\n", file.cards.size(),
                bench::seconds_since(start));
  }
  if (!std::ofstream(folder / "ready")) fail("cannot mark the cached workspace ready");
  return folder / "appdata";
}

std::int64_t count(const app::SessionTicket& ticket, const std::string& sql) {
  std::int64_t value = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    auto read = sqlite::query_int64(snapshot.connection(), sql);
    if (!read) return std::unexpected(std::string("the count failed: ") + sql);
    value = read->value_or(0);
    return {};
  });
  if (!done) fail(done.error());
  return value;
}

// The plan of `action` on a read snapshot, timed.
committed::ContactChangePlan timed_plan(const app::SessionTicket& ticket, const cc::Action& action,
                                        const char* what) {
  const std::string revision = std::to_string(count(ticket, "SELECT preview_revision FROM workspace_state"));
  std::optional<committed::ContactChangePlan> plan;
  double seconds = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    const auto start = Clock::now();
    auto made = committed::plan_contact_change(snapshot.connection(),
                                               committed::ChangeRequest{std::string(64, 'e'), revision, action},
                                               domain::built_in_rule_set(), "VIEW_STALE");
    seconds = bench::seconds_since(start);
    if (!made) return std::unexpected(std::string(what) + ": " + made.error().code);
    plan = std::move(*made);
    return {};
  });
  if (!done) fail(done.error());
  const auto& impact = plan->preview.impact;
  std::printf("plan of %s: %.3f s (%llu contacts, %llu phones, %llu transactions affected, %zu keys)\n", what,
              seconds, static_cast<unsigned long long>(impact.contacts_affected),
              static_cast<unsigned long long>(impact.retained_phone_references),
              static_cast<unsigned long long>(impact.transactions_affected), plan->keys.size());
  return std::move(*plan);
}

// The preview and the confirm of `action` through the contact-change port,
// timed, on a copy of `appdata` that is removed afterwards.
void confirmed_change(const fs::path& appdata, const fs::path& scratch,
                      const std::function<cc::Action(const app::SessionTicket&)>& action, const char* what) {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  copy_folder(appdata, scratch);
  {
    auto session = bench::unlock_committed_workspace(scratch);
    if (!session) fail("the copied workspace did not unlock");
    const app::SessionTicket& ticket = session->ticket;
    const committed_services::ContactChangePort port(std::make_shared<app::WorkspaceAccessGate>(),
                                                     domain::shared_built_in_rule_set(), ticket);
    const cc::ChangeRequest request{std::string(64, 'f'),
                                    std::to_string(count(ticket, "SELECT preview_revision FROM workspace_state")),
                                    action(ticket)};
    bench::reset_peak_rss();
    auto start = Clock::now();
    auto plan = port.preview(ticket, request);
    const double preview_seconds = bench::seconds_since(start);
    if (!plan) fail(std::string(what) + ": the preview answered " + plan.error().code);
    const committed::StoredPreview kept = committed::stored_preview_of(request, *plan);
    committed::ChangeProgress progress;
    committed_services::ConfirmInput input{.preview = &kept,
                                           .clock = [] { return platform::now_with_local_offset(); },
                                           .progress = &progress,
                                           .write_options = {},
                                           .lease_wait = std::nullopt};
    start = Clock::now();
    auto outcome = port.confirm(input);
    const double confirm_seconds = bench::seconds_since(start);
    if (!outcome) fail(std::string(what) + ": the confirm answered " + outcome.error().code);
    std::printf("%s through the port: preview %.3f s, confirm %.3f s (%s, %llu contacts, %llu transactions "
                "affected, %llu steps); peak resident memory %.0f MiB\n",
                what, preview_seconds, confirm_seconds, outcome->state.c_str(),
                static_cast<unsigned long long>(outcome->impact ? outcome->impact->contacts_affected : 0),
                static_cast<unsigned long long>(outcome->impact ? outcome->impact->transactions_affected : 0),
                static_cast<unsigned long long>(progress.done.load()),
                static_cast<double>(bench::peak_rss_kib()) / 1024.0);
  }
  fs::remove_all(scratch, ignored);
}

void transactions_part(const fs::path& cache, std::int64_t transactions) {
  std::printf("-- %lld committed transactions\n", static_cast<long long>(transactions));
  const fs::path base = bench::cached_committed_workspace(cache, transactions, {"bench-contact-plan", 10000});
  const tovren::testing::ContactFile file{"holder.vcf", {tovren::testing::ContactCard{"Key Holder", {"0521000000"}}}};
  const fs::path appdata =
      with_contacts(cache, "contact-plan-" + std::to_string(transactions) + "-layout" + std::to_string(kLayout),
                    base, file);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");
  const app::SessionTicket& ticket = session->ticket;
  const std::int64_t holder = count(ticket, "SELECT contact_id FROM contact_effective WHERE display_name='Key Holder'");
  bench::reset_peak_rss();
  const committed::ContactChangePlan plan =
      timed_plan(ticket, cc::AddPhone{holder, "0521000005"}, "adding a phone of 1 in 200 transactions");
  if (plan.new_phones.size() != 1 || !plan.new_phones[0].normalized_key) fail("the plan added no valid phone");

  // The change's matching in a write that is rolled back.
  std::string seen;
  double seconds = 0;
  keys::SessionWriteAdmission admission(ticket);
  (void)r5::r5_write_transaction(admission, r5::WriteSite::W07, [&](sqlite::Connection& c) -> std::expected<int, int> {
    const auto start = Clock::now();
    const committed::RetainedPhoneState& phone = plan.new_phones[0];
    std::string fingerprint;
    for (const std::uint8_t byte : plan.matching_fingerprint) {
      static constexpr char kDigits[] = "0123456789abcdef";
      fingerprint += kDigits[byte >> 4];
      fingerprint += kDigits[byte & 15];
    }
    const std::string id = std::to_string(phone.entry_id);
    auto rows = c.exec("INSERT INTO contact_app_phone(app_phone_id,contact_id,introduced_batch_id,raw_value) VALUES (" +
                       id + "," + std::to_string(holder) + "," + std::to_string(plan.batch_id) + ",'" + phone.raw_value +
                       "');INSERT INTO contact_app_phone_evaluation(app_phone_id,revision,state,reason,normalized_key,"
                       "rule_version,matching_fingerprint,evaluated_at) VALUES (" + id + ",1,'" + phone.state + "','" +
                       phone.reason + "','" + *phone.normalized_key + "','" + plan.rule_version + "',x'" + fingerprint +
                       "','2024-03-10T09:00:00.000+02:00')");
    if (!rows) {
      seen = "the new phone: " + rows.error().message;
      return std::unexpected(1);
    }
    auto appended = committed::append_contact_change_event(c, plan.batch_id, plan.first_event_id,
                                                           plan.single->before->head_event_id, "AddPhone",
                                                           plan.single->after);
    if (!appended) {
      seen = "the event: " + appended.error().code;
      return std::unexpected(1);
    }
    std::atomic<std::uint64_t> progress{0};
    committed::MatchingRunControl control;
    control.progress = &progress;
    committed::MatchingRunInputs inputs;
    inputs.rules = &domain::built_in_rule_set();
    inputs.run_time = "2024-03-10T09:00:00.000+02:00";
    inputs.clock = [] {
      return std::expected<platform::ClockReading, platform::ClockUnavailable>(
          platform::ClockReading{1'710'000'000'000, 120});
    };
    inputs.correction = committed::ContactCorrectionContext{plan.batch_id, plan.phones_before};
    auto ran = committed::reevaluate_matching(c, inputs, control);
    seconds = bench::seconds_since(start);
    if (!ran) {
      seen = "the correction: " + ran.error().code;
      return std::unexpected(1);
    }
    auto evaluated = sqlite::query_int64(c, "SELECT transactions_evaluated FROM contact_change_evaluation");
    auto changed = sqlite::query_int64(c, "SELECT count(*) FROM contact_evaluation_transaction_change");
    seen = "evaluated " + std::to_string(evaluated && *evaluated ? **evaluated : -1) + ", changed " +
           std::to_string(changed && *changed ? **changed : -1);
    return std::unexpected(1);
  });
  std::printf("contact correction of the change (rolled back): %.3f s, %s of %lld transactions\n", seconds,
              seen.c_str(), static_cast<long long>(transactions));
  std::printf("peak resident memory: %.0f MiB\n", static_cast<double>(bench::peak_rss_kib()) / 1024.0);
  session.reset();
  confirmed_change(appdata, cache / "contact-plan-scratch", [holder](const app::SessionTicket&) -> cc::Action {
    return cc::AddPhone{holder, "0521000005"};
  }, "the one-phone change");
}

void contacts_part(const fs::path& cache, std::uint32_t contacts) {
  std::printf("-- %u committed contacts\n", contacts);
  const fs::path empty = bench::cached_committed_workspace(cache, 0, {"bench-contact-plan", 10000});
  tovren::testing::ContactFile file{"contacts.vcf", {}};
  for (std::uint32_t i = 0; i < contacts; ++i) {
    file.cards.push_back(tovren::testing::ContactCard{"Given Family" + std::to_string(i),
                                                      {"05" + std::to_string(10000000 + i)}});
  }
  const fs::path appdata =
      with_contacts(cache, "contact-plan-contacts-" + std::to_string(contacts) + "-layout" + std::to_string(kLayout),
                    empty, file);
  auto session = bench::unlock_committed_workspace(appdata);
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");
  bench::reset_peak_rss();
  const committed::ContactChangePlan all = timed_plan(session->ticket, cc::RemoveAll{}, "removing every contact");
  if (all.members.size() != contacts) fail("the removal of every contact did not take every contact");
  const std::int64_t first = count(session->ticket, "SELECT min(contact_id) FROM contact_effective");
  (void)timed_plan(session->ticket, cc::Rename{first, "Renamed"}, "one rename");
  std::printf("peak resident memory: %.0f MiB\n", static_cast<double>(bench::peak_rss_kib()) / 1024.0);
  session.reset();
  confirmed_change(appdata, cache / "contact-plan-scratch", [](const app::SessionTicket&) -> cc::Action {
    return cc::RemoveAll{};
  }, "the removal of every contact");
}

// The floor of part 4: the planner's read of the key's transactions, row by
// row, on a read snapshot; answers its seconds and the rows read.
std::pair<double, std::int64_t> key_rows_floor(const app::SessionTicket& ticket, const std::string& key) {
  double seconds = 0;
  std::int64_t rows = 0;
  auto done = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot)
                                                                 -> std::expected<void, std::string> {
    const auto start = Clock::now();
    auto s = snapshot.connection().prepare(
        "SELECT m.transaction_id,b.account_id,m.status,m.conflict_state,m.reason,m.input_fingerprint,o.raw_c,o.raw_o,"
        "b.direction,EXISTS(SELECT 1 FROM instant_sale_review_event r WHERE r.transaction_id=m.transaction_id) FROM "
        "match_result m JOIN business_transaction b USING(transaction_id) JOIN transaction_occurrence o ON "
        "o.occurrence_id=b.introducing_occurrence_id WHERE m.normalized_key=?1 AND "
        TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id") " ORDER BY m.transaction_id");
    if (!s || !s->bind_text(1, key)) return std::unexpected(std::string("the floor query did not prepare"));
    std::size_t bytes = 0;
    for (;;) {
      auto step = s->step();
      if (!step) return std::unexpected(std::string("the floor query failed"));
      if (*step != sqlite::StepResult::Row) break;
      bytes += s->column_text(7).size() + s->column_blob(5).size();
      ++rows;
    }
    seconds = bench::seconds_since(start);
    if (bytes == 0 && rows != 0) return std::unexpected(std::string("the floor read nothing"));
    return {};
  });
  if (!done) fail(done.error());
  return {seconds, rows};
}

// One change as the session's contact-change service runs it: its preview,
// then its confirmation followed to the outcome (the job plans again on a
// snapshot of its own, then writes); answers the seconds of both and the
// peak resident memory of the whole.
std::pair<double, long> service_change(const app::SessionTicket& ticket, commands::ContactChangeSessionService& service,
                                       char id, const cc::Action& action, const char* what) {
  const cc::ChangeRequest request{std::string(64, id),
                                  std::to_string(count(ticket, "SELECT preview_revision FROM workspace_state")),
                                  action};
  bench::reset_peak_rss();
  auto start = Clock::now();
  auto previewed = service.keep_preview(ticket, request);
  const double preview_seconds = bench::seconds_since(start);
  if (!previewed) fail(std::string(what) + ": the preview answered " + previewed.error().code);
  const long preview_kib = bench::peak_rss_kib();
  bench::reset_peak_rss();
  start = Clock::now();
  auto handle = service.begin_change(ticket, request.request_id, previewed->preview_handle,
                                     {true, previewed->remove_all_confirmation});
  if (!handle) fail(std::string(what) + ": the confirm answered " + handle.error().code);
  std::optional<commands::ChangeStatus> done;
  while (!done) {
    auto status = service.status(*handle);
    if (!status) fail(std::string(what) + ": the status answered " + status.error().code);
    if (status->outcome) done = std::move(*status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double change_seconds = bench::seconds_since(start);
  const long change_kib = bench::peak_rss_kib();
  const committed::ContactChangeOutcome& outcome = *done->outcome;
  if (outcome.state != "Applied") fail(std::string(what) + ": the change ended " + outcome.state);
  std::printf("%s: preview %.2f s (peak resident memory %.0f MiB), confirm to outcome %.2f s (%llu transactions "
              "affected, %llu becoming unmatched, %llu steps; peak resident memory %.0f MiB)\n",
              what, preview_seconds, static_cast<double>(preview_kib) / 1024.0, change_seconds,
              static_cast<unsigned long long>(outcome.impact ? outcome.impact->transactions_affected : 0),
              static_cast<unsigned long long>(outcome.impact ? outcome.impact->transactions_becoming_unmatched : 0),
              static_cast<unsigned long long>(done->done), static_cast<double>(change_kib) / 1024.0);
  if (auto closed = service.close_change(*handle); !closed) fail(std::string(what) + ": the close was refused");
  return {preview_seconds + change_seconds, std::max(preview_kib, change_kib)};
}

void touched_part(const fs::path& cache, std::int64_t touched) {
  std::printf("-- %lld committed transactions paid from one number\n", static_cast<long long>(touched));
  const fs::path base = bench::cached_committed_workspace(cache, touched, {"bench-contact-plan", 10000, 10});
  const std::string phone = bench::committed_fixture_phone(0);
  const tovren::testing::ContactFile file{"payer.vcf", {tovren::testing::ContactCard{"Payer", {phone}}}};
  const fs::path appdata = with_contacts(
      cache, "contact-plan-touched-" + std::to_string(touched) + "-layout" + std::to_string(kLayout), base, file);
  const fs::path scratch = cache / "contact-plan-scratch";
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  copy_folder(appdata, scratch);
  {
    auto session = bench::unlock_committed_workspace(scratch);
    if (!session) fail("the copied workspace did not unlock");
    const app::SessionTicket& ticket = session->ticket;
    const std::int64_t payer = count(ticket, "SELECT contact_id FROM contact_effective WHERE display_name='Payer'");
    const std::int64_t phone_id =
        count(ticket, "SELECT entry_id FROM contact_effective_phone WHERE contact_id=" + std::to_string(payer));
    const std::string key = domain::built_in_rule_set().evaluate_phone(phone).key->to_string();
    const auto [floor_seconds, floor_rows] = key_rows_floor(ticket, key);
    std::printf("floor: the plan's read of the key's %lld transactions on a read snapshot: %.2f s\n",
                static_cast<long long>(floor_rows), floor_seconds);
    auto gate = std::make_shared<app::WorkspaceAccessGate>();
    auto port = std::make_shared<committed_services::ContactChangePort>(gate, domain::shared_built_in_rule_set(), ticket);
    commands::ContactChangeSessionService service(gate, port, [] { return platform::now_with_local_offset(); });
    const std::string size = std::to_string(touched);
    const auto [removed_seconds, removed_kib] =
        service_change(ticket, service, 'a', cc::RemovePhone{payer, {domain::PhoneRef::Kind::Imported, phone_id}},
                       "the removal of the phone");
    bench::print_goal({"removal of a phone paid by " + size + " transactions (preview, confirm to outcome)", removed_seconds,
                       "the plan's read of the key's rows", floor_seconds, bench::GoalKind::Ratio, kChangeBound, {}},
                      removed_kib);
    bench::print_memory_goal("removal of a phone paid by " + size + " transactions: peak resident memory",
                             removed_kib, kMemoryBudgetMiB);
    const auto [added_seconds, added_kib] =
        service_change(ticket, service, 'b', cc::AddPhone{payer, phone}, "the phone added back");
    bench::print_goal({"the phone added back, " + size + " transactions matched again (preview, confirm to outcome)",
                       added_seconds, "the plan's read of the key's rows", floor_seconds, bench::GoalKind::Ratio, kChangeBound,
                       {}},
                      added_kib);
    bench::print_memory_goal("the phone added back: peak resident memory", added_kib, kMemoryBudgetMiB);
    // The contact removed, restored, and every contact removed: the same
    // transactions re-matched each time.
    const struct {
      char id;
      cc::Action action;
      const char* what;
    } more[] = {{'c', cc::RemoveContact{payer}, "the removal of the contact"},
                {'d', cc::RestoreContact{payer}, "the contact restored"},
                {'e', cc::RemoveAll{}, "the removal of every contact"}};
    for (const auto& change : more) {
      const auto [seconds, kib] = service_change(ticket, service, change.id, change.action, change.what);
      bench::print_goal({std::string(change.what) + ", " + size + " transactions re-matched (preview, confirm to outcome)",
                         seconds, "the plan's read of the key's rows", floor_seconds, bench::GoalKind::Ratio,
                         kChangeBound, {}},
                        kib);
      bench::print_memory_goal(std::string(change.what) + ": peak resident memory", kib, kMemoryBudgetMiB);
    }
  }
  fs::remove_all(scratch, ignored);
}

// Part 5: the reads a screen polls, asked one after the other until `stop`;
// the longest refused span and the longest answered read.
struct ReadPoll {
  // From the answer of a refused read to the answer of the next read
  // answered: how long a screen, asking again at once, shows the refusal.
  double longest_refused = 0;  // seconds
  // From the ask of the first refused read of a run to the next answer.
  double longest_unanswered = 0;
  double longest_answered = 0;  // the longest time one answered read took
  std::uint64_t answered = 0;
  std::uint64_t refused = 0;
};

ReadPoll poll_reads(const app::SessionTicket& ticket, const committed_services::ContactChangePort& port,
                    const committed_services::CommittedViews& views,
                    const operations::ReevaluationServices& reevaluation, std::int64_t contact,
                    const std::atomic<bool>& stop) {
  ReadPoll poll;
  std::optional<Clock::time_point> refused_since;  // the first refusal's answer
  std::optional<Clock::time_point> asked_since;    // the first refused read's ask
  for (std::uint64_t i = 0; !stop.load(); ++i) {
    const auto asked = Clock::now();
    std::string code;
    switch (i % 3) {
      case 0: {
        auto page = port.history_page(ticket, contact, cc::PageRequest{0, 50, std::nullopt});
        if (!page) code = page.error().code;
        break;
      }
      case 1: {
        domain::PageDefinition page;
        page.limit = 50;
        auto contacts = views.contacts_page(ticket, domain::ContactFilterDefinition{}, page);
        if (!contacts) code = contacts.error().code;
        break;
      }
      default: {
        auto state = operations::read_reevaluation_state(reevaluation, ticket);
        if (!state) code = state.error();
        break;
      }
    }
    const auto answered = Clock::now();
    if (code.empty()) {
      ++poll.answered;
      poll.longest_answered = std::max(poll.longest_answered, std::chrono::duration<double>(answered - asked).count());
      if (refused_since) {
        poll.longest_refused =
            std::max(poll.longest_refused, std::chrono::duration<double>(answered - *refused_since).count());
        poll.longest_unanswered =
            std::max(poll.longest_unanswered, std::chrono::duration<double>(answered - *asked_since).count());
        refused_since.reset();
        asked_since.reset();
      }
    } else if (code == "WORKSPACE_BUSY") {
      ++poll.refused;
      if (!refused_since) {
        refused_since = answered;
        asked_since = asked;
      }
    } else {
      fail("a read during the change answered " + code);
    }
  }
  if (refused_since) {
    const auto now = Clock::now();
    poll.longest_refused = std::max(poll.longest_refused, std::chrono::duration<double>(now - *refused_since).count());
    poll.longest_unanswered =
        std::max(poll.longest_unanswered, std::chrono::duration<double>(now - *asked_since).count());
  }
  return poll;
}

void reads_part(const fs::path& cache, std::int64_t transactions) {
  std::printf("-- %lld committed transactions, 60 %% of them paid from one number: the reads during its removal\n",
              static_cast<long long>(transactions));
  const fs::path base = bench::cached_committed_workspace(cache, transactions, {"bench-contact-plan", 10000, 6});
  const std::string phone = bench::committed_fixture_phone(0);
  const tovren::testing::ContactFile file{"payer.vcf", {tovren::testing::ContactCard{"Payer", {phone}}}};
  const fs::path appdata = with_contacts(
      cache, "contact-plan-reads-" + std::to_string(transactions) + "-layout" + std::to_string(kLayout), base, file);
  const fs::path scratch = cache / "contact-plan-scratch";
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  copy_folder(appdata, scratch);
  {
    auto session = bench::unlock_committed_workspace(scratch);
    if (!session) fail("the copied workspace did not unlock");
    const app::SessionTicket& ticket = session->ticket;
    const std::int64_t payer = count(ticket, "SELECT contact_id FROM contact_effective WHERE display_name='Payer'");
    const std::int64_t phone_id =
        count(ticket, "SELECT entry_id FROM contact_effective_phone WHERE contact_id=" + std::to_string(payer));
    auto gate = std::make_shared<app::WorkspaceAccessGate>();
    auto rules = domain::shared_built_in_rule_set();
    auto port = std::make_shared<committed_services::ContactChangePort>(gate, rules, ticket);
    const committed_services::CommittedViews views(gate, rules);
    operations::ReevaluationServices reevaluation;
    reevaluation.port = std::make_shared<operations::SessionReevaluationPort>(ticket);
    reevaluation.rules = rules;
    reevaluation.admission = gate;
    commands::ContactChangeSessionService service(gate, port, [] { return platform::now_with_local_offset(); });

    const cc::ChangeRequest request{std::string(64, 'c'),
                                    std::to_string(count(ticket, "SELECT preview_revision FROM workspace_state")),
                                    cc::RemovePhone{payer, {domain::PhoneRef::Kind::Imported, phone_id}}};
    const auto start = Clock::now();
    auto previewed = service.keep_preview(ticket, request);
    if (!previewed) fail("the preview answered " + previewed.error().code);
    const double preview_seconds = bench::seconds_since(start);
    std::atomic<bool> stop{false};
    ReadPoll poll;
    std::thread reader([&] { poll = poll_reads(ticket, *port, views, reevaluation, payer, stop); });
    const auto confirmed_at = Clock::now();
    auto handle = service.begin_change(ticket, request.request_id, previewed->preview_handle, {true, std::nullopt});
    if (!handle) {
      stop.store(true);
      reader.join();
      fail("the confirm answered " + handle.error().code);
    }
    std::optional<commands::ChangeStatus> done;
    for (;;) {
      auto status = service.status(*handle);
      if (!status) break;
      if (status->outcome) {
        done = std::move(*status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double change_seconds = bench::seconds_since(confirmed_at);
    stop.store(true);
    reader.join();
    if (!done || done->outcome->state != "Applied") fail("the change did not apply");
    std::printf("the removal of a phone paid by %llu transactions: preview %.2f s, confirm to outcome %.2f s; reads "
                "answered %llu, refused %llu, the longest answered read %.2f s, the longest time from the ask of a "
                "refused read to the next answer %.2f s\n",
                static_cast<unsigned long long>(done->outcome->impact ? done->outcome->impact->transactions_affected : 0),
                preview_seconds, change_seconds, static_cast<unsigned long long>(poll.answered),
                static_cast<unsigned long long>(poll.refused), poll.longest_answered, poll.longest_unanswered);
    bench::print_goal({"the longest time the committed reads were refused during the removal of a phone paid by " +
                           std::to_string(done->outcome->impact ? done->outcome->impact->transactions_affected : 0) +
                           " transactions",
                       poll.longest_refused, "", 0, bench::GoalKind::Absolute, 2, {}});
  }
  fs::remove_all(scratch, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t transactions = 60000;
  std::uint32_t contacts = 50000;
  std::int64_t touched = 1000000;
  std::int64_t read_transactions = 100000;
  std::string only;
  fs::path cache = TOVREN_BENCH_CACHE_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--transactions" && i + 1 < argc) {
      transactions = bench::count_argument(argv[++i], kUsage);
    } else if (arg == "--contacts" && i + 1 < argc) {
      contacts = bench::count_argument(argv[++i], kUsage);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      if (only != "transactions" && only != "contacts" && only != "touched" && only != "reads") fail(kUsage);
    } else if (arg == "--reads" && i + 1 < argc) {
      read_transactions = bench::count_argument(argv[++i], kUsage);
    } else if (arg == "--touched" && i + 1 < argc) {
      touched = bench::count_argument(argv[++i], kUsage);
    } else if (arg == "--cache" && i + 1 < argc) {
      cache = fs::absolute(argv[++i]);
    } else {
      fail(kUsage);
    }
  }
  fs::create_directories(cache);
  if (only.empty() || only == "transactions") transactions_part(cache, transactions);
  if (only.empty() || only == "contacts") contacts_part(cache, contacts);
  if (only.empty() || only == "touched") touched_part(cache, touched);
  if (only.empty() || only == "reads") reads_part(cache, read_transactions);
  return 0;
}
