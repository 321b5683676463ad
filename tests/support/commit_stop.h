// Stops a child process deterministically inside a SQLite "COMMIT;" of one
// database (rollback journal, as the workspace keeps it), killed (SIGKILL)
// as a crash would, or after a simulated power cut that drops every write to
// the database and its journal not yet synced.
//
// It works below everything the program does: a SQLite VFS that passes every
// call to the default one ("unix") and watches the database file and its
// "-journal". A commit of a rollback journal runs: the journal's records are
// synced, its header (SQLite's magic and record count) written and synced;
// then the database pages are written in page order, the database is synced
// and the journal deleted. The stop points name those moments, so a test of
// any committed write (through the write transaction or any other commit of
// the file) can meet each of them without knowing how the write is built.
//
// Use:
//   testing::CommitStopHarness harness(workspace_dir / "workspace.db");
//   // A first child counts what the write does (no stop):
//   auto counted = harness.run(std::nullopt, [&] { return do_the_write() ? 0 : 1; });
//   // Then one child per stop inside the write's commit:
//   for (const testing::CommitStop& stop : testing::stops_inside_commit(counted.tally, 1)) {
//     auto ended = harness.run(stop, [&] { ...; return do_the_write() ? 0 : 1; });
//     ASSERT_TRUE(ended.stopped) << testing::describe(stop);
//     // ... start again on the same folder and check the workspace ...
//   }
// The work runs in a forked child: it must open its own connections there
// (connections inherited from the parent are not watched, and SQLite must
// not use them across a fork). The parent must not hold the database open for
// writing while a child runs. The VFS is registered as the process's default
// the first time a harness is made; until a child arms a stop it only passes
// calls through, so the parent's own connections are unaffected.
//
// Threads: a harness is used from one thread; the VFS is safe for every
// connection of the child on any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovren::testing {

enum class CommitPoint : std::uint8_t {
  kJournalSynced,        // the journal's header, with SQLite's magic, is synced; no page of the commit written yet
  kAfterPageWrite,       // right after the `count`-th database page write of the commit (from 1)
  kBeforeDatabaseSync,   // every page of the commit written, the database not yet synced
  kBeforeJournalDelete,  // the database synced, the journal not yet deleted
  kAfterOperation,       // right after the `count`-th write, sync, truncation or deletion of the
                         // database or its journal since the stop was armed, in a commit or not
};

struct CommitStop {
  CommitPoint point = CommitPoint::kJournalSynced;
  int commit = 1;  // which commit of the database since the stop was armed, from 1 (not for kAfterOperation)
  int count = 1;   // n of kAfterPageWrite and kAfterOperation
  // Before the kill, every write to the database and its journal since that
  // file's last sync is undone, and a journal never synced is removed, as a
  // power cut would leave them (the anchor and every other file are written
  // durably, so a cut loses nothing of theirs that was acknowledged).
  bool power_cut = false;
  // 0: the cut drops every such write. Otherwise each of them is kept or
  // dropped at random from this seed, as a disk that wrote some of its queue.
  std::uint32_t power_cut_seed = 0;
};

std::string describe(const CommitStop& stop);

// What one child did to the database, counted by the VFS (in memory shared
// with the parent, so it survives the kill).
struct CommitTally {
  static constexpr int kMaxCommits = 256;
  int commits = 0;                // commits that synced their journal's header
  int pages[kMaxCommits] = {};    // database page writes of each of them, from that sync to the journal's deletion
  int operations = 0;             // writes, syncs, truncations and deletions of the database and its journal
  bool stopped = false;           // the child met its stop and killed itself there
};

// The stops inside commit `commit` of a child that did what `tally` counted:
// the journal synced, after the first, a middle and the last page write,
// before the database sync and before the journal's deletion; with
// `power_cut`, each as a power cut. Stops that coincide appear once.
std::vector<CommitStop> stops_inside_commit(const CommitTally& tally, int commit, bool power_cut = false);

// Registers the VFS as SQLite's default (once per process; a harness does it
// when it is made).
void register_commit_stop_vfs();

// Arms `stop` (none: count only) in this process for the database at
// `database`, counting into `tally` (memory that outlives the process, or
// null for a tally of this process's own). For a child that forked itself;
// CommitStopHarness's children call it.
void arm_commit_stop(const std::filesystem::path& database, const std::optional<CommitStop>& stop,
                     CommitTally* tally = nullptr);

class CommitStopHarness {
 public:
  struct Ended {
    bool stopped = false;          // killed at its stop
    bool exited = false;           // the work ended and the child exited
    int exit_code = -1;            // its exit code
    int signal = 0;                // the signal that ended it otherwise
    CommitTally tally;
  };

  explicit CommitStopHarness(std::filesystem::path database);
  ~CommitStopHarness();
  CommitStopHarness(const CommitStopHarness&) = delete;
  CommitStopHarness& operator=(const CommitStopHarness&) = delete;

  // Forks a child that arms `stop` (none: it only counts) and runs `work`,
  // exiting with its answer; waits for the child.
  Ended run(const std::optional<CommitStop>& stop, const std::function<int()>& work);

  // The same, without waiting: answers the child's id; `finish` waits for it.
  // Children of one harness run one at a time (they share the tally); run
  // children side by side on harnesses of their own.
  pid_t start(const std::optional<CommitStop>& stop, const std::function<int()>& work);
  Ended finish(pid_t child);

 private:
  std::filesystem::path database_;
  CommitTally* shared_ = nullptr;
};

}  // namespace tovren::testing
