// Opening, proving and wrapping read snapshots of the workspace database,
// and keeping their connection from one read to the next. The session
// connection is switched to Open only for its own verification and back to
// Locked before the snapshot is handed out; every failure before the wrap
// fences the session.
#include "infrastructure/database/snapshot.h"

#include <utility>

#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::database {
namespace {

class NeverStopped final : public StopHook {
 public:
  bool stopped() const noexcept override { return false; }
};

// "BEGIN" or "ROLLBACK" on a snapshot connection, its frame raised for that
// statement alone (the authorizer refuses both otherwise).
bool run_frame_statement(sqlite::Connection& connection, std::atomic<bool>& frame, std::string_view sql) {
  frame.store(true);
  const bool ran = connection.exec(sql).has_value();
  frame.store(false);
  return ran;
}

// The tovren_txn row the snapshot's transaction shows must be the
// acknowledged one. The first read takes the shared lock: from here on the
// snapshot's state cannot change under it.
std::expected<void, R5Error> prove_committed_row(sqlite::Connection& connection, const TxnRow& acknowledged) {
  auto row = read_r5_txn_row(connection);
  if (!row) return std::unexpected(row.error());
  if (*row != acknowledged) return std::unexpected(R5Error::WorkspaceTampered);
  return {};
}

// Steps 5 to 8 on a new connection of the checked file `database`, its
// authorizer raising `denial_flag` and opened for its frame by `frame`.
std::expected<sqlite::Connection, R5Error> open_new_snapshot_connection(
    const std::filesystem::path& database, DataKeyView key, const TxnRow& acknowledged,
    std::shared_ptr<std::atomic<bool>> denial_flag, std::shared_ptr<const std::atomic<bool>> frame) {
  auto opened = open_keyed_connection(database, key, KeyedAccess::kReadOnly);
  if (!opened) return std::unexpected(opened.error());
  sqlite::Connection connection = std::move(*opened);
  if (!connection.exec("PRAGMA query_only=ON; BEGIN;")) return std::unexpected(R5Error::R5WriteFailed);
  if (auto proved = prove_committed_row(connection, acknowledged); !proved) return std::unexpected(proved.error());
  if (auto installed = install_snapshot_authorizer(connection, std::move(denial_flag), std::move(frame));
      !installed) {
    return std::unexpected(installed.error());
  }
  return connection;
}

// Steps 6 to 8 on the kept connection: query_only is on and its authorizer
// installed since it was opened (the authorizer refuses any change to
// either), so a new read transaction is begun and proved.
std::expected<void, R5Error> resume_kept_connection(durability::KeptSnapshotConnection& kept,
                                                    const TxnRow& acknowledged) {
  if (!kept.connection.is_open() || !kept.connection.is_autocommit() || !kept.frame) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  if (!run_frame_statement(kept.connection, *kept.frame, "BEGIN")) return std::unexpected(R5Error::R5WriteFailed);
  return prove_committed_row(kept.connection, acknowledged);
}

}  // namespace

// The kept connection's way into and out of a snapshot.
struct SnapshotKeeping {
  static void mark(ReadSnapshot& snapshot, const durability::KeptSnapshotConnection& kept) {
    snapshot.keeping_ = ReadSnapshot::Keeping{kept.file, kept.denial_flag, kept.frame};
  }

  // The connection of a snapshot whose read ended cleanly, outside its
  // transaction again; nothing (the connection is closed) otherwise.
  static std::optional<durability::KeptSnapshotConnection> kept_of(ReadSnapshot snapshot) {
    if (!snapshot.keeping_) return std::nullopt;
    ReadSnapshot::Keeping& keeping = *snapshot.keeping_;
    sqlite::Connection& connection = snapshot.connection_;
    if (!connection.is_open() || connection.is_autocommit()) return std::nullopt;
    if (!keeping.denial_flag || keeping.denial_flag->load() || !keeping.frame) return std::nullopt;
    if (!run_frame_statement(connection, *keeping.frame, "ROLLBACK") || !connection.is_autocommit()) {
      return std::nullopt;
    }
    return durability::KeptSnapshotConnection{std::move(connection), keeping.file, std::move(keeping.denial_flag),
                                              std::move(keeping.frame)};
  }

  static void keep(durability::WorkspaceConnection& record, ReadSnapshot snapshot) {
    if (record.retired) return;
    if (auto kept = kept_of(std::move(snapshot))) record.kept_snapshot = std::move(*kept);
  }
};

std::shared_ptr<const StopHook> never_stopped() {
  static const std::shared_ptr<const StopHook> hook = std::make_shared<NeverStopped>();
  return hook;
}

