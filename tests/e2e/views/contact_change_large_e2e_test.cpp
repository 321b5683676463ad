// A contact whose phone pays more committed transactions than a contact
// change could once re-match (50,000), corrected through tovren-headless as a
// user would: the committed fixture of the benchmarks (TRANSACTIONS rows of
// one account, the rows of its last TENTHS kinds in ten paid from one number)
// gets that number's contact through a contact import; the phone is then
// removed from the contact (every one of those transactions becomes
// unmatched) and added back (all matched again). Each change is previewed,
// confirmed and killed (SIGKILL) once at a random moment, the removal at any
// moment of its job, the restoration inside its write's "COMMIT;"; after each
// kill the program starts again over the same folder, unlocks, reports itself
// healthy, the change's outcome lookup answers Applied or NotApplied and the
// workspace agrees with it whole (the contact's phones, the matched and
// unmatched counts of the account, the revision), and a change not applied is
// confirmed again and applies.
//
// While the removal's job runs, the session's committed reads (the contact's
// change history and the rule state) are answered. The contact's removal and
// the removal of every contact preview over all those transactions too.
//
// TOVREN_CONTACT_LARGE_TRANSACTIONS and TOVREN_CONTACT_LARGE_TENTHS set the
// fixture: by default 50,001 transactions all paid from the number, the
// fewest that cross the former bound, which keeps the run to about two
// minutes under the sanitizers; 100,000 and 6 give a phone paid by 60,000 of
// 100,000 transactions. TOVREN_CONTACT_LARGE_SEED repeats a run (the seed is
// printed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "committed_fixture.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace contact_change_large {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "bench password";  // the committed fixture's
constexpr auto kLongWait = std::chrono::minutes(10);

