// The nine security commands: argument intake, the checks that come before
// the backend's work, the call, and the reply. Each runs inside the secure
// command frame (one secure command at a time, secrets wiped on every path).
#include "commands/security.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>

#include "app/application.h"
#include "app/session_close.h"
#include "app/session_services.h"
#include "commands/program_services.h"
#include "commands/security_frame.h"
#include "commands/security_kit_file.h"
#include "commands/security_paths.h"
#include "domain/rule_set.h"
#include "infrastructure/durability/file_name_timestamp.h"
#include "application/workspace/lifecycle/recovery_kit_state.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "application/workspace/maintenance/password_change.h"
#include "infrastructure/keys/recovery_key.h"
#include "platform/file_system.h"

namespace tovren::commands {
namespace {

using app::SecurityCommandError;
using app::SessionState;
using domain::SecurityErrorKind;

// Holds the bodies of the security commands and the entry points that start them. An entry point
// reads its arguments from the request, refuses one that is missing, and moves the rest into
// run_secure_command, which calls the body with a SecureCall giving access to the application and
// the backend. The bodies work on shared backend state: the controller's session state, the marks
// unlocked, deleted and recovery_kit_confirmed, the pending kit and the failure back-off. Creating
// and unlocking end alike: folders secured, lifecycle lock taken, the keys call made, the lock
// released, then the session services installed, which sets unlocked. lock_body closes the session
// and clears that mark again.
std::span<const std::uint8_t> bytes_of(const SecretText& secret) { return secret.span(); }

SecurityCommandError busy() { return security_error(SecurityErrorKind::Busy); }

// Status and creation both check the path through these ports, so they judge it by the same
// app-data root and the same sweep.
PathCheckPorts path_ports(const app::Application& application) {
  PathCheckPorts ports;
  ports.app_data_root = application.location().app_data_root;
  ports.sweep = [](const std::filesystem::path& database_path, const std::filesystem::path& app_data) {
    return keys::maintenance::sweep_appdata(database_path, app_data);
  };
  return ports;
}

// The refusals that come before any secret is examined: BUSY unless no
// session is open, THROTTLED while the back-off runs. Neither touches the
// disk.
std::expected<void, SecurityCommandError> check_unlock_preconditions(app::SecurityBackend& backend) {
  // The test is for one state and not for an open session: anything else the controller reports
  // answers BUSY too.
  if (backend.controller()->state() != SessionState::Uninitialized) return std::unexpected(busy());
  if (auto allowed = keys::throttle_check(backend.failure_backoff); !allowed) {
    // The remaining wait goes out with the refusal, which a plain security_error kind would not
    // carry.
    return std::unexpected(SecurityCommandError{SecurityErrorKind::Throttled, allowed.error().retry_after_ms});
  }
  return {};
}

// The cross-process lifecycle lock for an operation that changes who may open
// the workspace. Held elsewhere BUSY; a lock that cannot be made its failure.
std::expected<std::optional<LifecycleLock>, SecurityCommandError> take_lifecycle_lock(
    const app::SecurityBackend& backend) {
  // Success may still be an empty optional, meaning there is no lock to hold; that is why callers
  // test has_value before they release it.
  auto lock = verify_workspace_dir_chain(backend.database_path());
  if (!lock) return std::unexpected(workspace_security_error(lock.error()));
  return std::move(*lock);
}

// After a successful unlock or creation: the session services, then the
// unlocked mark. A failure leaves the session open but not unlocked.
std::expected<void, SecurityCommandError> install_services(SecureCall& call) {
  auto installed = app::install_session_services(call.app, *call.backend.controller(), true, program_session_build_environment());
  if (!installed) {
    // With this mark false, status_body answers "locked" for a session that is open but has no
    // services, as long as the workspace files are there.
    call.backend.unlocked = false;
    return std::unexpected(session_security_error(installed.error()));
  }
  call.backend.unlocked = true;
  return {};
}

// Passes just the label and the creation time to the view; the recovery key is not among them.
// create_body calls this right after a creation, when a kit is expected, so a missing one is an
// internal error and not BUSY as in save_kit_body.
SecureResult pending_kit_view(const app::SecurityBackend& backend) {
  if (!backend.pending_kit) return std::unexpected(security_error(SecurityErrorKind::Internal));
  return recovery_kit_view_json(backend.pending_kit->workspace_label(), backend.pending_kit->created_at());
}

SecureResult status_body(SecureCall& call) {
  app::SecurityBackend& backend = call.backend;
  // A deleted workspace is answered before any path is looked at, so files left on disk cannot
  // turn the answer into "locked". create_body clears the mark.
  if (backend.deleted) return security_state_json("uninitialized", false);
  const std::filesystem::path& database_path = backend.database_path();
  // These folder checks run only while there is no session; otherwise status goes straight to the
  // probe.
  if (backend.controller()->state() == SessionState::Uninitialized) {
    // The folders may have changed since start-up: one that cannot serve is
    // named, as it is at start-up, before anything is made or read there,
    // and what the state is read from is the user's own again.
    if (auto secured = secure_workspace_state(database_path); !secured) return std::unexpected(secured.error());
    if (auto checked = check_workspace_path(database_path, path_ports(*call.app)); !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto present = probe_workspace_files(database_path);
  if (!present) return std::unexpected(present.error());
  // Both halves are needed: the session can be open after install_services has failed, and the
  // mark alone says nothing about the controller's present state.
  const bool unlocked = backend.controller()->state() == SessionState::Open && backend.unlocked;
  if (*present) return security_state_json(unlocked ? "unlocked" : "locked", backend.recovery_kit_confirmed);
  // Files missing under an unlocked session still answer "unlocked", but with the kit reported as
  // unconfirmed; without such a session the answer is "uninitialized".
  return security_state_json(unlocked ? "unlocked" : "uninitialized", false);
}

// The session state, existing files, the path and the password policy are settled before a
// recovery key is generated, and the key exists before the lifecycle lock is taken. A refusal
// among these steps therefore never has a lock to give back. The reply is the view of the new
// recovery kit.
SecureResult create_body(SecureCall& call, const SecretText& password) {
  app::SecurityBackend& backend = call.backend;
  const std::filesystem::path& database_path = backend.database_path();
  if (backend.controller()->state() != SessionState::Uninitialized) return std::unexpected(busy());
  if (auto secured = secure_workspace_state(database_path); !secured) return std::unexpected(secured.error());
  auto present = probe_workspace_files(database_path);
  if (!present) return std::unexpected(present.error());
  // Workspace files that already exist answer BUSY, so a creation is not attempted over them.
  if (*present) return std::unexpected(busy());
  if (auto checked = check_workspace_path(database_path, path_ports(*call.app)); !checked) {
    return std::unexpected(checked.error());
  }
  // A folder too deep for the paths a workspace makes below it is refused
  // before anything is made there.
  if (auto fits = check_workspace_path_fits(database_path); !fits) return std::unexpected(fits.error());
  if (auto policy = check_new_password(password.text()); !policy) return std::unexpected(policy.error());
  std::optional<std::string> created_at = durability::file_name_timestamp();
  if (!created_at) return std::unexpected(security_error(SecurityErrorKind::Internal));
  auto recovery_key = keys::generate_recovery_key();
  if (!recovery_key) return std::unexpected(security_error(SecurityErrorKind::Internal));
  if (auto secured = secure_program_folders(database_path); !secured) return std::unexpected(secured.error());

  auto lifecycle = take_lifecycle_lock(backend);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  auto created = keys::create_workspace_session(backend, bytes_of(password), *recovery_key, std::move(*created_at),
                                                domain::built_in_rule_set());
  // The lock is given back before the result is looked at, so success and failure both release it,
  // and it is not held while the services are installed. The two unlock bodies keep the same
  // order.
  if (lifecycle->has_value()) (*lifecycle)->release();
  if (!created) return std::unexpected(created.error());
  // The marks change only after a successful creation: a failed attempt after a deletion leaves
  // deleted set, and status_body goes on answering "uninitialized". The new workspace has a new
  // kit, so an earlier confirmation must not carry over.
  backend.deleted = false;
  backend.recovery_kit_confirmed = false;
  // The view is built here but returned only once the services are in place; if installing them
  // fails, that error is the answer, although the workspace exists by then.
  SecureResult view = pending_kit_view(backend);
  if (auto installed = install_services(call); !installed) return std::unexpected(installed.error());
  return view;
}

// The callbacks of the check and the migrations call this while they work, so an exception let
// through would unwind into them and could end an unlock over a mere display event. A null shell
// means nobody is listening.
void emit_unlock_progress(const std::shared_ptr<app::ShellPort>& shell, const json::Json& payload) {
  if (!shell) return;
  try {
    shell->emit_event(kUnlockProgressEvent, payload);
  } catch (...) {
    // A progress event that cannot be delivered is dropped.
  }
}

// The unlock's environment: the progress of its check of the workspace and
// of the migrations it runs reaches the page as events; the shell may
// stretch the check (the headless test host, for the browser tests).
keys::LifecycleEnvironment unlock_environment(const SecureCall& call) {
  // Building the environment also sends the first progress event, so it is not a plain getter.
  // Both callers build it once, in the argument list of the keys call, when the preconditions, the
  // folders and the lock have already passed.
  keys::LifecycleEnvironment env;
  // Each callback keeps its own shared pointer, so the shell stays alive for as long as the
  // returned environment can call it.
  std::shared_ptr<app::ShellPort> shell = call.app->shell();
  env.open_options.progress = [shell](const r5::MigrationProgress& progress) {
    emit_unlock_progress(shell, unlock_progress_json(progress));
  };
  env.check_options.progress = [shell](const r5::IntegrityProgress& progress) {
    emit_unlock_progress(shell, unlock_check_progress_json(progress));
  };
  if (shell) env.check_options.stretch = shell->unlock_check_stretch();
  // The unlock has begun: the page shows it from now on, before the key
  // derivation that proves the secret.
  emit_unlock_progress(shell, unlock_start_progress_json());
  return env;
}

// Answers JSON null on success, as there is nothing to show. The preconditions come before the
// folders and the lock, so a throttled attempt does no file work.
SecureResult unlock_body(SecureCall& call, const SecretText& password) {
  app::SecurityBackend& backend = call.backend;
  if (auto ready = check_unlock_preconditions(backend); !ready) return std::unexpected(ready.error());
  if (auto secured = secure_program_folders(backend.database_path()); !secured) {
    return std::unexpected(secured.error());
  }
  auto lifecycle = take_lifecycle_lock(backend);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  auto unlocked = keys::unlock_with_password(backend, bytes_of(password), unlock_environment(call));
  if (lifecycle->has_value()) (*lifecycle)->release();
  if (!unlocked) return std::unexpected(unlocked.error());
  if (auto installed = install_services(call); !installed) return std::unexpected(installed.error());
  return json::Json(nullptr);
}

SecureResult unlock_with_recovery_key_body(SecureCall& call, const SecretText& typed_key,
                                           const SecretText& new_password) {
  app::SecurityBackend& backend = call.backend;
  if (auto ready = check_unlock_preconditions(backend); !ready) return std::unexpected(ready.error());
  // The key is parsed only after the preconditions, so while the back-off runs the answer is
  // THROTTLED whatever was typed.
  std::optional<keys::RecoveryKey> recovery_key = keys::parse_recovery_key(typed_key.text());
  if (!recovery_key) {
    // Text that does not parse as a recovery key goes through the back-off like a failed attempt,
    // and the kind that call returns is the answer. Folders and lock have not been touched at this
    // point.
    return std::unexpected(security_error(keys::throttle_after_failure(backend.failure_backoff)));
  }
  if (auto secured = secure_program_folders(backend.database_path()); !secured) {
    return std::unexpected(secured.error());
  }
  auto lifecycle = take_lifecycle_lock(backend);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  auto unlocked = keys::unlock_with_recovery_key(backend, *recovery_key, bytes_of(new_password), unlock_environment(call));
  if (lifecycle->has_value()) (*lifecycle)->release();
  if (!unlocked) return std::unexpected(unlocked.error());
  if (auto installed = install_services(call); !installed) return std::unexpected(installed.error());
  return json::Json(nullptr);
}

SecureResult lock_body(SecureCall& call) {
  app::SecurityBackend& backend = call.backend;
  // The lock goes on past writes of unknown outcome: the next unlock settles
  // them.
  auto closed = app::close_workspace_session(*call.app->session_services(), *backend.controller(),
                                             app::AdmissionGate::InDoubt::SettleNextSession);
  if (!closed) return std::unexpected(session_security_error(closed.error()));
  // The kit and the mark are dropped only after the session has closed; if closing fails, both
  // stay as they were and the command can be tried again.
  backend.pending_kit.reset();
  backend.unlocked = false;
  // A refusal to reset answers BUSY, but the mark is already cleared, so status_body no longer
  // answers "unlocked".
  if (auto reset = backend.controller()->reset_if_idle(); !reset) return std::unexpected(busy());
  return json::Json(nullptr);
}

// Serves both the password change and the reissue of the kit. The current password is the proof in
// either case; a reissue passes no new password and no rotation and otherwise takes the same path.
SecureResult issue_kit_body(SecureCall& call, const SecretText& password, const SecretText* new_password,
                            bool rotate) {
  // The folders the key change and the new kit are written in may have
  // changed since the unlock.
  if (auto secured = secure_workspace_folders(call.backend.database_path()); !secured) {
    return std::unexpected(secured.error());
  }
  // An unset optional means that no new password was given, which differs from a set span of
  // length 0.
  std::optional<std::span<const std::uint8_t>> replacement;
  if (new_password != nullptr) replacement = bytes_of(*new_password);
  // The spans only borrow the secrets' bytes. The SecretText objects belong to the closure that
  // run_secure_command was given, so they outlive this call.
  auto issued = keys::maintenance::change_password_rotate(
      call.backend, keys::WorkspaceSecret::password(bytes_of(password)), replacement, rotate);
  if (!issued) return std::unexpected(issued.error());
  // The view comes from the result of this call, not from pending_kit as after a creation.
  return recovery_kit_view_json(issued->workspace_label, issued->created_at);
}

// An open session, or the session rule's code.
std::expected<void, SecurityCommandError> require_open_session(const app::SecurityBackend& backend) {
  // Capturing a ticket is the test, and its failure names the reason. Since the ticket is not
  // kept, success tells only that the session was open at this moment.
  auto ticket = backend.controller()->capture();
  if (!ticket) return std::unexpected(session_security_error(ticket.error()));
  return {};  // the ticket is released at once
}

SecureResult save_kit_body(SecureCall& call) {
  app::SecurityBackend& backend = call.backend;
  if (auto open = require_open_session(backend); !open) return std::unexpected(open.error());
  // Only a failure of the load is used and its value is not read. Whether a kit is waiting is
  // judged from pending_kit just below, and none answers BUSY.
  if (auto state = keys::load_recovery_kit_state(backend); !state) return std::unexpected(state.error());
  if (!backend.pending_kit) return std::unexpected(busy());
  std::shared_ptr<app::ShellPort> shell = call.app->shell();
  // The file dialogs belong to the shell, so without one there is no way to ask where the kit
  // should go.
  if (!shell) return std::unexpected(security_error(SecurityErrorKind::Internal));
  auto saved = save_recovery_kit_file(shell->file_dialogs(), platform::real_file_system(), backend.database_path(),
                                      *backend.pending_kit);
  if (!saved) return std::unexpected(saved.error());
  // pending_kit is left in place here; confirm_kit_body and lock_body are what drop it.
  return saved_kit_json(*saved);
}

SecureResult confirm_kit_body(SecureCall& call) {
  if (auto open = require_open_session(call.backend); !open) return std::unexpected(open.error());
  if (auto secured = secure_workspace_folders(call.backend.database_path()); !secured) {
    return std::unexpected(secured.error());
  }
  if (auto confirmed = keys::confirm_recovery_kit(call.backend); !confirmed) return std::unexpected(confirmed.error());
  // The state in memory follows only after the confirmation has succeeded. A failure above keeps
  // the pending kit, so it can still be saved and confirmed.
  call.backend.pending_kit.reset();
  call.backend.recovery_kit_confirmed = true;
  return json::Json(nullptr);
}

}  // namespace

json::Json unlock_check_progress_json(const r5::IntegrityProgress& progress) {
  // The names are matched by index to progress.done and progress.total, so their order must follow
  // the order of the parts in r5. Too many names do not compile, but too few do and leave null
  // pointers at the end, so a new part needs its name here.
  static constexpr std::array<const char*, r5::kIntegrityParts> kParts = {"pages", "indexes", "rows", "derived"};
  json::Json payload = json::Json::object();
  payload["stage"] = "check";
  json::Json parts = json::Json::array();
  for (std::size_t i = 0; i < r5::kIntegrityParts; ++i) {
    json::Json part = json::Json::object();
    part["part"] = kParts[i];
    part["done"] = progress.done[i];
    part["total"] = progress.total[i];
    parts.push_back(std::move(part));
  }
  // The overall figures have their own fields in the progress and are not summed from the parts.
  payload["done"] = progress.work_done;
  payload["total"] = progress.work_total;
  payload["parts"] = std::move(parts);
  return payload;
}

// The three payloads go out under the same event, so "stage" tells them apart: "key" here without
// any counters, "check" with its parts, and the migration's stages with step and version.
json::Json unlock_start_progress_json() {
  json::Json payload = json::Json::object();
  payload["stage"] = "key";
  return payload;
}

json::Json unlock_progress_json(const r5::MigrationProgress& progress) {
  // This is also the fallback: a stage not tested for below is reported as "migration".
  const char* stage = "migration";
  if (progress.stage == r5::MigrationStage::Checkpoint) stage = "checkpoint";
  if (progress.stage == r5::MigrationStage::Verification) stage = "verification";
  json::Json payload = json::Json::object();
  payload["step"] = progress.step;
  payload["steps"] = progress.steps;
  payload["version"] = progress.version;
  payload["stage"] = stage;
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  return payload;
}

void security_status(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return status_body(call); });
}

void security_create_workspace(app::CommandRequest request) {
  auto password = take_secret_argument(request, "password");
  // The request has not been moved yet on this path, so reject_argument can still answer it.
  // Arguments must be read before the move into run_secure_command.
  if (!password) return reject_argument(request, "password");
  // The closure owns the secret, moved in and not copied, and the body sees it by const reference.
  run_secure_command(std::move(request), [password = std::move(*password)](SecureCall& call) {
    return create_body(call, password);
  });
}

void security_unlock(app::CommandRequest request) {
  auto password = take_secret_argument(request, "password");
  if (!password) return reject_argument(request, "password");
  run_secure_command(std::move(request), [password = std::move(*password)](SecureCall& call) {
    return unlock_body(call, password);
  });
}

void security_unlock_with_recovery_key(app::CommandRequest request) {
  // The arguments are taken in a fixed order, so a request lacking both is refused for
  // recoveryKey.
  auto typed_key = take_secret_argument(request, "recoveryKey");
  if (!typed_key) return reject_argument(request, "recoveryKey");
  auto new_password = take_secret_argument(request, "newPassword");
  if (!new_password) return reject_argument(request, "newPassword");  // typed_key is wiped as it goes
  run_secure_command(std::move(request), [typed_key = std::move(*typed_key),
                                          new_password = std::move(*new_password)](SecureCall& call) {
    return unlock_with_recovery_key_body(call, typed_key, new_password);
  });
}

void security_lock(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return lock_body(call); });
}