std::expected<ReadSnapshot, SnapshotError> wrap_read_snapshot(
    sqlite::Connection connection, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set) {
  if (!stop_hook) stop_hook = never_stopped();
  if (stop_hook->stopped()) return std::unexpected(SnapshotError{SnapshotFailure::Stopped, {}});
  auto read_only = connection.is_read_only("main");
  if (!read_only) {
    return std::unexpected(SnapshotError{SnapshotFailure::DatabaseFailure, std::move(read_only.error())});
  }
  if (!*read_only) return std::unexpected(SnapshotError{SnapshotFailure::NotReadOnly, {}});
  if (!connection.is_open() || connection.is_autocommit()) {
    return std::unexpected(SnapshotError{SnapshotFailure::NoTransaction, {}});
  }
  return ReadSnapshot(std::move(connection), std::move(stop_hook), std::move(rule_set));
}

std::expected<sqlite::Connection, R5Error> open_snapshot_connection(const std::filesystem::path& folder,
                                                                   DataKeyView key,
                                                                   const TxnRow& acknowledged) {
  const std::filesystem::path database = WorkspaceFileSet::database_in(folder);
  if (auto files = check_workspace_file_set(folder, database, false); !files) {
    return std::unexpected(files.error());
  }
  if (auto file = check_keyed_database_file(database); !file) return std::unexpected(file.error());
  return open_new_snapshot_connection(database, key, acknowledged, nullptr, nullptr);
}

std::expected<ReadSnapshot, SessionSnapshotFailure> open_read_snapshot(
    durability::WorkspaceConnection& record, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set) {
  auto fence = [&record](R5Error code) {
    // A check that could not look at the files (a folder the user may no
    // longer use) says nothing of the session.
    const bool denied = check_denied_access(record, code);
    if (!denied) record.retired = true;
    // Leave the session connection as strict as it rests, even on this path.
    (void)set_workspace_authorizer(record, AuthorizerMode::Locked);
    return std::unexpected(SessionSnapshotFailure{code, std::nullopt, denied});
  };

  if (auto open_mode = set_workspace_authorizer(record, AuthorizerMode::Open); !open_mode) {
    return fence(open_mode.error());
  }
  if (auto verified = verify_workspace_connection(record); !verified) return fence(verified.error());

  TxnRow acknowledged;
  acknowledged.seq = record.anchor_state.committed.seq;
  acknowledged.nonce = record.anchor_state.committed.nonce;
  if (record.data_key.size() != 32) return fence(R5Error::R5WriteFailed);

  // The kept connection is taken out first: whatever happens below, no
  // other read can reach it while this one runs.
  std::optional<durability::KeptSnapshotConnection> kept = std::exchange(record.kept_snapshot, std::nullopt);
  const std::filesystem::path database = WorkspaceFileSet::database_in(record.workspace_dir);
  if (auto files = check_workspace_file_set(record.workspace_dir, database, false); !files) {
    return fence(files.error());
  }
  auto file = check_keyed_database_file(database);
  if (!file) return fence(file.error());
  // A kept connection on another file than the one the name now denotes is
  // closed: a new one is opened on the file.
  if (kept && kept->file != *file) kept.reset();
  if (kept) {
    if (auto resumed = resume_kept_connection(*kept, acknowledged); !resumed) return fence(resumed.error());
  } else {
    auto denial_flag = std::make_shared<std::atomic<bool>>(false);
    auto frame = std::make_shared<std::atomic<bool>>(false);
    auto connection = open_new_snapshot_connection(database, DataKeyView(record.data_key.data(), 32), acknowledged,
                                                   denial_flag, frame);
    if (!connection) return fence(connection.error());
    kept.emplace(durability::KeptSnapshotConnection{std::move(*connection), *file, std::move(denial_flag),
                                                    std::move(frame)});
  }

  if (auto locked = set_workspace_authorizer(record, AuthorizerMode::Locked); !locked) {
    record.retired = true;
    return std::unexpected(SessionSnapshotFailure{locked.error(), std::nullopt});
  }

  auto snapshot = wrap_read_snapshot(std::move(kept->connection), std::move(stop_hook), std::move(rule_set));
  if (!snapshot) {
    return std::unexpected(SessionSnapshotFailure{R5Error::R5WriteFailed, std::move(snapshot.error())});
  }
  SnapshotKeeping::mark(*snapshot, *kept);
  return std::move(*snapshot);
}

void keep_read_snapshot(durability::WorkspaceConnection& record, ReadSnapshot snapshot) {
  SnapshotKeeping::keep(record, std::move(snapshot));
}

void close_kept_snapshot(durability::WorkspaceConnection& record) { record.kept_snapshot.reset(); }

