// The workspace read of a contact preview job: the session's workspace
// lease (waiting at most 3 s), the lock of the session's workspace
// connection, a keyed read snapshot of "workspace.db" proved to show the
// last acknowledged write, the job's reads on it, the snapshot closed, the
// lock given back, the session checked again and the lease released.
//
// Codes: a refused lease answers by its kind (no session or another epoch
// WORKSPACE_LOCKED, not had in time WORKSPACE_BUSY, closing APP_CLOSING, a
// write in doubt COMMIT_OUTCOME_UNKNOWN, failed storage
// PERSISTENCE_UNAVAILABLE) and leaves a refusal record; a poisoned
// connection lock answers PERSISTENCE_UNAVAILABLE; a snapshot that cannot be
// set up answers PERSISTENCE_UNAVAILABLE and fences the session's workspace
// connection, so that later writes of the session refuse to start. A session
// that ended or began closing meanwhile replaces any result, the body's
// own included, by WORKSPACE_LOCKED or APP_CLOSING.
//
// Invariant: the session's primary connection rests in the strict
// authorizer mode whatever happens while the snapshot is set up; a guard
// puts it back on every path that leaves the set-up early, also by an
// exception.
//
// Threads: the attempt's import host thread, inside a job that holds the
// attempt's scratch connection.
#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "app/session_controller.h"
#include "application/import/preview/preview_access.h"
#include "base/sqlite_connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::durability {
struct WorkspaceConnection;
}

namespace tovren::import_preview {

// The reads of one job on the workspace snapshot's connection.
using WorkspaceBody = std::function<PreviewResult<void>(sqlite::Connection& workspace)>;
// How a job reaches the workspace; the session's reader in production.
using WorkspaceReader = std::function<PreviewResult<void>(const WorkspaceBody& body)>;

PreviewResult<void> preview_workspace_read(const app::SessionTicket& ticket, const WorkspaceBody& body,
                                           std::chrono::milliseconds lease_wait = std::chrono::milliseconds(3'000));

// The reader over the session of the attempt's host.
WorkspaceReader session_workspace_reader(const HostContext& context);

// Sets up the snapshot on a locked workspace connection (the set-up steps
// of the read): the primary connection is put into the permissive mode to
// be verified, the snapshot connection opened and checked, and the strict
// mode restored. Any failure, an exception included, leaves the primary
// connection in the strict mode and the record fenced.
std::expected<database::ReadSnapshot, domain::ImportError> open_preview_snapshot(
    durability::WorkspaceConnection& record);

}  // namespace tovren::import_preview
