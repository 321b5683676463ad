// Read snapshots: every read of the workspace runs on a ReadSnapshot, a
// read-only keyed connection of its own on "workspace.db", with query_only on,
// inside one read transaction, under the Locked authorizer, proved at its
// opening to show exactly the state the session's write connection last
// acknowledged. Opening one is also a full check of the session: a snapshot
// that cannot be opened, or that shows another state, fences the session
// (unless the check could not look at the workspace's files, as the user may
// no longer use their folders: check_denied_access).
//
// The connection is kept for the session's next read when the read ended
// cleanly (keep_read_snapshot): the next open_read_snapshot makes every check
// a new connection gets (the session connection verified, the file set, the
// database file checked and still the very file the connection has open, a
// new read transaction showing the acknowledged tovren_txn row) and skips
// only opening, keying and loading the schema again. Prepared statements and
// read pages stay with the connection; the library itself drops every page
// read before another connection's commit.
//
// Invariants:
// - a snapshot never writes and its transaction is never committed; dropping
//   it closes its connection, which abandons the read transaction; keeping it
//   rolls the transaction back, so a kept connection holds no lock;
// - while the snapshot's transaction is open, no other connection can commit
//   to the database (rollback-journal locking), so every query of one
//   snapshot sees the same state;
// - the session connection is left in authorizer mode Locked and outside any
//   transaction, as it was before.
//
// Threads: a snapshot belongs to the reading thread alone. open_read_snapshot
// and keep_read_snapshot are called by the holder of the workspace lease with
// the record's mutex held, and the mutex stays held for the whole read; the
// kept connection is out of the record while a snapshot uses it, so two
// snapshots never share one.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"
#include "domain/rule_set.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/file_status.h"

namespace tovren::durability {
struct WorkspaceConnection;
struct KeptSnapshotConnection;
class WorkspaceConnectionCell;
}

