// A child process commits a sealed statement preview and is killed
// (SIGKILL): at the fault points of the write (before "COMMIT;", between it
// and the second anchor), after the write returned, and at random moments
// while it runs. The next process then unlocks the workspace, which proves
// that the database and its anchor belong together (a rolled-back or forked
// database is refused), and finds the import there completely or not at
// all; the same attempt then commits exactly once. A commit stopped inside
// its "COMMIT;" (after the journal's sync, after its first, a middle and its
// last page write, before the journal's deletion; a power cut after a middle
// page) leaves none of the import, and so does a commit killed at random
// moments inside the settle of its derived view state. After every kill the
// committed views' derived state equals its recomputation. A commit whose
// outcome is unknown lets the session be locked, and the next unlock settles
// it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "application/workspace/lifecycle/session_write_admission.h"
#include "commit_fixture.h"
#include "commit_stop.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/database/account_summaries.h"
#include "infrastructure/database/transaction_views.h"

namespace tovren::import_commit::test {
namespace {

namespace fs = std::filesystem;

// Everything a statement import writes, counted.
struct ImportRows {
  std::int64_t imports = 0, transactions = 0, occurrences = 0, phones = 0, matches = 0, findings = 0, acks = 0,
               summaries = 0, phone_summaries = 0, header_cells = 0, sources = 0, activations = 0, revision = 0;
  bool operator==(const ImportRows&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ImportRows& r) {
  return out << "{imports " << r.imports << " transactions " << r.transactions << " occurrences " << r.occurrences
             << " phones " << r.phones << " matches " << r.matches << " findings " << r.findings << " acks "
             << r.acks << " summaries " << r.summaries << "/" << r.phone_summaries << " header " << r.header_cells
             << " sources " << r.sources << " activations " << r.activations << " revision " << r.revision << "}";
}

enum class Kill : std::uint8_t { BeforeCommit, BeforeSecondAnchor, AfterReturn, AtRandom };

class CommitCrashTest : public CommitFixture {
 protected:
  void restore_workspace(const fs::path& pristine) {
    fs::remove_all(workspace_root());
    fs::copy(pristine, workspace_root(), fs::copy_options::recursive);
  }

  ImportRows rows_written() {
    return ImportRows{workspace_int("SELECT count(*) FROM committed_import"),
                      workspace_int("SELECT count(*) FROM business_transaction"),
                      workspace_int("SELECT count(*) FROM transaction_occurrence"),
                      workspace_int("SELECT count(*) FROM phone_entry"),
                      workspace_int("SELECT count(*) FROM match_result"),
                      workspace_int("SELECT count(*) FROM import_finding"),
                      workspace_int("SELECT count(*) FROM import_warning_ack"),
                      workspace_int("SELECT count(*) FROM import_transaction_summary"),
                      workspace_int("SELECT count(*) FROM import_phone_summary"),
                      workspace_int("SELECT count(*) FROM import_header"),
                      workspace_int("SELECT count(*) FROM source_file"),
                      workspace_int("SELECT count(*) FROM account_activation"),
                      workspace_int("SELECT preview_revision FROM workspace_state")};
  }

  // Whether the committed views' derived state (each import's accounts and
  // each account's kept money too) equals its recomputation.
  bool views_equal_recomputation() {
    bool equal = false;
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      equal = database::check_transaction_views(snapshot.connection()).has_value() &&
              database::check_import_view_accounts(snapshot.connection()).has_value() &&
              database::check_account_summaries(snapshot.connection()).has_value();
    });
    return equal;
  }

  // In a forked child: opens the session again, runs `before` (when given)
  // and the commit with `options`, and exits 0 when the import was committed,
  // 5 when not and 3 when the session does not open; with
  // `kill_after_return`, the child kills itself once the commit returned.
  [[noreturn]] void commit_in_child(const r5::WriteOptions& options, const std::function<void()>& before = {},
                                    bool kill_after_return = false) {
    if (!reopen_session()) _exit(3);
    EngineInputs in = inputs();
    if (before) before();
    keys::SessionWriteAdmission admission(ticket());
    const CommitWriteResult result = run_commit_write(admission, in, options);
    if (kill_after_return) raise(SIGKILL);
    _exit(result.kind == CommitWriteResult::Kind::Committed ? 0 : 5);
  }

