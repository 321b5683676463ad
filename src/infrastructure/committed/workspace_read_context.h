// The read context of the committed readers and of the re-evaluation: a
// read snapshot that can never be stopped and that judges phones and
// matching with the built-in rule set. `begin_workspace_read` wraps a
// connection on which "PRAGMA query_only=ON; BEGIN;" has just run;
// `open_workspace_read` is the whole snapshot sequence of the session
// (verify, open, check, wrap) with that context.
//
// Contract: see infrastructure/database/snapshot.h; the snapshot belongs to
// the calling thread.
#pragma once

#include <expected>

#include "base/sqlite_connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::committed {

// Fails as wrap_read_snapshot does (a connection whose "main" is writable or
// that is outside a transaction); the caller maps the failure to its own
// family (the readers answer PERSISTENCE_UNAVAILABLE).
std::expected<database::ReadSnapshot, database::SnapshotError> begin_workspace_read(sqlite::Connection connection);

// open_read_snapshot with the never-stopped hook and the built-in rules, for
// a caller that holds the workspace lease and the record's mutex.
std::expected<database::ReadSnapshot, database::SessionSnapshotFailure> open_workspace_read(
    durability::WorkspaceConnection& record);

}  // namespace tovren::committed
