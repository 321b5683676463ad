// A read of the workspace as every reader runs it: when asked, take a shared
// hold of the session's access gate without waiting; take the workspace lease
// (mode 4, a refusal written to the session event log), lock the session
// connection, open a ReadSnapshot on it, run the read, end the snapshot (its
// connection kept for the session's next read when the read succeeded,
// closed otherwise) and unlock, then re-check the session before the result
// is handed back, and give the hold back last. The lease ends on every path,
// also when the read throws (the connection cell is then poisoned by its
// guard and counts as fenced from then on).
//
// Beside a running write that lets reads beside it (app/workspace_lease.h)
// the lease is granted beside the writer's and the read runs on the
// connection the write lent (database::open_snapshot_beside), seeing the
// committed state before the write, never the session connection. When the
// write holds the file (it had to spill its cache) the read gives that up
// and waits for the write's end like any other.
//
// Failures are outcome code texts for the user interface: the session codes
// of session_check_outcome_code where the lease or the re-check refused, and
// the reader's own `failure_code` for everything else (a poisoned connection
// mutex, a snapshot that could not be opened, which fences the session, or a
// refused wrap, which does not). The detailed R5Error never leaves here.
//
// Threads: runs on the reading thread (a blocking-pool thread); the snapshot
// never leaves it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_lease.h"
#include "domain/rule_set.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::app {

// The read itself: answers success or its own failure code.
using SnapshotRead = std::function<std::expected<void, std::string>(database::ReadSnapshot&)>;

struct LeasedReadOptions {
  std::shared_ptr<const database::StopHook> stop_hook;  // null: never stopped
  std::shared_ptr<const domain::RuleSet> rule_set;      // may be null for readers without rules
  std::chrono::milliseconds lease_wait = kReaderLeaseWait;
  // When set, the read first takes a shared hold of the session's access
  // gate, without waiting (a refusal is WORKSPACE_BUSY and takes no lease),
  // and gives it back after the lease.
  std::shared_ptr<WorkspaceAccessGate> access;
  // Whether the read may run beside a running write (LeaseBeside::Read, for
  // every short read) or waits for the write's end: a read that runs long
  // (an export's) would hold the write's commit back for its whole length.
  LeaseBeside beside = LeaseBeside::Read;
};

// The options of a read of committed data: never stopped, judged with the
// built-in rule set, under a shared hold of `access` (the session's gate).
LeasedReadOptions committed_read_options(std::shared_ptr<WorkspaceAccessGate> access);

std::expected<void, std::string> run_leased_read(const SessionTicket& ticket, std::string_view failure_code,
                                                 const SnapshotRead& read, const LeasedReadOptions& options = {});

// A read snapshot that outlives its lease: for a long read (a contact change
// planning its write) during which the session's other reads must still be
// answered. The lease is taken (waiting as every reader does), the snapshot
// opened and proved as run_leased_read opens it, and the lease and the
// connection mutex given back at once; the snapshot then stays open on the
// caller's thread until dropped. No write may commit while it is open (the
// rollback journal would keep the commit from taking its lock), so the
// caller must hold the session's write reservation for the snapshot's whole
// life: `reservation` proves it (one that holds nothing is refused with
// `failure_code`). No access hold is taken: the caller holds one.
struct DetachedSnapshot {
  database::ReadSnapshot snapshot;
  // The write the snapshot shows: the session connection's acknowledged
  // sequence and nonce when the snapshot was proved equal to them.
  database::TxnRow state;
  std::uint64_t epoch = 0;
};
std::expected<DetachedSnapshot, std::string> open_detached_snapshot(const SessionTicket& ticket,
                                                                    std::string_view failure_code,
                                                                    const WriteReservation& reservation,
                                                                    const LeasedReadOptions& options = {});

// The same for a read that produces a value; the value is dropped when the
// session changed while it was read.
template <typename T, typename Read>
std::expected<T, std::string> read_with_snapshot(const SessionTicket& ticket, std::string_view failure_code,
                                                 Read&& read, const LeasedReadOptions& options = {}) {
  std::optional<T> value;
  auto done = run_leased_read(
      ticket, failure_code,
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        std::expected<T, std::string> result = read(snapshot);
        if (!result) return std::unexpected(std::move(result.error()));
        value.emplace(std::move(*result));
        return {};
      },
      options);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

}  // namespace tovren::app