  // Runs the commit in a child that is killed as `kill` says (after
  // `delay` from the start of the write for AtRandom). Answers how long the
  // write ran when the child was not killed by the parent.
  std::chrono::microseconds run_child(Kill kill, std::chrono::microseconds delay) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    EXPECT_NE(child, -1);
    if (child == 0) {
      close(ready[0]);
      r5::WriteOptions options;
      options.fault = [kill](r5::WriteFaultPoint point) {
        if ((kill == Kill::BeforeCommit && point == r5::WriteFaultPoint::Commit) ||
            (kill == Kill::BeforeSecondAnchor && point == r5::WriteFaultPoint::SecondAnchor)) {
          raise(SIGKILL);
        }
        return false;
      };
      commit_in_child(
          options,
          [fd = ready[1]] {
            const char byte = 1;
            if (::write(fd, &byte, 1) != 1) _exit(6);
          },
          kill == Kill::AfterReturn);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    const auto started = std::chrono::steady_clock::now();
    close(ready[0]);
    if (kill == Kill::AtRandom) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    const auto ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (kill == Kill::AtRandom) {
      // Killed by the parent, or the write ended first.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "child status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    }
    return ran;
  }

  // The commit in a child that tells through a pipe when the settle of its
  // derived view state begins ('s') and when its first anchor write, the step
  // after the settle and the digest, begins ('a'). Without `delay` the child
  // runs to its end, and the answer is the time from the one to the other.
  // With it the child is killed (SIGKILL) that long after its settle began,
  // unless its anchor write began first: the answer is then that delay (the
  // kill did not land in the settle; the child is killed all the same), and
  // otherwise none.
  std::optional<std::chrono::microseconds> run_settle_child(std::optional<std::chrono::microseconds> delay) {
    int told[2];
    EXPECT_EQ(pipe(told), 0);
    const pid_t child = fork();
    EXPECT_NE(child, -1);
    if (child == 0) {
      close(told[0]);
      r5::WriteOptions options;
      options.fault = [fd = told[1]](r5::WriteFaultPoint point) {
        const char byte = point == r5::WriteFaultPoint::Settle ? 's' : point == r5::WriteFaultPoint::FirstAnchor ? 'a' : 0;
        if (byte != 0 && ::write(fd, &byte, 1) != 1) _exit(6);
        return false;
      };
      commit_in_child(options);
    }
    close(told[1]);
    const auto next_byte = [&](int timeout_ms) -> char {
      pollfd wait{told[0], POLLIN, 0};
      if (::poll(&wait, 1, timeout_ms) != 1) return 0;
      char byte = 0;
      return ::read(told[0], &byte, 1) == 1 ? byte : 'x';
    };
    EXPECT_EQ(next_byte(-1), 's');
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::microseconds> answer;
    if (delay) {
      // Killed at the moment, or found to have reached its anchor first.
      const auto until = began + *delay;
      bool late = false;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (next_byte(static_cast<int>(left.count())) != 0) {
          late = true;
          break;
        }
      }
      if (!late) std::this_thread::sleep_until(until);
      ::kill(child, SIGKILL);
      if (late) answer = *delay;
    } else {
      EXPECT_EQ(next_byte(-1), 'a');
      answer = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    }
    close(told[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (delay) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    return answer;
  }
};

// A setting of the long run (make crash-soak), or `fallback`.
int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::atoi(text);
}

TEST_F(CommitCrashTest, AKilledCommitLeavesTheWholeImportOrNoneOfIt) {
  StatementRaw with_phones = paid("T1", "0522222222");
  with_phones[25] = "0531111111";
  prepare({with_phones, plain_statement_raw("T2"), plain_statement_raw("T2"), paid("T3", ""), StatementRaw{}});
  if (HasFatalFailure()) return;
  const ImportRows none = rows_written();
  close_session();
  const fs::path pristine = scratch_dir_.path() / "pristine";
  fs::copy(workspace_root(), pristine, fs::copy_options::recursive);

  // What the import is once it is there: the write ran to its end.
  ImportRows whole;
  std::chrono::microseconds write_time{};
  {
    SCOPED_TRACE("killed after the write returned");
    write_time = run_child(Kill::AfterReturn, {});
    ASSERT_TRUE(reopen_session());
    whole = rows_written();
    EXPECT_TRUE(views_equal_recomputation());
    EXPECT_EQ(whole.imports, none.imports + 1);
    EXPECT_EQ(whole.transactions, none.transactions + 3);
    EXPECT_EQ(whole.occurrences, none.occurrences + 5);
    EXPECT_EQ(whole.header_cells, none.header_cells + 37);
    EXPECT_EQ(whole.revision, none.revision + 1);
    // The same attempt answers from its row and writes no second import.
    const CommitWriteResult again = commit();
    ASSERT_EQ(again.kind, CommitWriteResult::Kind::Committed);
    EXPECT_FALSE(again.outcome->newly_committed);
    EXPECT_EQ(rows_written(), whole);
    close_session();
  }

  struct Case {
    const char* name;
    Kill kill;
    std::chrono::microseconds delay;
  };
  std::vector<Case> cases = {{"killed before COMMIT", Kill::BeforeCommit, {}},
                             {"killed between COMMIT and the second anchor", Kill::BeforeSecondAnchor, {}}};
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  // Up to half as long again, so that the ends of the write (COMMIT, the
  // second anchor) are met as well as its body.
  std::uniform_int_distribution<std::int64_t> moment(0, write_time.count() + write_time.count() / 2);
  for (int i = 0; i < 4; ++i) cases.push_back({"killed at a random moment", Kill::AtRandom,
                                               std::chrono::microseconds(moment(random))});

  RecordProperty("write_time_us", std::to_string(write_time.count()));
  int landed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.delay.count()) + " us of " +
                 std::to_string(write_time.count()) + ", seed " + std::to_string(seed) + ")");
    restore_workspace(pristine);
    run_child(c.kill, c.delay);
    ASSERT_TRUE(reopen_session()) << "the workspace and its anchor disagree";
    EXPECT_TRUE(views_equal_recomputation());
    const ImportRows found = rows_written();
    if (c.kill == Kill::BeforeCommit) {
      EXPECT_EQ(found, none);
    } else if (c.kill == Kill::BeforeSecondAnchor) {
      EXPECT_EQ(found, whole);
    }
    EXPECT_TRUE(found == none || found == whole) << found;
    if (c.kill == Kill::AtRandom && found == whole) ++landed;
    // The attempt commits exactly once from here.
    const CommitWriteResult after = commit();
    ASSERT_EQ(after.kind, CommitWriteResult::Kind::Committed);
    EXPECT_EQ(after.outcome->newly_committed, found == none);
    EXPECT_EQ(rows_written(), whole);
    EXPECT_TRUE(views_equal_recomputation());
    close_session();
  }
  RecordProperty("random_kills_after_the_commit", std::to_string(landed));
  ASSERT_TRUE(reopen_session());  // for the fixture's tear-down
}


