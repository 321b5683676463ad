// A child process confirms a contact change (two of the standard history's
// four contacts removed, which re-matches the transactions of their keys)
// and is killed (SIGKILL): at each fault point of its write (after the
// sequence update, before the first anchor, before "COMMIT;", before the
// second anchor), after the write returned, and at random moments of the
// confirm. The next session then unlocks the workspace (the database and its
// anchor belong together) and finds the change whole, the self-check and the
// matching-state check passing on what it wrote, or not there at all; the
// outcome lookup answers which, and confirming the same preview again applies
// it exactly once. TOVREN_CONTACT_CHANGE_KILLS sets the number of random
// kills (4 by default); the seed is printed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "application/committed/contact_change_port.h"
#include "base/sqlite_query.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_self_check.h"
#include "infrastructure/committed/matching_state.h"

namespace tovren::committed_services {
namespace contact_change_crash_test {
namespace {

namespace fs = std::filesystem;
namespace cc = domain::contact_change;

// The child raises the signal itself for the first two; for AtRandom the parent sends it. The
// choice also decides which ends of the child run_child accepts.
enum class Kill : std::uint8_t { AtFaultPoint, AfterReturn, AtRandom };

platform::ClockReading fixed_reading() { return platform::ClockReading{1'717'000'000'000, 120}; }

class ContactChangeCrashTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // Takes ticket() at the call, so a port is built anew after each reopen_session; its gate is its
  // own, so no hold taken through an earlier port carries over.
  std::unique_ptr<ContactChangePort> port() {
    return std::make_unique<ContactChangePort>(std::make_shared<app::WorkspaceAccessGate>(),
                                               domain::shared_built_in_rule_set(), ticket());
  }

  // Reduces the workspace to one string, and the test takes equal strings as equal states. The
  // change tables enter by row count and the revision by value, so a second application would
  // show; the match results enter row by row.
  std::string footprint() {
    std::string out;
    read_workspace([&](sqlite::Connection& c) {
      for (const char* sql :
           {"SELECT count(*) FROM contact_change_batch", "SELECT count(*) FROM contact_change_event",
            "SELECT count(*) FROM contact_event_phone", "SELECT count(*) FROM contact_change_head",
            "SELECT count(*) FROM contact_effective", "SELECT count(*) FROM contact_change_evaluation",
            "SELECT count(*) FROM contact_evaluation_transaction_change", "SELECT count(*) FROM phone_key_generation",
            "SELECT count(*) FROM phone_key_holder", "SELECT preview_revision FROM workspace_state"}) {
        // A failed query and a missing value both give -1, which no count can be. The trailing
        // space keeps 1 and 12 apart from 11 and 2.
        auto v = sqlite::query_int64(c, sql);
        out += std::to_string(v && *v ? **v : -1) + " ";
      }
      // In SQL, || with a NULL gives NULL, which std::get<std::string> would throw on; coalesce
      // writes '-' for a transaction without a contact. The ORDER BY makes the strings comparable.
      auto rows = sqlite::query_rows(
          c, "SELECT transaction_id||status||reason||coalesce(attributed_contact_id,'-') FROM active_match_result "
             "ORDER BY transaction_id");
      if (rows) {
        for (const auto& row : *rows) out += std::get<std::string>(row[0]) + ";";
      }
    });
    return out;
  }

  // The session must be closed. The whole tree is removed first, so no file left by the previous
  // kill mixes with the copy.
  void restore(const fs::path& pristine) {
    fs::remove_all(workspace_root());
    fs::copy(pristine, workspace_root(), fs::copy_options::recursive);
  }

