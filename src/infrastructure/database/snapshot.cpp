// Opening, proving and wrapping read snapshots of the workspace database.
// The session connection is switched to Open only for its own verification
// and back to Locked before the snapshot is handed out; every failure before
// the wrap fences the session.
#include "infrastructure/database/snapshot.h"

#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::database {
namespace {

class NeverStopped final : public StopHook {
 public:
  bool stopped() const noexcept override { return false; }
};

}  // namespace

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
  auto opened = open_keyed_database_file(database, key, KeyedAccess::kReadOnly);
  if (!opened) return std::unexpected(opened.error());
  sqlite::Connection connection = std::move(*opened);
  if (!connection.exec("PRAGMA query_only=ON; BEGIN;")) return std::unexpected(R5Error::R5WriteFailed);
  // The first read takes the shared lock: from here on the snapshot's state
  // cannot change under it.
  auto row = read_r5_txn_row(connection);
  if (!row) return std::unexpected(row.error());
  if (*row != acknowledged) return std::unexpected(R5Error::WorkspaceTampered);
  if (auto installed = install_snapshot_authorizer(connection); !installed) {
    return std::unexpected(installed.error());
  }
  return connection;
}

std::expected<ReadSnapshot, SessionSnapshotFailure> open_read_snapshot(
    durability::WorkspaceConnection& record, std::shared_ptr<const StopHook> stop_hook,
    std::shared_ptr<const domain::RuleSet> rule_set) {
  auto fence = [&record](R5Error code) {
    record.retired = true;
    // Leave the session connection as strict as it rests, even on this path.
    (void)set_workspace_authorizer(record, AuthorizerMode::Locked);
    return std::unexpected(SessionSnapshotFailure{code, std::nullopt});
  };

  if (auto open_mode = set_workspace_authorizer(record, AuthorizerMode::Open); !open_mode) {
    return fence(open_mode.error());
  }
  if (auto verified = verify_workspace_connection(record); !verified) return fence(verified.error());

  TxnRow acknowledged;
  acknowledged.seq = record.anchor_state.committed.seq;
  acknowledged.nonce = record.anchor_state.committed.nonce;
  if (record.data_key.size() != 32) return fence(R5Error::R5WriteFailed);
  auto connection = open_snapshot_connection(
      record.workspace_dir, DataKeyView(record.data_key.data(), 32), acknowledged);
  if (!connection) return fence(connection.error());

  if (auto locked = set_workspace_authorizer(record, AuthorizerMode::Locked); !locked) {
    record.retired = true;
    return std::unexpected(SessionSnapshotFailure{locked.error(), std::nullopt});
  }

  auto snapshot = wrap_read_snapshot(std::move(*connection), std::move(stop_hook), std::move(rule_set));
  if (!snapshot) {
    return std::unexpected(SessionSnapshotFailure{R5Error::R5WriteFailed, std::move(snapshot.error())});
  }
  return std::move(*snapshot);
}

}  // namespace tovren::database