// A commit killed at random moments inside its settle, the work on the
// committed views' derived state that ends the write before its digest, its
// anchor and "COMMIT;": the next unlock (whose check recomputes the derived
// state) finds none of the import and the derived state equal to its
// recomputation, and the attempt then commits once. The moments are spread
// over the settle as a commit run to its end measured it; a kill whose settle
// ended first does not count, and is made again earlier. The test command
// kills a few commits of a small statement; make crash-soak kills commits of
// 100,000 rows (TOVREN_SETTLE_KILL_ROWS rows, TOVREN_SETTLE_KILLS kills;
// TOVREN_SETTLE_KILL_SEED repeats a run).
TEST_F(CommitCrashTest, ACommitKilledInsideItsSettleLeavesNoneOfTheImport) {
  const int rows = setting("TOVREN_SETTLE_KILL_ROWS", 2000);
  const int kills = setting("TOVREN_SETTLE_KILLS", 4);
  std::vector<StatementRaw> statement;
  statement.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    statement.push_back(paid("S" + std::to_string(1000000 + i), "05" + std::to_string(20000000 + i % 5000)));
  }
  prepare(statement);
  if (HasFatalFailure()) return;
  const ImportRows none = rows_written();
  close_session();
  const fs::path pristine = scratch_dir_.path() / "pristine";
  fs::copy(workspace_root(), pristine, fs::copy_options::recursive);

  const std::optional<std::chrono::microseconds> settle = run_settle_child(std::nullopt);
  ASSERT_TRUE(settle.has_value());
  ASSERT_TRUE(reopen_session());
  const ImportRows whole = rows_written();
  ASSERT_EQ(whole.transactions, none.transactions + rows);
  EXPECT_TRUE(views_equal_recomputation());
  close_session();

  const unsigned seed =
      static_cast<unsigned>(setting("TOVREN_SETTLE_KILL_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("the settle of a commit of %d rows takes %lld us; %d kills inside it, seed %u\n", rows,
              static_cast<long long>(settle->count()), kills, seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, settle->count());
  for (int i = 0; i < kills; ++i) {
    std::chrono::microseconds delay(moment(random));
    for (int attempt = 0;; ++attempt) {
      SCOPED_TRACE("kill " + std::to_string(i) + " " + std::to_string(delay.count()) + " us into the settle of " +
                   std::to_string(settle->count()) + " us (seed " + std::to_string(seed) + ")");
      restore_workspace(pristine);
      const bool inside = !run_settle_child(delay).has_value();
      ASSERT_TRUE(reopen_session()) << "the workspace does not unlock after the kill";
      const ImportRows found = rows_written();
      EXPECT_TRUE(found == none || found == whole) << found;
      if (inside) {
        EXPECT_EQ(found, none);
      }
      EXPECT_TRUE(views_equal_recomputation());
      if (inside || attempt == 3) {
        ASSERT_TRUE(inside) << "no kill landed inside the settle";
        if (i + 1 == kills) {
          // The attempt commits from there, once.
          const CommitWriteResult after = commit();
          ASSERT_EQ(after.kind, CommitWriteResult::Kind::Committed);
          EXPECT_TRUE(after.outcome->newly_committed);
          EXPECT_EQ(rows_written(), whole);
          EXPECT_TRUE(views_equal_recomputation());
        }
        close_session();
        break;
      }
      close_session();
      delay /= 2;
    }
  }
  ASSERT_TRUE(reopen_session());  // for the fixture's tear-down
}

