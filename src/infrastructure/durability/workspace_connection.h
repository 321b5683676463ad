// The workspace connection record: the session's read-write connection on
// "workspace.db" together with everything needed to check it before each
// use (the anchor state the session accepted, the expected schema cookie and
// identity, the change log, the keys that open the database and seal its
// anchor), the retired flag that fences it after a failure and the read
// snapshots' connection kept between reads. Also the test
// that ties a key-metadata file to an anchor state.
//
// Invariants:
// - once `retired` is set it is never cleared on the same record except by a
//   key change that set it itself and finished (every other use of the
//   connection answers R5_SESSION_FENCED while it is set);
// - the data key lives only in `data_key` (wiped when the record is dropped);
// - `denial_flag` is the one field touched outside the record's mutex: the SQL
//   authorizer sets it, its owners clear and test it with atomic operations.
//
// Threads: the record lives in a WorkspaceConnectionCell; every user holds the
// cell's lock for the whole of an operation on the connection. A holder that
// leaves by an exception poisons the cell, and a poisoned cell counts as
// fenced.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/secret.h"
#include "base/sqlite_connection.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_status.h"

namespace tovren::durability {

// One table's change log on this connection: the durable table, the name
// of the temporary table that its logging triggers fill during a write, and
// the table's columns as the log was made for them (the log's columns v0..
// follow them in this order).
struct ChangeLogTable {
  std::string table;
  std::string log_table;
  std::vector<std::string> columns;
};

// The connection of the session's read snapshots, kept open from one read to
// the next so that a read does not open, key and load the schema of a new
// connection each time (infrastructure/database/snapshot.h takes it out,
// proves it as it proves a new one, and puts it back when a read ended
// cleanly). While kept it is outside any transaction, so it holds no lock on
// the file; while a read uses it, it is out of the record, so no two reads
// ever share it.
struct KeptSnapshotConnection {
  sqlite::Connection connection;
  // The database file it was opened on.
  platform::FileIdentity file;
  // Its authorizer's denial flag and its frame (see database::AuthorizerState).
  std::shared_ptr<std::atomic<bool>> denial_flag;
  std::shared_ptr<std::atomic<bool>> frame;
};

struct WorkspaceConnection {
  // The connection's view of the durable state; the committed mark is the
  // last acknowledged write.
  AnchorState anchor_state;
  // The last value read by "PRAGMA schema_version".
  std::optional<std::int64_t> expected_schema_cookie;
  // The workspace's own folder in the anchors folder (anchor file, checkpoints).
  std::filesystem::path anchors_dir;
  // Notices held until an open hands them on to its caller.
  NoticeList pending_notices;
  // The folder that holds "workspace.db" and "workspace.keymeta".
  std::filesystem::path workspace_dir;
  // The change-log tables installed on `connection`.
  std::vector<ChangeLogTable> change_log;
  // 0x03, user_version and application_id as big-endian 64-bit values.
  std::optional<std::array<std::uint8_t, 17>> expected_identity;
  // The keyed read-write connection itself.
  sqlite::Connection connection;
  // Shared with the SQL authorizer installed on `connection`.
  std::shared_ptr<std::atomic<bool>> denial_flag = std::make_shared<std::atomic<bool>>(false);
  // The 32-byte workspace data key.
  SecretBuffer<32> data_key;
  // The first and second identifiers of the key-metadata file; with the data
  // key they form the anchor key.
  std::array<std::uint8_t, 16> workspace_id{};
  std::array<std::uint8_t, 16> cipher_salt{};
  // Fenced: every later use answers R5_SESSION_FENCED.
  bool retired = false;
  // The committed mark and schema cookie of the last verification that
  // passed: the check for foreign SQLite objects, which reads the whole
  // schema, depends on the schema alone, so its pass holds for as long as
  // both stay the same (database::verify_workspace_connection).
  struct SchemaCheckMark {
    AnchorMark committed;
    std::int64_t schema_cookie = 0;
    friend bool operator==(const SchemaCheckMark&, const SchemaCheckMark&) = default;
  };
  std::optional<SchemaCheckMark> schema_checked;
  // The read snapshots' connection between two reads, if one is kept. Closed
  // (reset) wherever the session connection is closed or replaced, and with
  // the record.
  std::optional<KeptSnapshotConnection> kept_snapshot;

  explicit WorkspaceConnection(sqlite::Connection open_connection)
      : connection(std::move(open_connection)) {}
  WorkspaceConnection(const WorkspaceConnection&) = delete;
  WorkspaceConnection& operator=(const WorkspaceConnection&) = delete;

  // The key that seals and opens this workspace's anchor; borrows data_key.
  AnchorKey anchor_key() const {
    return AnchorKey{data_key.span(), workspace_id, cipher_salt};
  }
};

// What reads beside a running write work with while the write holds the
// record (infrastructure/database/snapshot.h): the kept snapshot connection
// the write lent, the committed mark every such read must show (the state
// before the write, which the file keeps while the write's changes stay in
// its page cache) and the folder. `fenced` is raised by a read that found
// the workspace's files other than the write found them; the write then
// fences the session and does not commit.
struct BesideReads {
  AnchorMark committed;
  std::filesystem::path workspace_dir;
  std::optional<KeptSnapshotConnection> kept;
  bool fenced = false;
};

// The record behind its mutex. lock() answers nothing while the cell is
// poisoned: a guard destroyed while an exception unwinds poisons it for good.
// Beside it, under a mutex of its own, the state of reads beside a running
// write (none while no write lends its connection).
class WorkspaceConnectionCell {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (cell_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        cell_->poisoned_.store(true);
      }
    }
    WorkspaceConnection& operator*() const { return cell_->record_; }
    WorkspaceConnection* operator->() const { return &cell_->record_; }

   private:
    friend class WorkspaceConnectionCell;
    explicit Guard(WorkspaceConnectionCell& cell)
        : cell_(&cell), lock_(cell.mutex_), exceptions_(std::uncaught_exceptions()) {}
    WorkspaceConnectionCell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Builds the record in place (the record is neither copied nor moved).
  template <typename... Args>
  explicit WorkspaceConnectionCell(std::in_place_t, Args&&... args)
      : record_(std::forward<Args>(args)...) {}
  WorkspaceConnectionCell(const WorkspaceConnectionCell&) = delete;
  WorkspaceConnectionCell& operator=(const WorkspaceConnectionCell&) = delete;

  // Blocks until the mutex is free. nullopt when the cell is poisoned (the
  // caller treats the connection as fenced and does not touch it).
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }
  bool poisoned() const noexcept { return poisoned_.load(); }

  // Runs `use` on the state of reads beside a write (nullopt while no write
  // lends its connection) under its own mutex, never the record's.
  template <typename Use>
  auto with_beside_reads(Use&& use) {
    std::lock_guard lock(beside_mutex_);
    return use(beside_);
  }

 private:
  std::mutex beside_mutex_;
  std::optional<BesideReads> beside_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  WorkspaceConnection record_;
};

// Ties a key-metadata file to an anchor state. Let g be the file's generation,
// a the state's key-metadata generation and x its announced next generation:
// g != a and not (x != 0 and g == x) answers WORKSPACE_ROLLBACK_DETECTED when
// g < a, else ANCHOR_STALE; then the digest of the file's image must equal the
// state's key-metadata digest (g == a) or its next digest (g == x), else
// KEYMETA_MISMATCH. No side effects.
std::expected<void, R5Error> check_keymeta_binding(const KeyMeta& meta, const AnchorState& state);

}  // namespace tovren::durability
