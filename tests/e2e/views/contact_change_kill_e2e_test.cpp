// tovren-headless killed (SIGKILL) at random moments of a confirmed contact
// change (two of five contacts removed, which re-matches the statement's
// transactions on their numbers), then started again over the same
// application-data folder: every time the workspace unlocks and reports
// itself healthy, the change's outcome lookup answers Applied or NotApplied,
// and the contacts and the revision agree with it (both removed and one
// revision further, or nothing changed); the same request confirmed again
// then applies exactly once. A confirm whose answer is lost (the page
// reloaded, or the program was killed) never leaves the change's job in the
// way of the next change.
//
// The moments are spread over the time an uninterrupted change takes from
// its confirm to its outcome, measured first; every third kill is aimed inside the write's
// "COMMIT;" (a few milliseconds after the journal's header is synced).
// TOVREN_CONTACT_KILLS sets the number of kills (4 by default) and
// TOVREN_CONTACT_KILL_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "committed_workspace.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace contact_change_kill {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
const std::string kRequest(64, 'c');

J contacts(Headless& program) {
  return program.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
}

// The preview of the removal.
J preview_removal(Headless& program, const J& ids, const std::string& revision) {
  return program.call(
      "contact_change_preview",
      {{"request", {{"request_id", kRequest}, {"revision", revision}, {"action", {{"kind", "RemoveContacts"}, {"contact_ids", ids}}}}}});
}

J confirm_args(const J& previewed) {
  return J{{"requestId", kRequest},
           {"previewHandle", previewed["ok"]["preview_handle"]},
           {"confirmation", {{"allow_shared_keys", true}, {"remove_all_phrase", nullptr}}}};
}

// Preview and confirm of the removal; answers the confirm's reply.
J confirm_removal(Headless& program, const J& ids, const std::string& revision) {
  const J previewed = preview_removal(program, ids, revision);
  if (!previewed.contains("ok")) return previewed;
  return program.call("contact_change_confirm", confirm_args(previewed));
}

J outcome_of(Headless& program, const J& confirmed) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const J status = program.call("contact_change_status", {{"handle", confirmed["ok"]["handle"]}});
    if (!status.contains("ok") || !status["ok"]["outcome"].is_null() || Clock::now() > end) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The workspace every run starts from: five contacts, a statement of 200
// payments from their numbers, locked.
struct Pristine {
  fs::path folder;
  J removed_ids = J::array();  // two of the contacts
  J other_id;                  // a third one
  std::string revision;
  std::size_t contacts = 0;
};

void make_pristine(const fs::path& dir, Pristine& out) {
  out.folder = dir / "pristine";
  // Created with the tests' small Argon2 cost, which every unlock of its
  // copies then derives at: the creation is not what this test drives.
  ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(out.folder, kPassword));
  Headless program(out.folder);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  std::vector<tovren::testing::ContactCard> cards;
  for (int i = 0; i < 5; ++i) cards.push_back({"C" + std::to_string(i), {"0521" + std::to_string(100000 + i)}});
  const fs::path file = dir / "contacts.vcf";
  std::ofstream(file, std::ios::binary) << tovren::testing::contact_file_text(cards);
  const J handles = preview_file(program, file, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});
  std::vector<tovren::testing::StatementRaw> statement;
  for (int i = 0; i < 200; ++i) {
    statement.push_back(tovren::testing::merchant_row(std::to_string(7100000 + i), "0521" + std::to_string(100000 + i % 5)));
  }
  const fs::path workbook = dir / "statement.xlsx";
  std::ofstream(workbook, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
  ASSERT_TRUE(import_statement_file(program, workbook));
  const J page = contacts(program);
  ASSERT_TRUE(page.contains("ok")) << page;
  out.revision = page["ok"]["revision"];
  out.contacts = page["ok"]["rows"].size();
  out.removed_ids.push_back(page["ok"]["rows"][0]["contact_id"]);
  out.removed_ids.push_back(page["ok"]["rows"][3]["contact_id"]);
  out.other_id = page["ok"]["rows"][1]["contact_id"];
  ASSERT_EQ(program.call("security_lock"), ok_null());
}