TEST_F(CommitCrashTest, ACommitInDoubtLetsTheLockGoAndTheNextUnlockSettlesIt) {
  prepare({paid("T1", "0522222222"), plain_statement_raw("T2")});
  if (HasFatalFailure()) return;
  const ImportRows none = rows_written();
  // "COMMIT;" lands, its acknowledging anchor fails: the outcome is unknown
  // and the connection fenced.
  EngineInputs in = inputs();
  r5::WriteOptions options;
  options.fault = [](r5::WriteFaultPoint point) { return point == r5::WriteFaultPoint::SecondAnchor; };
  const CommitWriteResult doubtful = commit(in, options);
  ASSERT_EQ(doubtful.kind, CommitWriteResult::Kind::Unacknowledged);
  // The orderly close refuses; the lock goes on, and the next unlock finds
  // the import and answers the attempt from its row.
  EXPECT_EQ(controller().begin_close().error(), domain::LeaseRefusal::SessionBusy);
  auto guard = controller().begin_close(app::AdmissionGate::InDoubt::SettleNextSession);
  ASSERT_TRUE(guard.has_value());
  ASSERT_TRUE(guard->commit().has_value());
  ASSERT_TRUE(reopen_session()) << "the workspace and its anchor disagree";
  const ImportRows found = rows_written();
  EXPECT_EQ(found.imports, none.imports + 1);
  const CommitWriteResult settled = commit();
  ASSERT_EQ(settled.kind, CommitWriteResult::Kind::Committed);
  EXPECT_FALSE(settled.outcome->newly_committed);
  EXPECT_EQ(rows_written(), found);
}