  // Confirms `preview` in a child killed as `kill` says; answers how long
  // the confirm ran in the child.
  std::chrono::microseconds run_child(const committed::StoredPreview& preview, Kill kill,
                                      std::optional<r5::WriteFaultPoint> point, std::chrono::microseconds delay) {
    // One byte through this pipe tells the parent that the child is about to confirm, so the time
    // to start the child and open its session is not counted.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    // The caller has closed its session, because an SQLite connection must not be carried across a
    // fork; the child opens its own.
    const pid_t child = fork();
    EXPECT_NE(child, -1);
    if (child == 0) {
      close(ready[0]);
      // The child leaves by _exit only, which skips exit handlers and the flush of stdio buffers
      // copied from the parent. Exit code 3 shows in the parent's message as the raw status 768 (3
      // * 256).
      if (!reopen_session()) _exit(3);
      auto own = port();
      committed::ChangeProgress progress;
      ConfirmInput input{.preview = &preview,
                         .clock = [] { return fixed_reading(); },
                         .progress = &progress,
                         .write_options = {},
                         .lease_wait = std::nullopt};
      // Runs inside the write. SIGKILL cannot be caught, so no destructor or rollback follows it;
      // false lets the write go on. Without a point it never kills.
      input.write_options.fault = [point](r5::WriteFaultPoint at) {
        if (point && at == *point) raise(SIGKILL);
        return false;
      };
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(6);
      auto done = own->confirm(input);
      // The result is not looked at here; a confirm that failed shows in the test, where the
      // footprint would still equal the one before the change.
      if (kill == Kill::AfterReturn) raise(SIGKILL);
      _exit(done ? 0 : 5);
    }
    // With the parent's copy of the write end closed, a child that dies before its byte gives the
    // read an end of file instead of blocking it for good.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    const auto started = std::chrono::steady_clock::now();
    close(ready[0]);
    // The child is not yet waited for, so its pid cannot have been reused even if it has already
    // ended.
    if (kill == Kill::AtRandom) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // For AfterReturn this is close to the length of a full confirm; the test uses only that run's
    // value.
    const auto ran =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (kill == Kill::AtRandom) {
      // A random kill may come after the confirm ended, so exit 0 passes too; a confirm that
      // failed (5) does not.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "child status " << status;
    } else {
      // An exit here means that the fault point was never reached, so the case would have tested
      // nothing.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    }
    return ran;
  }
};

TEST_F(ContactChangeCrashTest, AKilledChangeIsWholeOrAbsentAndItsOutcomeSaysWhich) {
  const std::int64_t dana = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Dana'");
  const std::int64_t amal = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Amal'");
  const cc::ChangeRequest request{std::string(64, 'e'),
                                  cc::decimal_text(id_of("SELECT preview_revision FROM workspace_state")),
                                  cc::RemoveContacts{{dana, amal}}};
  // The plan, kept for the checks of what a surviving change wrote.
  std::optional<committed::ContactChangePlan> plan;
  // An ASSERT inside the lambda leaves only the lambda, so the plan is checked again after it.
  read_workspace([&](sqlite::Connection& c) {
    auto made = committed::plan_contact_change(c, request, domain::built_in_rule_set(), "VIEW_STALE");
    ASSERT_TRUE(made.has_value()) << made.error().code;
    plan = std::move(*made);
  });
  ASSERT_TRUE(plan.has_value());
  const committed::StoredPreview preview = committed::stored_preview_of(request, *plan);
  const std::string none = footprint();
  // Closed before the copy, so that the files are at rest, and before the first fork.
  close_session();
  const fs::path pristine = workspace_root().parent_path() / "pristine";
  fs::copy(workspace_root(), pristine, fs::copy_options::recursive);

  std::string whole;
  std::chrono::microseconds confirm_time{};
  {
    SCOPED_TRACE("killed after the confirm returned");
    confirm_time = run_child(preview, Kill::AfterReturn, std::nullopt, {});
    ASSERT_TRUE(reopen_session());
    whole = footprint();
    // Every later verdict rests on these two strings being different: equal ones would let a lost
    // change pass as a whole one.
    ASSERT_NE(whole, none);
    close_session();
  }

  struct Case {
    std::string name;
    Kill kill;
    std::optional<r5::WriteFaultPoint> point;
    std::chrono::microseconds delay;
  };
  std::vector<Case> cases = {
      {"killed after the sequence update", Kill::AtFaultPoint, r5::WriteFaultPoint::SequenceUpdate, {}},
      {"killed before the first anchor", Kill::AtFaultPoint, r5::WriteFaultPoint::FirstAnchor, {}},
      {"killed before COMMIT", Kill::AtFaultPoint, r5::WriteFaultPoint::Commit, {}},
      {"killed before the second anchor", Kill::AtFaultPoint, r5::WriteFaultPoint::SecondAnchor, {}},
  };
  const char* kills_text = std::getenv("TOVREN_CONTACT_CHANGE_KILLS");
  // Text that is not a number gives 0, and then only the four fault points run.
  const int kills = kills_text ? std::atoi(kills_text) : 4;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Reaches half beyond the measured time: with 40000 us the delays run from 0 to 60000, so some
  // kills can find the confirm already finished.
  std::uniform_int_distribution<std::int64_t> moment(0, confirm_time.count() + confirm_time.count() / 2);
  for (int i = 0; i < kills; ++i) {
    cases.push_back({"killed at a random moment", Kill::AtRandom, std::nullopt, std::chrono::microseconds(moment(random))});
  }
  std::printf("a confirm takes %lld us; %d random kills; seed %u\n", static_cast<long long>(confirm_time.count()),
              kills, seed);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " (" + std::to_string(c.delay.count()) + " us, seed " + std::to_string(seed) + ")");
    restore(pristine);
    run_child(preview, c.kill, c.point, c.delay);
    ASSERT_TRUE(reopen_session()) << "the workspace and its anchor disagree";
    const std::string found = footprint();
    // The first three points come before the commit, so nothing may remain; the second anchor
    // comes after it, so the change must be there. A random case has no point, equals none of
    // these and is held only to the check below.
    if (c.point == r5::WriteFaultPoint::SequenceUpdate || c.point == r5::WriteFaultPoint::FirstAnchor ||
        c.point == r5::WriteFaultPoint::Commit) {
      EXPECT_EQ(found, none);
    } else if (c.point == r5::WriteFaultPoint::SecondAnchor) {
      EXPECT_EQ(found, whole);
    }
    ASSERT_TRUE(found == none || found == whole) << found;
    const bool applied = found == whole;
    auto own = port();
    auto resolved = own->resolve_outcome(ticket(), request.request_id);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->state, applied ? "Applied" : "NotApplied");
    if (applied) {
      // What survived passes the change's own checks.
      read_workspace([&](sqlite::Connection& conn) {
        auto checked = committed::verify_applied_contact_change(conn, *plan);
        EXPECT_TRUE(checked.has_value()) << checked.error().code;
        auto current = committed::ensure_matching_current(conn, domain::built_in_rule_set());
        EXPECT_TRUE(current.has_value()) << current.error().code;
      });
    }
    // The same preview applies exactly once from here.
    committed::ChangeProgress progress;
    // After a surviving change this repeats a request already applied, and after a lost one it is
    // the first to apply; both must end in the same footprint.
    auto again = own->confirm(ConfirmInput{.preview = &preview,
                                           .clock = [] { return fixed_reading(); },
                                           .progress = &progress,
                                           .write_options = {},
                                           .lease_wait = std::nullopt});
    ASSERT_TRUE(again.has_value()) << again.error().code;
    EXPECT_EQ(again->state, "Applied");
    EXPECT_EQ(footprint(), whole);
    // The next round's restore deletes these files, so no session may have them open.
    close_session();
  }
  ASSERT_TRUE(reopen_session());  // for the fixture's tear-down
}

}  // namespace
}  // namespace contact_change_crash_test
}  // namespace tovren::committed_services