namespace {

// A new snapshot connection for the record, outside any transaction, as a
// clean read would have kept it; nothing when one cannot be opened (the
// reads that would have used it wait instead, and the next read of the
// session makes every check of a new connection again).
std::optional<durability::KeptSnapshotConnection> new_kept_connection(durability::WorkspaceConnection& record) {
  if (record.data_key.size() != 32) return std::nullopt;
  const std::filesystem::path database = WorkspaceFileSet::database_in(record.workspace_dir);
  if (!check_workspace_file_set(record.workspace_dir, database, false)) return std::nullopt;
  auto file = check_keyed_database_file(database);
  if (!file) return std::nullopt;
  TxnRow committed;
  committed.seq = record.anchor_state.committed.seq;
  committed.nonce = record.anchor_state.committed.nonce;
  auto denial_flag = std::make_shared<std::atomic<bool>>(false);
  auto frame = std::make_shared<std::atomic<bool>>(false);
  auto connection = open_new_snapshot_connection(database, DataKeyView(record.data_key.data(), 32), committed,
                                                 denial_flag, frame);
  if (!connection || !run_frame_statement(*connection, *frame, "ROLLBACK") || !connection->is_autocommit()) {
    return std::nullopt;
  }
  return durability::KeptSnapshotConnection{std::move(*connection), *file, std::move(denial_flag), std::move(frame)};
}

}  // namespace

bool lend_kept_snapshot(durability::WorkspaceConnection& record, durability::WorkspaceConnectionCell& cell) {
  if (record.retired) return false;
  // A long read that took the kept connection with it (a detached snapshot)
  // leaves none: the write opens one for the reads beside it.
  if (!record.kept_snapshot) record.kept_snapshot = new_kept_connection(record);
  if (!record.kept_snapshot) return false;
  return cell.with_beside_reads([&record](std::optional<durability::BesideReads>& beside) {
    beside = durability::BesideReads{record.anchor_state.committed, record.workspace_dir,
                                     std::exchange(record.kept_snapshot, std::nullopt), false};
    return true;
  });
}

bool take_back_kept_snapshot(durability::WorkspaceConnection& record, durability::WorkspaceConnectionCell& cell) {
  return cell.with_beside_reads([&record](std::optional<durability::BesideReads>& beside) {
    if (!beside) return true;
    const bool sound = !beside->fenced;
    if (sound && beside->kept && !record.kept_snapshot) record.kept_snapshot = std::move(beside->kept);
    beside.reset();
    return sound;
  });
}

std::expected<ReadSnapshot, BesideSnapshotFailure> open_snapshot_beside(
    durability::WorkspaceConnectionCell& cell, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set) {
  using Answer = std::expected<ReadSnapshot, BesideSnapshotFailure>;
  return cell.with_beside_reads([&](std::optional<durability::BesideReads>& beside) -> Answer {
    if (!beside || beside->fenced || !beside->kept) return std::unexpected(BesideSnapshotFailure::Unavailable);
    // Out of the state while this read runs; back only after a clean read.
    std::optional<durability::KeptSnapshotConnection> kept = std::exchange(beside->kept, std::nullopt);
    const auto fence = [&beside]() -> Answer {
      beside->fenced = true;
      return std::unexpected(BesideSnapshotFailure::Failed);
    };
    const std::filesystem::path database = WorkspaceFileSet::database_in(beside->workspace_dir);
    if (!check_workspace_file_set(beside->workspace_dir, database, false)) return fence();
    auto file = check_keyed_database_file(database);
    if (!file || *file != kept->file) return fence();
    sqlite::Connection& connection = kept->connection;
    if (!connection.is_open() || !connection.is_autocommit() || !kept->frame) return fence();
    if (!run_frame_statement(connection, *kept->frame, "BEGIN")) return fence();
    // The first read takes the file's shared lock. A write that had to spill
    // its cache holds the file until its commit: this read then waits for the
    // write's end like any other.
    bool busy = false;
    {
      auto probe = connection.prepare("SELECT seq FROM main.tovren_txn");
      if (!probe) return fence();
      auto stepped = probe->step();
      if (!stepped && !stepped.error().busy_or_locked()) return fence();
      busy = !stepped;
    }
    if (busy) {
      if (run_frame_statement(connection, *kept->frame, "ROLLBACK") && connection.is_autocommit()) {
        beside->kept = std::move(kept);
      }
      return std::unexpected(BesideSnapshotFailure::Unavailable);
    }
    TxnRow committed;
    committed.seq = beside->committed.seq;
    committed.nonce = beside->committed.nonce;
    if (!prove_committed_row(connection, committed)) return fence();
    auto snapshot = wrap_read_snapshot(std::move(kept->connection), std::move(stop_hook), std::move(rule_set));
    if (!snapshot) return std::unexpected(BesideSnapshotFailure::Failed);
    SnapshotKeeping::mark(*snapshot, *kept);
    return std::move(*snapshot);
  });
}

void keep_snapshot_beside(durability::WorkspaceConnectionCell& cell, ReadSnapshot snapshot) {
  std::optional<durability::KeptSnapshotConnection> kept = SnapshotKeeping::kept_of(std::move(snapshot));
  if (!kept) return;
  cell.with_beside_reads([&kept](std::optional<durability::BesideReads>& beside) {
    if (beside && !beside->fenced && !beside->kept) beside->kept = std::move(kept);
  });
}

}  // namespace tovren::database