TEST_F(CommitCrashTest, ACommitStoppedInsideItsCommitLeavesNoneOfTheImport) {
  // Enough rows that the commit writes a hundred pages and more.
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 120; ++i) rows.push_back(paid("N" + std::to_string(100000 + i), "05" + std::to_string(20000000 + i)));
  prepare(rows);
  if (HasFatalFailure()) return;
  const ImportRows none = rows_written();
  close_session();
  const fs::path pristine = scratch_dir_.path() / "pristine";
  fs::copy(workspace_root(), pristine, fs::copy_options::recursive);
  const fs::path database = workspace_root() / "Tovren" / "workspace" / "workspace.db";
  tovren::testing::CommitStopHarness harness(database);
  const auto committing = [this] {
    if (!reopen_session()) return 3;
    EngineInputs in = inputs();
    keys::SessionWriteAdmission admission(ticket());
    return run_commit_write(admission, in, {}).kind == CommitWriteResult::Kind::Committed ? 0 : 5;
  };

  // What the commit does to the file, counted on a run to its end.
  const auto counted = harness.run(std::nullopt, committing);
  ASSERT_TRUE(counted.exited && counted.exit_code == 0) << counted.exit_code;
  ASSERT_EQ(counted.tally.commits, 1);
  ASSERT_GT(counted.tally.pages[0], 20);
  ASSERT_TRUE(reopen_session());
  const ImportRows whole = rows_written();
  ASSERT_EQ(whole.imports, none.imports + 1);
  close_session();

  // Killed at each stop (the database's sync follows the last page write at
  // once, so a kill there is the kill after the last page); a power cut after
  // a middle page write, which drops the pages written so far.
  std::vector<tovren::testing::CommitStop> stops;
  for (const auto& stop : tovren::testing::stops_inside_commit(counted.tally, 1)) {
    if (stop.point != tovren::testing::CommitPoint::kBeforeDatabaseSync) stops.push_back(stop);
  }
  for (const auto& cut : tovren::testing::stops_inside_commit(counted.tally, 1, true)) {
    if (cut.point == tovren::testing::CommitPoint::kAfterPageWrite && cut.count > 1 &&
        cut.count < counted.tally.pages[0]) {
      stops.push_back(cut);
    }
  }
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const tovren::testing::CommitStop& stop = stops[i];
    SCOPED_TRACE(tovren::testing::describe(stop));
    restore_workspace(pristine);
    const auto ended = harness.run(stop, committing);
    ASSERT_TRUE(ended.stopped) << "exit " << ended.exit_code << " signal " << ended.signal;
    ASSERT_TRUE(reopen_session()) << "the workspace does not unlock after the stop";
    EXPECT_EQ(rows_written(), none);
    EXPECT_TRUE(views_equal_recomputation());
    if (i + 1 == stops.size()) {
      // The attempt commits from there, once.
      const CommitWriteResult after = commit();
      ASSERT_EQ(after.kind, CommitWriteResult::Kind::Committed);
      EXPECT_TRUE(after.outcome->newly_committed);
      EXPECT_EQ(rows_written(), whole);
      EXPECT_TRUE(views_equal_recomputation());
    }
    close_session();
  }
  ASSERT_TRUE(reopen_session());  // for the fixture's tear-down
}

}  // namespace
}  // namespace tovren::import_commit::test
