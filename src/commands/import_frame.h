// The frame every command of an import attempt runs in: the session's
// services are fetched first (a missing one answers the gateway's
// WORKSPACE_LOCKED body), the arguments are decoded (a missing or mistyped
// one answers the shell's own text), the session epoch is noted, the work
// runs inline in the command body or as one task of the blocking pool after
// the session lease, the session is checked again whatever the work
// answered, and the result goes out as the reply object or the ImportError
// body.
//
// Invariants:
// - a command never answers with data read from a session that ended,
//   locked, switched epoch or began closing while it ran: the post-check
//   replaces any result by WORKSPACE_LOCKED or APP_CLOSING;
// - blocking work runs only after the lease found the noted epoch current,
//   the controller alive and check_workspace_lease valid;
// - every request is answered exactly once; a blocking task that throws or
//   is dropped unrun answers HOST_UNAVAILABLE.
//
// Threads: bodies run on runtime workers; blocking work on the blocking pool.
// The frame holds no lock across the work.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_request.h"
#include "base/json.h"
#include "domain/outcome_codes.h"

namespace tovren::app {
class Application;
class SessionController;
}  // namespace tovren::app

namespace tovren::import_host {
class ImportHost;
}

namespace tovren::commands {

// The admission kind of an import operation that must not enter a closing
// gate (the import start, the clean-up retry, the outcome resolution).
inline constexpr std::uint8_t kImportOperationAdmission = 8;

using ImportReply = std::expected<json::Json, domain::ImportError>;

// What the frame fetched for one command: the application, the session's
// controller (weak) with the epoch noted at the start, and the import host
// of that session (null for commands that do not need it).
struct ImportSession {
  std::shared_ptr<app::Application> app;
  std::weak_ptr<app::SessionController> controller;
  std::uint64_t epoch = 0;
  std::shared_ptr<import_host::ImportHost> host;
};

// Step 1 and 3: the controller's entry and, with `need_host`, the import
// host. Answers the request with the gateway's body and returns nothing when
// either is missing.
std::optional<ImportSession> open_import_session(app::CommandRequest& request, bool need_host = true);

// Answers the gateway's WORKSPACE_LOCKED body (a command that found no
// session to run in).
void answer_workspace_locked(app::CommandRequest& request);

// The shell's argument text for `key`: for a key the arguments lack, its
// detail reads "command <name> missing required key <key>"; for a value of
// another kind, the shell's general detail.
void reject_import_argument(app::CommandRequest& request, std::string_view key);

// Step 2: a required text argument; nothing (after answering the shell's
// argument text) when it is missing or not a string.
std::optional<std::string> required_text(app::CommandRequest& request, std::string_view key);
// An optional text argument (a cursor handle): a missing key and null both
// give an empty optional; any other type answers the shell's text and gives
// nothing.
std::optional<std::optional<std::string>> optional_text(app::CommandRequest& request, std::string_view key);

// The session test of the lease and of the post-check: the epoch registered
// now must be the noted one, the controller alive and check_workspace_lease
// valid for the noted epoch. WORKSPACE_LOCKED or APP_CLOSING otherwise.
std::expected<void, domain::ImportError> check_import_session(const ImportSession& session);

using ImportWork = std::move_only_function<ImportReply(const ImportSession&)>;

// Inline style: runs `work` now, then the post-check and the reply.
void run_import_inline(app::CommandRequest request, const ImportSession& session, ImportWork work);

// Blocking style: the lease, `work`, the post-check and the reply on a task
// of the blocking pool. Returns at once.
void run_import_blocking(app::CommandRequest request, ImportSession session, ImportWork work);

// The post-check and the reply of an already computed result.
void answer_import(app::CommandRequest& request, const ImportSession& session, ImportReply reply);

// The ImportError body of a bare code with its user message.
domain::ImportError import_code(std::string_view code);

}  // namespace tovren::commands