std::string request_id(char c) { return std::string(64, c); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the workspace shows of the payer and its transactions.
struct Seen {
  std::string revision;
  std::int64_t phones = -1;  // the payer's retained phones
  std::int64_t matched = -1;
  std::int64_t unmatched = -1;
};

class Workspace {
 public:
  Workspace(Headless& program, std::int64_t payer) : program_(program), payer_(payer) {}

  Seen seen() {
    Seen out;
    const J page = program_.call("committed_contacts_page",
                                 {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
    EXPECT_TRUE(page.contains("ok")) << page;
    if (page.contains("ok")) out.revision = page["ok"]["revision"];
    const J detail = program_.call("committed_contact_detail", {{"contactId", payer_}});
    EXPECT_TRUE(detail.contains("ok")) << detail;
    if (detail.contains("ok")) out.phones = static_cast<std::int64_t>(detail["ok"]["phones"].size());
    const J counts = program_.call("committed_status_counts", {{"filter", {{"accounts", {1}}}}, {"pin", J::object()}});
    EXPECT_TRUE(counts.contains("ok")) << counts;
    if (counts.contains("ok")) {
      out.matched = counts["ok"]["counts"]["matched"].get<std::int64_t>();
      out.unmatched = counts["ok"]["counts"]["unmatched"].get<std::int64_t>();
    }
    return out;
  }

  J preview(char id, const std::string& revision, const J& action) {
    return program_.call("contact_change_preview",
                         {{"request", {{"request_id", request_id(id)}, {"revision", revision}, {"action", action}}}});
  }

  int send_confirm(char id, const J& previewed) {
    return program_.send("contact_change_confirm",
                         {{"requestId", request_id(id)},
                          {"previewHandle", previewed["ok"]["preview_handle"]},
                          {"confirmation", {{"allow_shared_keys", true}, {"remove_all_phrase", nullptr}}}});
  }

  // The status of the change until it has its outcome.
  J follow(const J& confirmed) {
    const auto end = Clock::now() + kLongWait;
    for (;;) {
      J status = program_.call("contact_change_status", {{"handle", confirmed["ok"]["handle"]}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null() || Clock::now() > end) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Headless& program_;
  std::int64_t payer_;
};

struct Action {
  const char* what;
  char id;
  J action;
  bool kill_in_commit;
  // The workspace after the change.
  std::int64_t phones_after;
  bool matched_after;
};

TEST(LargeContactChange, APhonePaidByMoreThan50000TransactionsIsRemovedAndAddedBackWholeThroughKills) {
  const std::int64_t transactions = e2e::env_setting("TOVREN_CONTACT_LARGE_TRANSACTIONS", 50001);
  const int tenths = e2e::env_setting("TOVREN_CONTACT_LARGE_TENTHS", 10);
  testing::TempDir dir;
  auto start = Clock::now();
  const fs::path fixture =
      bench::cached_committed_workspace(dir / "cache", transactions, {"contact_change_large_e2e_test", 10000, tenths});
  std::printf("the committed fixture of %lld transactions: %.1f s\n", static_cast<long long>(transactions),
              seconds_since(start));
  // Transaction t (from 1) is of kind t % 10; the last `tenths` kinds are paid
  // from the number.
  std::int64_t paid = 0;
  for (std::int64_t t = 1; t <= transactions; ++t) paid += t % 10 >= 10 - tenths ? 1 : 0;
  ASSERT_GT(paid, 50000) << "the fixture must cross the former bound";
  const std::string phone = bench::committed_fixture_phone(0);

  // The payer's contact, imported by a user. The same session previews and
  // confirms the first change; each change after a kill is made in the
  // session that recovered from it, as a user carries on after a restart.
  const fs::path data = dir / "data";
  fs::copy(fixture, data, fs::copy_options::recursive);
  auto program = std::make_unique<Headless>(data);
  ASSERT_TRUE(program->started());
  ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
  const fs::path file = dir / "payer.vcf";
  std::ofstream(file, std::ios::binary) << tovren::testing::contact_file_text({{"Payer", {phone}}});
  start = Clock::now();
  ASSERT_TRUE(import_contacts_file(*program, file, kLongWait));
  std::printf("the payer's contact imported: %.1f s\n", seconds_since(start));
  const J page =
      program->call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(page.contains("ok")) << page;
  ASSERT_EQ(page["ok"]["rows"].size(), 1U) << page;
  const std::int64_t payer = page["ok"]["rows"][0]["contact_id"].get<std::int64_t>();
  const Seen before = Workspace(*program, payer).seen();
  ASSERT_EQ(before.matched, paid);
  ASSERT_EQ(before.phones, 1);
  const J detail_phone =
      program->call("committed_contact_detail", {{"contactId", payer}})["ok"]["phones"][0]["phone_ref"];
  ASSERT_EQ(detail_phone["kind"], "Imported") << detail_phone;

  const unsigned seed = static_cast<unsigned>(
      e2e::env_setting("TOVREN_CONTACT_LARGE_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("%lld transactions paid from %s; seed %u\n", static_cast<long long>(paid), phone.c_str(), seed);
  std::mt19937 random(seed);

  const Action actions[] = {
      {"the removal", 'a', {{"kind", "RemovePhone"}, {"contact_id", payer}, {"phone_ref", detail_phone}}, false, 0, false},
      {"the phone added back", 'b', {{"kind", "AddPhone"}, {"contact_id", payer}, {"raw_value", phone}}, true, 1, true},
  };
  std::int64_t revision = std::stoll(before.revision);
  for (const Action& a : actions) {
    SCOPED_TRACE(std::string(a.what) + ", seed " + std::to_string(seed));
    const std::string at = std::to_string(revision);
    {
      Workspace workspace(*program, payer);
      start = Clock::now();
      const J previewed = workspace.preview(a.id, at, a.action);
      const double preview_seconds = seconds_since(start);
      ASSERT_TRUE(previewed.contains("ok")) << previewed;
      std::printf("%s previewed: %.1f s\n", a.what, preview_seconds);
      EXPECT_EQ(previewed["ok"]["affected_transaction_count"], paid);
      EXPECT_EQ(previewed["ok"]["impact"]["transactions_becoming_unmatched"], a.matched_after ? 0 : paid);
      const int sent = workspace.send_confirm(a.id, previewed);
      if (a.kill_in_commit) {
        const fs::path journal = e2e::workspace_journal(data);
        const auto give_up = Clock::now() + kLongWait;
        while (!e2e::journal_synced(journal) && Clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
      } else {
        // The job plans the change again, then writes it: a few previews long.
        const auto span = static_cast<std::int64_t>(preview_seconds * 6e6) + 1;
        const J confirmed = program->wait(sent);
        ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
        // The session's reads are answered while the job runs.
        const J history = program->call("committed_contact_changes_page",
                                        {{"contactId", payer}, {"page", {{"offset", 0}, {"limit", 20}}}});
        EXPECT_TRUE(history.contains("ok")) << history;
        const J rules = program->call("reevaluation_state");
        EXPECT_TRUE(rules.contains("ok")) << rules;
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(random()) % span));
      }
      std::printf("%s killed %.1f s after its preview\n", a.what, seconds_since(start) - preview_seconds);
      program->kill_now();
    }
    program.reset();
    start = Clock::now();
    program = std::make_unique<Headless>(data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out";
    const J health = program->call("get_health_status");
    EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
    Workspace workspace(*program, payer);
    const J resolved = program->call("contact_change_resolve_outcome", {{"requestId", request_id(a.id)}});
    ASSERT_TRUE(resolved.contains("ok")) << resolved;
    const std::string state = resolved["ok"]["state"];
    ASSERT_TRUE(state == "Applied" || state == "NotApplied") << resolved;
    Seen seen = workspace.seen();
    std::printf("%s after the kill: %s (unlocked, checked and looked up in %.1f s)\n", a.what, state.c_str(),
                seconds_since(start));
    if (state == "NotApplied") {
      EXPECT_EQ(seen.revision, at);
      EXPECT_EQ(seen.phones, 1 - a.phones_after);
      EXPECT_EQ(seen.matched, a.matched_after ? 0 : paid);
      // Not applied: confirmed again, it applies.
      const J previewed = workspace.preview(a.id, at, a.action);
      ASSERT_TRUE(previewed.contains("ok")) << previewed;
      start = Clock::now();
      const J confirmed = program->wait(workspace.send_confirm(a.id, previewed));
      ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
      const J status = workspace.follow(confirmed);
      ASSERT_EQ(status["ok"]["outcome"]["state"], "Applied") << status;
      std::printf("%s applied: %.1f s from its confirm to its outcome\n", a.what, seconds_since(start));
      seen = workspace.seen();
    }
    revision += 1;
    EXPECT_EQ(seen.revision, std::to_string(revision));
    EXPECT_EQ(seen.phones, a.phones_after);
    EXPECT_EQ(seen.matched, a.matched_after ? paid : 0);
    EXPECT_EQ(seen.unmatched, a.matched_after ? 0 : paid);
  }
  // Once the phone is back, in the same session: the contact's removal, and
  // the removal of every contact, preview as well: each would leave all
  // those transactions unmatched.
  Workspace workspace(*program, payer);
  const std::string now = std::to_string(revision);
  for (const J& removal : {J{{"kind", "RemoveContact"}, {"contact_id", payer}}, J{{"kind", "RemoveAll"}}}) {
    const J previewed = workspace.preview('c', now, removal);
    ASSERT_TRUE(previewed.contains("ok")) << previewed;
    EXPECT_EQ(previewed["ok"]["affected_transaction_count"], paid) << removal;
    EXPECT_EQ(previewed["ok"]["impact"]["transactions_becoming_unmatched"], paid) << removal;
    ASSERT_EQ(program->call("contact_change_discard_preview", {{"previewHandle", previewed["ok"]["preview_handle"]}}),
              ok_null());
  }
  EXPECT_EQ(program->call("security_lock"), ok_null());
}

}  // namespace
}  // namespace contact_change_large
}  // namespace tovren::views_e2e