namespace tovren::database {

using durability::R5Error;

// Answers whether the work a snapshot serves has been stopped. May be asked
// from the reading thread while another thread stops the work.
class StopHook {
 public:
  virtual ~StopHook() = default;
  virtual bool stopped() const noexcept = 0;
};

// A hook stopped by its owner; starts not stopped.
class StopFlag final : public StopHook {
 public:
  void stop() noexcept { stopped_.store(true); }
  bool stopped() const noexcept override { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

// The shared hook of readers that cannot be stopped.
std::shared_ptr<const StopHook> never_stopped();

enum class SnapshotFailure : std::uint8_t {
  Stopped,          // the stop hook answered stopped
  NotReadOnly,      // "main" is writable on this connection
  NoTransaction,    // the connection is not inside a transaction
  DatabaseFailure,  // the library could not answer (see `database`)
};

struct SnapshotError {
  SnapshotFailure kind = SnapshotFailure::DatabaseFailure;
  std::optional<sqlite::SqliteError> database;
};

class ReadSnapshot {
 public:
  ReadSnapshot(ReadSnapshot&&) noexcept = default;
  ReadSnapshot& operator=(ReadSnapshot&&) noexcept = default;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() = default;

  // For prepared statements and single-row queries of the read port.
  sqlite::Connection& connection() noexcept { return connection_; }
  const StopHook& stop_hook() const noexcept { return *stop_hook_; }
  bool stopped() const noexcept { return stop_hook_->stopped(); }
  // The active rule set, for readers that evaluate rules; may be null for
  // readers that do not.
  const std::shared_ptr<const domain::RuleSet>& rule_set() const noexcept { return rule_set_; }

 private:
  friend std::expected<ReadSnapshot, SnapshotError> wrap_read_snapshot(
      sqlite::Connection, std::shared_ptr<const StopHook>, std::shared_ptr<const domain::RuleSet>);
  ReadSnapshot(sqlite::Connection connection, std::shared_ptr<const StopHook> stop_hook,
               std::shared_ptr<const domain::RuleSet> rule_set) noexcept
      : connection_(std::move(connection)),
        stop_hook_(std::move(stop_hook)),
        rule_set_(std::move(rule_set)) {}

  friend struct SnapshotKeeping;

  sqlite::Connection connection_;
  std::shared_ptr<const StopHook> stop_hook_;
  std::shared_ptr<const domain::RuleSet> rule_set_;
  // Set on a snapshot of the session (open_read_snapshot): what keeping its
  // connection needs.
  struct Keeping {
    platform::FileIdentity file;
    std::shared_ptr<std::atomic<bool>> denial_flag;
    std::shared_ptr<std::atomic<bool>> frame;
  };
  std::optional<Keeping> keeping_;
};

// Wraps a prepared snapshot connection, checking in this order: the hook is
// not stopped; "main" is read-only (a library failure is DatabaseFailure); the
// connection is inside a transaction. A null hook counts as never stopped. On
// failure the connection is closed and the hook and rule set are released.
std::expected<ReadSnapshot, SnapshotError> wrap_read_snapshot(
    sqlite::Connection connection, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set);

// Opens the snapshot connection of a workspace folder: the non-strict file-set
// check of "workspace.db", a read-only keyed open, "PRAGMA query_only=ON;
// BEGIN;", the tovren_txn row (it must equal `acknowledged`, else
// WORKSPACE_TAMPERED) and the Locked authorizer. Any failure closes what was
// opened; the codes are those of the steps (R5_WRITE_FAILED for the batch).
std::expected<sqlite::Connection, R5Error> open_snapshot_connection(const std::filesystem::path& folder,
                                                                   DataKeyView key,
                                                                   const TxnRow& acknowledged);

// Opens a snapshot for a reader that holds the workspace lease and the
// record's mutex (a poisoned mutex is the caller's to answer): sets the
// session connection's authorizer to Open, verifies the session connection,
// opens the snapshot connection against the committed mark (or resumes the
// kept one: see the top of this file), and sets the session authorizer back
// to Locked. A failure of these steps fences the
// session (`record.retired`) and answers its R5Error in `code`, unless the
// checks could not look (`folder_denied`). A refused wrap does not fence:
// `wrap_failure` says why. Either way the reader answers
// its own failure code, never the R5Error.
struct SessionSnapshotFailure {
  R5Error code = R5Error::R5WriteFailed;
  std::optional<SnapshotError> wrap_failure;  // the session is not fenced when set
  // The checks could not look at the workspace's files, as the user may no
  // longer use their folders (check_denied_access): nothing was read, and
  // the session is not fenced.
  bool folder_denied = false;
};
std::expected<ReadSnapshot, SessionSnapshotFailure> open_read_snapshot(
    durability::WorkspaceConnection& record, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set);

// Ends the read of a snapshot that open_read_snapshot opened on `record`, by
// the same holder of the lease and the mutex, and keeps its connection for
// the session's next read. Only a read that ended cleanly gives its snapshot
// back: one whose read failed is dropped (closed) instead. The connection is
// closed instead of kept when the snapshot was not opened on the session,
// the session is fenced, the connection was closed or is outside its read
// transaction, its authorizer refused a statement during the read, or the
// rollback of its transaction fails. A kept connection replaces (closes) one
// kept before.
void keep_read_snapshot(durability::WorkspaceConnection& record, ReadSnapshot snapshot);

// Closes the kept connection, if any; for every step that closes or replaces
// the session connection or needs the file without connections.
void close_kept_snapshot(durability::WorkspaceConnection& record);

// Reads beside a running write. While a write holds the record (and with it
// the session connection, inside its transaction) the database file still
// holds the committed state before the write: in rollback-journal mode the
// write's changes stay in its page cache until it spills or commits, and
// other connections read the file meanwhile. A write lends the record's kept
// connection to `cell` for one reader at a time (the workspace lease lets
// one reader in beside a write at a time, see app/workspace_lease.h), and
// takes it back before its "COMMIT;".
//
// lend_kept_snapshot, by the write holding `record` in `cell`, after its
// "BEGIN IMMEDIATE;" (so that no other process can commit while reads go on
// beside it): answers whether reads can go on beside it (false when the
// session is fenced or no connection is kept and none can be opened; reads
// then wait for the write's end).
bool lend_kept_snapshot(durability::WorkspaceConnection& record, durability::WorkspaceConnectionCell& cell);
// take_back_kept_snapshot, by the same write once no read goes on beside it:
// the connection returns to the record. False when a read beside the write
// found the workspace's files changed: the caller fences the session and
// does not commit.
bool take_back_kept_snapshot(durability::WorkspaceConnection& record, durability::WorkspaceConnectionCell& cell);

// Why a read beside a write got no snapshot. Unavailable: no connection is
// lent (or the write took hold of the file: it spilled its cache, so the
// file is locked until its commit); the read waits for the write's end
// instead. Failed: the files or the committed mark are not what the write
// began from (the write is told to fence the session) or the wrap refused
// the snapshot; the reader answers its own failure code.
enum class BesideSnapshotFailure : std::uint8_t { Unavailable, Failed };

// Opens a snapshot beside a running write on the lent connection, with the
// checks of open_read_snapshot but those of the session connection, which
// the write verified when it began and uses now: the file set, the database
// file still the very file the connection has open, a new read transaction
// whose tovren_txn row is the committed mark. For the one reader the lease
// lets in beside the write; never touches the record.
std::expected<ReadSnapshot, BesideSnapshotFailure> open_snapshot_beside(
    durability::WorkspaceConnectionCell& cell, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set);
// Ends such a read: a snapshot whose read ended cleanly gives its connection
// back for the next read beside the write (on the conditions of
// keep_read_snapshot), any other is closed.
void keep_snapshot_beside(durability::WorkspaceConnectionCell& cell, ReadSnapshot snapshot);

}  // namespace tovren::database
