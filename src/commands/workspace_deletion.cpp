// The workspace deletion commands: the order of their checks (each refusal
// decided by the first step that fails, so a wrong phrase never costs a
// password attempt), the session close before the removal, and the preview's
// one snapshot read.
//
// Lock order: the security backend's lock (held by the frame), the
// controller's mutex briefly, the exclusive workspace hold, then the
// workspace lease (preview only); released in reverse.
#include "commands/workspace_deletion.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/leased_read.h"
#include "app/session_close.h"
#include "app/update_service.h"
#include "base/sqlite_query.h"
#include "commands/security_frame.h"
#include "commands/security_paths.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "application/workspace/maintenance/workspace_deletion.h"
#include "platform/file_status.h"

namespace tovren::commands {
namespace {

using app::SecurityCommandError;
using app::SessionState;
using domain::SecurityErrorKind;

inline constexpr std::string_view kPreviewCountSql =
    "SELECT (SELECT count(*) FROM business_transaction),(SELECT count(*) FROM contact_effective),"
    "(SELECT count(*) FROM committed_import)";
inline constexpr std::string_view kPreviewFailure = "INTERNAL";

SecurityCommandError fail(SecurityErrorKind kind) { return security_error(kind); }

// Open and unlocked, else LOCKED.
std::expected<void, SecurityCommandError> require_unlocked(const app::SecurityBackend& backend) {
  if (backend.controller()->state() != SessionState::Open || !backend.unlocked) {
    return std::unexpected(fail(SecurityErrorKind::Locked));
  }
  return {};
}

// The lifecycle lock of the workspace folder, held for the removal; held
// elsewhere BUSY, a lock that cannot be made its failure.
std::expected<std::optional<LifecycleLock>, SecurityCommandError> take_deletion_lock(
    const app::SecurityBackend& backend) {
  auto lock = verify_workspace_dir_chain(backend.database_path());
  if (!lock) return std::unexpected(workspace_security_error(lock.error()));
  return std::move(*lock);
}

// A session code carried as text by the leased read: 4 and 5 are INTERNAL,
// the other session codes BUSY, every other failure INTERNAL.
SecurityCommandError leased_read_failure(std::string_view code) {
  if (code == "WORKSPACE_LOCKED" || code == "SESSION_STALE_EPOCH" || code == "SESSION_BUSY" ||
      code == "SESSION_CLOSING") {
    return fail(SecurityErrorKind::Busy);
  }
  return fail(SecurityErrorKind::Internal);
}

// The removal; once the workspace is gone (with or without leftovers) no
// handle chosen before may name a package any more.
std::expected<void, SecurityCommandError> remove_workspace(app::SecurityBackend& backend) {
  auto removed = keys::maintenance::delete_workspace_files(backend.database_path(), backend);
  if (removed || removed.error().kind == SecurityErrorKind::DeleteIncomplete) backend.chosen_backups.clear();
  return removed;
}

SecureResult preview_body(SecureCall& call) {
  app::SecurityBackend& backend = call.backend;
  if (auto unlocked = require_unlocked(backend); !unlocked) return std::unexpected(unlocked.error());
  if (!call.app) return std::unexpected(fail(SecurityErrorKind::Internal));
  auto exclusive = app::acquire_exclusive_workspace(*call.app);
  if (!exclusive) return std::unexpected(fail(SecurityErrorKind::Busy));
  auto ticket = backend.controller()->capture();
  if (!ticket) return std::unexpected(session_security_error(ticket.error()));

  struct Counts {
    std::int64_t transactions = 0, contacts = 0, imports = 0;
  };
  auto counts = app::read_with_snapshot<Counts>(
      *ticket, kPreviewFailure, [](database::ReadSnapshot& snapshot) -> std::expected<Counts, std::string> {
        auto rows = sqlite::query_rows(snapshot.connection(), kPreviewCountSql);
        if (!rows || rows->size() != 1 || (*rows)[0].size() != 3) return std::unexpected(std::string(kPreviewFailure));
        const auto& row = (*rows)[0];
        Counts c;
        const auto* t = std::get_if<std::int64_t>(&row[0]);
        const auto* k = std::get_if<std::int64_t>(&row[1]);
        const auto* i = std::get_if<std::int64_t>(&row[2]);
        if (t == nullptr || k == nullptr || i == nullptr || *t < 0 || *k < 0 || *i < 0) {
          return std::unexpected(std::string(kPreviewFailure));
        }
        c.transactions = *t;
        c.contacts = *k;
        c.imports = *i;
        return c;
      });
  if (!counts) return std::unexpected(leased_read_failure(counts.error()));
  json::Json reply = json::Json::object();
  reply["transactions"] = static_cast<std::uint64_t>(counts->transactions);
  reply["contacts"] = static_cast<std::uint64_t>(counts->contacts);
  reply["imports"] = static_cast<std::uint64_t>(counts->imports);
  return reply;  // the exclusive hold goes with `exclusive`
}

SecureResult delete_body(SecureCall& call, SecretText& password, const std::string& phrase) {
  app::SecurityBackend& backend = call.backend;
  if (auto unlocked = require_unlocked(backend); !unlocked) return std::unexpected(unlocked.error());
  if (auto matches = keys::maintenance::delete_phrase_matches(phrase); !matches) {
    return std::unexpected(matches.error());
  }
  if (!call.app) return std::unexpected(fail(SecurityErrorKind::Internal));
  auto exclusive = app::acquire_exclusive_workspace(*call.app);
  if (!exclusive) return std::unexpected(fail(SecurityErrorKind::Busy));
  auto checked = keys::check_password(backend, keys::WorkspaceSecret::password(password.span()));
  password.clear();
  if (!checked) return std::unexpected(checked.error());

  auto lifecycle = take_deletion_lock(backend);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  if (auto closed = app::close_session_for_delete(*call.app, *backend.controller()); !closed) {
    return std::unexpected(session_security_error(closed.error()));
  }
  backend.release_retained_secrets();
  backend.unlocked = false;
  auto removed = remove_workspace(backend);
  if (!removed) return std::unexpected(removed.error());
  return json::Json(nullptr);  // the lifecycle lock, then the exclusive hold, go here
}

SecureResult forgotten_body(SecureCall& call, const std::string& phrase) {
  app::SecurityBackend& backend = call.backend;
  if (backend.controller()->state() != SessionState::Uninitialized || backend.unlocked) {
    return std::unexpected(fail(SecurityErrorKind::WrongState));
  }
  if (!platform::status_no_follow(backend.database_path())) return std::unexpected(fail(SecurityErrorKind::WrongState));
  if (auto matches = keys::maintenance::delete_phrase_matches(phrase); !matches) {
    return std::unexpected(matches.error());
  }
  if (call.app && call.app->update_service() && call.app->update_service()->is_busy()) {
    return std::unexpected(fail(SecurityErrorKind::Busy));
  }
  auto lifecycle = take_deletion_lock(backend);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  auto removed = remove_workspace(backend);
  if (!removed) return std::unexpected(removed.error());
  return json::Json(nullptr);
}

// The text argument `key`, or nullopt.
std::optional<std::string> text_argument(const app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

void workspace_delete_preview(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return preview_body(call); });
}

void workspace_delete(app::CommandRequest request) {
  std::optional<SecretText> password = take_secret_argument(request, "password");
  if (!password) return reject_argument(request, "password");
  std::optional<std::string> phrase = text_argument(request, "phrase");
  if (!phrase) return reject_argument(request, "phrase");
  run_secure_command(std::move(request), [password = std::move(*password),
                                          phrase = std::move(*phrase)](SecureCall& call) mutable {
    return delete_body(call, password, phrase);
  });
}

void workspace_delete_forgotten(app::CommandRequest request) {
  std::optional<std::string> phrase = text_argument(request, "phrase");
  if (!phrase) return reject_argument(request, "phrase");
  run_secure_command(std::move(request),
                     [phrase = std::move(*phrase)](SecureCall& call) { return forgotten_body(call, phrase); });
}

}  // namespace tovren::commands