void security_change_password(app::CommandRequest request) {
  auto current = take_secret_argument(request, "currentPassword");
  if (!current) return reject_argument(request, "currentPassword");
  auto replacement = take_secret_argument(request, "newPassword");
  if (!replacement) return reject_argument(request, "newPassword");
  const std::optional<bool> rotate = bool_argument(request, "rotateKey");
  // The test is on the optional and not on its value: a rotateKey of false passes and is carried
  // on as false.
  if (!rotate) return reject_argument(request, "rotateKey");
  run_secure_command(std::move(request), [current = std::move(*current), replacement = std::move(*replacement),
                                          rotate = *rotate](SecureCall& call) {
    // The pointer refers to the closure's own member and is valid while the body runs.
    return issue_kit_body(call, current, &replacement, rotate);
  });
}

void security_reissue_recovery_kit(app::CommandRequest request) {
  auto password = take_secret_argument(request, "password");
  if (!password) return reject_argument(request, "password");
  run_secure_command(std::move(request), [password = std::move(*password)](SecureCall& call) {
    return issue_kit_body(call, password, nullptr, false);
  });
}

// Takes no arguments: the kit comes from the backend and the file dialogs from the shell, so there
// is nothing to reject before the frame starts.
void security_save_recovery_kit(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return save_kit_body(call); });
}

void security_confirm_recovery_kit(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return confirm_kit_body(call); });
}


}  // namespace tovren::commands
