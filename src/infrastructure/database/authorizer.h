// The SQL authorizer of workspace connections: statement by statement, what
// the program may do at each moment. Nothing but reading while the session
// connection rests and on every read snapshot; ordinary row changes of "main"
// while a write body runs; schema work only while the schema is built; and in
// no mode but Open: loading extensions, file access through SQL, exporting
// the database, attaching files, opening or ending transactions (but for a
// read snapshot's own frame, between its reads), touching the bookkeeping
// tables (tovren_compat, tovren_txn, "__r5_*"), or changing a pragma that
// alters the connection's behaviour.
//
// The callback answers allow or deny, never ignore. Every denial raises the
// connection's denial flag (an atomic shared with the write transaction), so
// a body that tried to open, end or nest a transaction, or did anything else
// its mode forbids, is detected after it returns even when it dropped the
// error. The flag is raised with an atomic exchange; its owner clears it.
//
// Threads: the callback runs on the thread that prepares a statement, which
// is the connection's single user.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_authorizer.h"
#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {
struct WorkspaceConnection;
}

namespace tovren::database {

using durability::R5Error;

enum class AuthorizerMode : std::uint8_t {
  Locked = 0,      // reads, read-only pragmas and harmless functions only
  Open = 1,        // everything is allowed (verification, the write's own bookkeeping)
  WriteBody = 2,   // row changes of ordinary tables of "main"
  SchemaWork = 3,  // additionally schema changes of objects that are not protected
};

// What one installed callback judges by.
struct AuthorizerState {
  AuthorizerMode mode = AuthorizerMode::Locked;
  // The connection's temporary change-log tables (empty on a read snapshot).
  std::vector<std::string> change_log_tables;
  // Raised on every denial; never null once installed.
  std::shared_ptr<std::atomic<bool>> denial_flag;
  // A read snapshot's own frame: while raised (by the frame alone, between
  // the read's statements, never while they run) "BEGIN" and "ROLLBACK" are
  // allowed in mode Locked, so that a kept snapshot connection opens and
  // ends its read transactions. Null: never.
  std::shared_ptr<const std::atomic<bool>> snapshot_frame;
};

// True for "tovren_compat", "tovren_txn" (ASCII, any case) and names of at
// least five characters beginning "__r5_" (any case).
bool is_protected_name(std::string_view name);

// The rules, without side effects on anything but `state.denial_flag`.
sqlite::AuthorizerAnswer workspace_authorizer(const AuthorizerState& state,
                                              const sqlite::AuthorizerRequest& request);

// Installs the callback on `connection` with `state`, replacing and releasing
// the previous one; the statement cache is emptied first so that every
// statement is prepared again under the new rules. R5_WRITE_FAILED for a
// closed connection (nothing is installed).
std::expected<void, R5Error> install_workspace_authorizer(sqlite::Connection& connection,
                                                          AuthorizerState state);

// Mode Locked with no change-log tables: the authorizer of a read snapshot
// for its whole life. `denial_flag` is raised on every denial and
// `snapshot_frame` lets the snapshot's frame begin and end its transactions
// (see AuthorizerState); either may be null (a flag of its own, never).
std::expected<void, R5Error> install_snapshot_authorizer(
    sqlite::Connection& connection, std::shared_ptr<std::atomic<bool>> denial_flag = nullptr,
    std::shared_ptr<const std::atomic<bool>> snapshot_frame = nullptr);

// Switches the session connection's authorizer to `mode`, with the change-log
// table names recorded on the record and a shared reference to its denial
// flag. R5_WRITE_FAILED when the connection has been closed.
std::expected<void, R5Error> set_workspace_authorizer(durability::WorkspaceConnection& record,
                                                      AuthorizerMode mode);

}  // namespace tovren::database