// How long an uninterrupted change takes from its confirm to its outcome.
std::int64_t change_time_us(const Pristine& pristine, const fs::path& data) {
  fs::copy(pristine.folder, data, fs::copy_options::recursive);
  Headless program(data);
  EXPECT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J previewed = preview_removal(program, pristine.removed_ids, pristine.revision);
  EXPECT_TRUE(previewed.contains("ok")) << previewed;
  const auto start = Clock::now();
  const J confirmed = program.call("contact_change_confirm", confirm_args(previewed));
  EXPECT_TRUE(confirmed.contains("ok")) << confirmed;
  const J status = outcome_of(program, confirmed);
  EXPECT_EQ(status["ok"]["outcome"]["state"], "Applied") << status;
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

TEST(ContactChangeKill, AChangeKilledAtAnyMomentIsWholeOrAbsentAndItsOutcomeSaysWhich) {
  const int kills = e2e::env_setting("TOVREN_CONTACT_KILLS", 4);
  testing::TempDir dir;
  Pristine fixture;
  make_pristine(dir.path(), fixture);
  if (HasFatalFailure()) return;
  const fs::path pristine = fixture.folder;
  const J& removed_ids = fixture.removed_ids;
  const std::string base_revision = fixture.revision;
  const std::size_t base_contacts = fixture.contacts;
  const auto fresh_folder = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };
  const std::string next_revision = std::to_string(std::stoll(base_revision) + 1);

  const std::int64_t took_us = change_time_us(fixture, dir / "calibration");
  if (HasFailure()) return;
  const unsigned seed = static_cast<unsigned>(
      e2e::env_setting("TOVREN_CONTACT_KILL_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("a confirmed change takes %lld us from its confirm to its outcome; %d kills; seed %u\n", static_cast<long long>(took_us),
              kills, seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, took_us);

  int landed = 0;
  for (int i = 0; i < kills; ++i) {
    const std::int64_t delay = moment(random);
    const bool at_commit = i % 3 == 2;
    SCOPED_TRACE("kill " + std::to_string(i) + (at_commit ? " inside COMMIT, " : " at ") + std::to_string(delay) +
                 " us, seed " + std::to_string(seed));
    const fs::path data = fresh_folder("run-" + std::to_string(i));
    {
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      const J previewed = preview_removal(program, removed_ids, base_revision);
      ASSERT_TRUE(previewed.contains("ok")) << previewed;
      program.send("contact_change_confirm", confirm_args(previewed));
      if (at_commit) {
        const fs::path journal = e2e::workspace_journal(data);
        const auto give_up = Clock::now() + std::chrono::microseconds(4 * took_us + 5'000'000);
        while (!e2e::journal_synced(journal) && Clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay % 20'000));
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
      }
      program.kill_now();
    }
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out";
    const J health = program.call("get_health_status");
    EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
    const J resolved = program.call("contact_change_resolve_outcome", {{"requestId", kRequest}});
    ASSERT_TRUE(resolved.contains("ok")) << resolved;
    const std::string state = resolved["ok"]["state"];
    ASSERT_TRUE(state == "Applied" || state == "NotApplied") << resolved;
    const J page = contacts(program);
    ASSERT_TRUE(page.contains("ok")) << page;
    if (state == "Applied") {
      ++landed;
      EXPECT_EQ(page["ok"]["revision"], next_revision);
      EXPECT_EQ(page["ok"]["rows"].size(), base_contacts - 2);
    } else {
      EXPECT_EQ(page["ok"]["revision"], base_revision);
      EXPECT_EQ(page["ok"]["rows"].size(), base_contacts);
    }
    // The same request applies exactly once from here.
    const J again = confirm_removal(program, removed_ids, base_revision);
    ASSERT_TRUE(again.contains("ok")) << again;
    EXPECT_EQ(outcome_of(program, again)["ok"]["outcome"]["state"], "Applied");
    const J after = contacts(program);
    EXPECT_EQ(after["ok"]["revision"], next_revision);
    EXPECT_EQ(after["ok"]["rows"].size(), base_contacts - 2);
    EXPECT_EQ(program.call("security_lock"), ok_null());
    if (!::testing::Test::HasFailure()) fs::remove_all(data);
  }
  std::printf("%d of %d killed changes had committed\n", landed, kills);
}

// Repeats `call` while it answers one of `passing` codes (at most 20 s).
J until_answered(const std::function<J()>& call, std::initializer_list<std::string_view> passing) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const J reply = call();
    const bool refused = reply.contains("error") &&
                         std::find(passing.begin(), passing.end(), e2e::text_member(reply["error"], "code")) != passing.end();
    if (!refused || Clock::now() > end) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The answer to a confirm lost at a random moment around it (the page
// reloaded then, or the program was killed and started again): the change's
// job never stands in the user's way. The page that kept the request id
// looks the outcome up, which closes the job; a page that kept nothing
// starts its next change once this one has ended; after a kill the next
// program tells the outcome by the request id. Each way the next change
// (a third contact removed) applies, and the contacts agree with both.
TEST(ContactChangeKill, AConfirmWhoseAnswerIsLostLeavesNoJobInTheWay) {
  testing::TempDir dir;
  Pristine fixture;
  make_pristine(dir.path(), fixture);
  if (HasFatalFailure()) return;
  const std::int64_t took_us = change_time_us(fixture, dir / "calibration");
  if (HasFailure()) return;
  enum class Way { KeptRequestId, KeptNothing, Killed };
  struct Case {
    const char* name;
    Way way;
  };
  const Case cases[] = {
      {"the page kept the request id", Way::KeptRequestId},
      {"the page kept nothing", Way::KeptNothing},
      {"the program was killed and started again", Way::Killed},
  };
  const unsigned seed = std::random_device{}() >> 1;
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, took_us);
  int run = 0;
  for (const Case& c : cases) {
    const std::int64_t delay = moment(random);
    SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(delay) + " us, seed " + std::to_string(seed));
    const fs::path data = dir / ("lost-" + std::to_string(run++));
    fs::copy(fixture.folder, data, fs::copy_options::recursive);
    std::optional<Headless> program(std::in_place, data);
    ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null());
    const J previewed = preview_removal(*program, fixture.removed_ids, fixture.revision);
    ASSERT_TRUE(previewed.contains("ok")) << previewed;
    program->send("contact_change_confirm", confirm_args(previewed));  // its answer is never read
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (c.way == Way::Killed) {
      program->kill_now();
      program.emplace(data);
      ASSERT_EQ(program->call("security_unlock", {{"password", kPassword}}), ok_null()) << "locked out";
    }
    bool first_applied = true;
    if (c.way != Way::KeptNothing) {
      const J resolved = until_answered(
          [&] { return program->call("contact_change_resolve_outcome", {{"requestId", kRequest}}); }, {"WORKSPACE_BUSY"});
      ASSERT_TRUE(resolved.contains("ok")) << resolved;
      const std::string state = resolved["ok"]["state"];
      if (c.way == Way::KeptRequestId) {
        EXPECT_EQ(state, "Applied") << resolved;
      }
      ASSERT_TRUE(state == "Applied" || state == "NotApplied") << resolved;
      first_applied = state == "Applied";
    }
    // The next change, under a request id of its own, at the revision the
    // contacts page shows.
    const std::string next_request(64, 'd');
    const J next = until_answered(
        [&] {
          const J page = contacts(*program);
          if (!page.contains("ok")) return page;
          return program->call("contact_change_preview",
                               {{"request",
                                 {{"request_id", next_request},
                                  {"revision", page["ok"]["revision"]},
                                  {"action", {{"kind", "RemoveContacts"}, {"contact_ids", J::array({fixture.other_id})}}}}}});
        },
        {"WORKSPACE_BUSY", "VIEW_STALE", "STALE_PREVIEW"});
    ASSERT_TRUE(next.contains("ok")) << next;
    J args = confirm_args(next);
    args["requestId"] = next_request;
    const J confirmed = program->call("contact_change_confirm", args);
    ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
    EXPECT_EQ(outcome_of(*program, confirmed)["ok"]["outcome"]["state"], "Applied");
    const J after = contacts(*program);
    ASSERT_TRUE(after.contains("ok")) << after;
    EXPECT_EQ(after["ok"]["rows"].size(), fixture.contacts - 1 - (first_applied ? 2 : 0));
    EXPECT_EQ(program->call("get_health_status")["ok"]["is_healthy"], true);
    EXPECT_EQ(program->call("security_lock"), ok_null());
  }
}

}  // namespace
}  // namespace contact_change_kill
}  // namespace tovren::views_e2e
