// The four backup commands: the dialogs, argument intake, the checks before
// the backup layer's work, the call and the reply. No path ever travels from
// the user interface: a chosen package is named by its registry handle.
#include "commands/backup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <optional>
#include <thread>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/session_close.h"
#include "app/session_events.h"
#include "app/workspace_lease.h"
#include "app/session_services.h"
#include "application/committed/reevaluation_start.h"
#include "commands/program_services.h"
#include "commands/security_frame.h"
#include "commands/security_paths.h"
#include "domain/utf8.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/file_name_timestamp.h"
#include "application/workspace/lifecycle/restore_lock.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "application/workspace/maintenance/backup_creation.h"
#include "application/workspace/maintenance/safety_backups.h"
#include "application/workspace/restore/backup_failure.h"
#include "application/workspace/restore/opened_backup.h"
#include "application/workspace/restore/restore_publication.h"
#include "application/workspace/restore/restore_staging.h"
#include "infrastructure/keys/backup_progress.h"
#include "platform/clock.h"
#include "platform/shell/file_dialog_port.h"

namespace tovren::commands {
namespace {

using app::SecurityCommandError;
using domain::SecurityErrorKind;
namespace shell = platform::shell;

inline constexpr std::string_view kBackupDialogFilter = "Tovren backup";
inline constexpr std::string_view kBackupDialogFilterArabic = "نسخة تورن الاحتياطية";
inline constexpr std::string_view kBackupDialogExtension = "tovrenbak";
inline constexpr std::string_view kBackupSuggestedName = "tovren-backup.tovrenbak";

shell::DialogRequest backup_dialog(shell::DialogKind kind) {
  shell::DialogRequest request;
  request.kind = kind;
  request.filter_name = std::string(kBackupDialogFilter);
  request.filter_name_arabic = std::string(kBackupDialogFilterArabic);
  request.extension = std::string(kBackupDialogExtension);
  if (kind == shell::DialogKind::SaveFile) request.suggested_name = std::string(kBackupSuggestedName);
  return request;
}

// The dialog's answer, or INTERNAL when no shell is attached.
std::expected<shell::DialogAnswer, SecurityCommandError> show_dialog(const SecureCall& call,
                                                                     shell::DialogKind kind) {
  std::shared_ptr<app::ShellPort> port = call.app ? call.app->shell() : nullptr;
  if (!port) return std::unexpected(security_error(SecurityErrorKind::Internal));
  return port->file_dialogs().show(backup_dialog(kind));
}

// The stages of each task in the order they run; a stage's step is its
// place in its task's list.
using keys::BackupStage;
constexpr std::array kCreateStages{BackupStage::kCheckingWorkspace, BackupStage::kCopying, BackupStage::kCheckingCopy,
                                   BackupStage::kPackaging, BackupStage::kReadingBack};
constexpr std::array kVerifyStages{BackupStage::kReadingPackage, BackupStage::kOpening, BackupStage::kCheckingPackage,
                                   BackupStage::kCheckingAgain};
constexpr std::array kRestoreStages{BackupStage::kReadingPackage, BackupStage::kOpening,
                                    BackupStage::kCheckingPackage, BackupStage::kSafetyBackup,
                                    BackupStage::kStaging,        BackupStage::kReplacing,
                                    BackupStage::kOpeningRestored};
constexpr std::array kFirstRunRestoreStages{BackupStage::kReadingPackage, BackupStage::kOpening,
                                            BackupStage::kCheckingPackage, BackupStage::kStaging,
                                            BackupStage::kReplacing,      BackupStage::kOpeningRestored};

// The task's stages as progress events to the page. A stage outside the
// task's list is not told (the safety backup's own stages, say); an event
// that cannot be delivered is dropped.
keys::BackupProgress stage_events(const SecureCall& call, std::string_view operation,
                                  std::span<const BackupStage> stages) {
  return [shell = call.app ? call.app->shell() : nullptr, operation, stages](BackupStage stage) {
    if (!shell) return;
    const auto found = std::find(stages.begin(), stages.end(), stage);
    if (found == stages.end()) return;
    json::Json event = json::Json::object();
    event["operation"] = std::string(operation);
    event["stage"] = std::string(keys::backup_stage_name(stage));
    event["step"] = static_cast<std::uint64_t>(found - stages.begin()) + 1;
    event["steps"] = static_cast<std::uint64_t>(stages.size());
    try {
      shell->emit_event(kBackupProgressEvent, event);
    } catch (...) {
      // The task goes on without its progress.
    }
  };
}

json::Json counts_json(const keys::BackupCheck& counts) {
  json::Json reply = json::Json::object();
  reply["transactions"] = counts.transactions;
  reply["contacts"] = counts.contacts;
  reply["imports"] = counts.imports;
  return reply;
}

SecureResult create_body(SecureCall& call) {
  auto ticket = call.backend.controller()->capture();
  if (!ticket) return std::unexpected(session_security_error(ticket.error()));
  auto answer = show_dialog(call, shell::DialogKind::SaveFile);
  if (!answer) return std::unexpected(answer.error());
  if (answer->kind == shell::DialogAnswer::Kind::Cancelled) return json::Json(nullptr);
  if (answer->kind != shell::DialogAnswer::Kind::Chosen) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  const std::optional<std::string> created_at = durability::file_name_timestamp();
  if (!created_at) return std::unexpected(security_error(SecurityErrorKind::Internal));
  // A name typed without the package's extension gets it: the dialog's
  // filter does not add it, and the package is only ever written under it.
  const std::filesystem::path destination = keys::maintenance::with_backup_extension(answer->path);
  keys::maintenance::BackupOptions options;
  options.progress = stage_events(call, "create", kCreateStages);
  auto written = keys::maintenance::create_verified_backup(*ticket, destination, *created_at, options);
  if (!written && written.error() == keys::BackupError::DestinationUnsupported) {
    return std::unexpected(
        keys::maintenance::unsupported_destination_error(keys::maintenance::backup_destination_refusal(destination)));
  }
  if (!written) {
    return std::unexpected(security_error(keys::backup_failure_kind(written.error(), keys::BackupUse::kCreated)));
  }
  json::Json reply = json::Json::object();
  reply["file_name"] = destination.filename().string();
  reply["size_bytes"] = written->size;
  reply["created_at"] = written->header.created_at;
  reply["verified"] = true;
  return reply;
}

SecureResult choose_body(SecureCall& call) {
  auto answer = show_dialog(call, shell::DialogKind::OpenFile);
  if (!answer) return std::unexpected(answer.error());
  if (answer->kind == shell::DialogAnswer::Kind::Cancelled) return json::Json(nullptr);
  if (answer->kind != shell::DialogAnswer::Kind::Chosen) {
    return std::unexpected(security_error(SecurityErrorKind::BackupInvalid));
  }
  const keys::BackupReadContext context = keys::default_backup_read_context();
  if (context.scratch_parent.empty()) return std::unexpected(security_error(SecurityErrorKind::Internal));
  const std::string file_name = answer->path.filename().string();
  // A path of the dialog's with a NUL names no file the system could hold.
  const bool named =
      !file_name.empty() && domain::is_valid_utf8(file_name) && file_name.find('\0') == std::string::npos;
  // The inspection's scratch folder goes when `inspected` is dropped, on
  // every path below. Its refusal names the file refused.
  auto inspected = keys::inspect_backup_package(*context.fs, answer->path, context.scratch_parent, context.checks);
  if (!inspected) {
    app::SecurityCommandError refused =
        security_error(keys::backup_failure_kind(inspected.error(), keys::BackupUse::kChosen));
    if (named) refused.file_name = file_name;
    return std::unexpected(std::move(refused));
  }
  if (!named) return std::unexpected(security_error(SecurityErrorKind::BackupInvalid));
  std::optional<std::string> handle = keys::ChosenBackups::draw_handle();
  if (!handle) return std::unexpected(security_error(SecurityErrorKind::Internal));
  if (!call.backend.chosen_backups.insert(*handle, answer->path)) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  json::Json reply = json::Json::object();
  reply["handle"] = *handle;
  reply["file_name"] = file_name;
  reply["created_at"] = inspected->header.created_at;
  return reply;
}

// --- restore ------------------------------------------------------------------

inline constexpr std::string_view kRestoreVerified = "BACKUP_RESTORE_VERIFIED";
inline constexpr std::string_view kRestoreRefused = "BACKUP_RESTORE_REFUSED";
inline constexpr int kSafetyBackupAttempts = 25;

// The restore's arguments; the secrets in wiping buffers.
struct RestoreArguments {
  std::string handle;
  std::string kind;
  SecretText secret;
  std::optional<SecretText> new_password;
};

// One session event: the notices' codes in order, then the verdict.
void record_restore_event(app::SessionController& controller, bool verified, const durability::NoticeList& notices) {
  std::vector<std::string> codes;
  for (const auto& notice : notices) codes.emplace_back(notice.code);
  codes.emplace_back(verified ? kRestoreVerified : kRestoreRefused);
  app::record_session_event(controller, controller.epoch(), verified ? app::kEventOutcomeCommitted
                                                                     : app::kEventOutcomeNotCommitted,
                            std::move(codes));
}

PathCheckPorts restore_path_ports(const app::Application& application) {
  PathCheckPorts ports;
  ports.app_data_root = application.location().app_data_root;
  ports.sweep = [](const std::filesystem::path& database_path, const std::filesystem::path& app_data) {
    return keys::maintenance::sweep_appdata(database_path, app_data);
  };
  return ports;
}

// Whether `inner` lies inside `outer`, component by component.
bool path_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

json::Json restore_reply(const keys::BackupCheck& counts, const std::optional<std::string>& safety_backup,
                         bool password_kind) {
  json::Json reply = counts_json(counts);
  reply["safety_backup_file_name"] = safety_backup ? json::Json(*safety_backup) : json::Json(nullptr);
  reply["password_from"] = password_kind ? "backup" : "new";
  return reply;
}

// The environment of the unlock that opens a file set the restore has just
// published (its scratch folders are not leftovers).
keys::LifecycleEnvironment restoring() {
  keys::LifecycleEnvironment env;
  env.restore_in_progress = true;
  return env;
}

// The first-run restore: no workspace files and no session. The staged set is
// published into the empty workspace folder and then opened by the ordinary
// unlock (instance lock, the restore marker and every reconciliation, the
// keyed open), which installs the session. Nobody else can open the workspace
// meanwhile: every unlock in this process waits behind the security lock the
// task holds, and other processes behind the lifecycle lock. Any failure
// after the publication removes the published files and the new anchor
// again, leaving the folders.
SecureResult restore_on_first_run(SecureCall& call, keys::OpenedBackup& opened, RestoreArguments& args,
                                  const std::filesystem::path& workspace_dir, durability::NoticeList& notices,
                                  const keys::BackupProgress& progress) {
  app::SecurityBackend& backend = call.backend;
  app::SessionController& controller = *backend.controller();
  if (auto made = create_workspace_dirs(backend.database_path(), notices); !made) {
    record_restore_event(controller, false, notices);
    return std::unexpected(workspace_security_error(made.error()));
  }
  std::error_code ec;
  const std::filesystem::path canonical_dir = std::filesystem::canonical(workspace_dir, ec);
  if (ec) {
    record_restore_event(controller, false, notices);
    return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable));
  }
  if (controller.state() != app::SessionState::Uninitialized) {
    record_restore_event(controller, false, notices);
    return std::unexpected(security_error(SecurityErrorKind::Busy));
  }
  // The folder under the instance lock until the published set is handed to
  // the unlock: what an interrupted restore or creation left goes first (a
  // creation marker would make the unlock remove the restored files).
  std::optional<keys::InstanceLock> instance_lock;
  {
    auto settled = keys::settle_workspace_folder(backend.database_path(), notices);
    if (!settled) {
      record_restore_event(controller, false, notices);
      return std::unexpected(workspace_security_error(settled.error()));
    }
    instance_lock.emplace(std::move(*settled));
  }
  const bool password_kind = opened.kind == keys::WorkspaceSecret::Kind::kPassword;
  std::span<const std::uint8_t> new_password = args.new_password ? args.new_password->span()
                                                                 : std::span<const std::uint8_t>{};
  backend.unlocked = false;

  keys::RestoreStagingContext staging;
  staging.fs = &platform::real_file_system();
  staging.checks = keys::default_backup_read_context().checks;
  keys::report_stage(progress, BackupStage::kStaging);
  auto staged = keys::stage_restored_file_set(staging, opened, new_password, canonical_dir, notices);
  if (!staged) {
    record_restore_event(controller, false, notices);
    return std::unexpected(staged.error());
  }
  const keys::BackupCheck counts = staged->counts;
  auto plan = keys::prepare_restore_plan(*staging.fs, platform::process_environment(), std::move(*staged),
                                         opened.key(), canonical_dir, notices);
  if (!plan) {
    record_restore_event(controller, false, notices);
    return std::unexpected(plan.error());
  }
  auto failed = [&](SecurityCommandError error) -> SecureResult {
    if (!keys::roll_back_restore_plan(*staging.fs, *plan, notices)) error = security_error(SecurityErrorKind::Internal);
    keys::settle_dropped_plan(*plan);
    record_restore_event(controller, false, notices);
    return std::unexpected(error);
  };
  keys::report_stage(progress, BackupStage::kReplacing);
  if (auto published = keys::publish_restore_plan(*staging.fs, *plan, notices); !published) {
    return failed(published.error());
  }
  instance_lock.reset();  // the unlock takes it

  keys::report_stage(progress, BackupStage::kOpeningRestored);
  const keys::WorkspaceSecret secret = password_kind ? keys::WorkspaceSecret::password(args.secret.span())
                                                     : keys::WorkspaceSecret::password(new_password);
  if (auto unlocked = keys::unlock_workspace(backend, backend.database_path(), secret, std::nullopt, restoring());
      !unlocked) {
    durability::push_notice_once(notices, "R5_UNLOCK_REFUSED", 2);
    return failed(unlocked.error());
  }
  plan->settled = true;  // the restored files are the workspace now
  backend.unlocked = true;
  backend.deleted = false;
  backend.release_retained_secrets();
  if (auto installed = app::install_session_services(call.app, controller, false, program_session_build_environment()); !installed) {
    // The workspace is restored and open; its services come with the next
    // unlock. The reply still reports the restore.
    durability::push_notice_once(notices, "R5_ACKNOWLEDGED_ADMISSION_FAILED", 2);
  }
  record_restore_event(controller, true, notices);
  return restore_reply(counts, std::nullopt, password_kind);
}

// A session code as the restore answers it.
SecurityCommandError session_refusal(domain::LeaseRefusal refusal) { return session_security_error(refusal); }

// The fenced durability state of the session, read under the exclusive
// workspace lease.
std::expected<r5::SessionStateSnapshot, SecurityCommandError> read_fenced_state(const app::SessionTicket& ticket) {
  auto lease = app::acquire_workspace_lease(ticket, 4);
  if (!lease) return std::unexpected(session_refusal(lease.error()));
  const auto& cell = lease->workspace() ? lease->workspace()->connection : nullptr;
  if (!cell) return std::unexpected(security_error(SecurityErrorKind::Internal));
  auto fenced = r5::read_fenced_session_state(*cell);
  if (!fenced) {
    return std::unexpected(security_error(fenced.error() == durability::R5Error::R5WriteBusy ? SecurityErrorKind::Busy
                                                                                            : SecurityErrorKind::Internal));
  }
  if (auto still = app::check_workspace_lease(lease->controller(), ticket.epoch); !still) {
    return std::unexpected(session_refusal(still.error()));
  }
  return std::move(*fenced);
}

bool same_fenced_state(const r5::SessionStateSnapshot& a, const r5::SessionStateSnapshot& b) {
  return a.committed == b.committed && a.keymeta_digest == b.keymeta_digest;
}

// Writes one safety backup into the folder beside the workspace folder and
// prunes the folder to it and the four newest before it; `write` makes the
// package. Answers the file name.
template <typename Write>
std::expected<std::string, SecurityCommandError> write_safety_backup_named(const std::filesystem::path& workspace_dir,
                                                                           durability::NoticeList& notices,
                                                                           Write&& write) {
  platform::FileSystem& files = platform::real_file_system();
  const std::filesystem::path folder = keys::maintenance::safety_backup_folder(workspace_dir);
  if (auto valid = database::validate_path_components(folder.parent_path()); !valid) {
    return std::unexpected(workspace_security_error(valid.error()));
  }
  auto present = database::inspect_workspace_entry(folder.parent_path(), folder, true, true);
  if (!present) return std::unexpected(workspace_security_error(present.error()));
  if (!*present) {
    if (auto made = durability::create_dir_durably(files, folder, notices); !made) {
      return std::unexpected(workspace_security_error(made.error()));
    }
  }
  for (int attempt = 0; attempt < kSafetyBackupAttempts; ++attempt) {
    const std::optional<std::string> created_at = durability::file_name_timestamp();
    if (!created_at) return std::unexpected(security_error(SecurityErrorKind::Internal));
    const std::string name = keys::maintenance::safety_backup_name(*created_at);
    if (name.empty()) return std::unexpected(security_error(SecurityErrorKind::Internal));
    auto exists = database::inspect_workspace_entry(folder, folder / name, false, true);
    if (!exists) return std::unexpected(security_error(SecurityErrorKind::Internal));
    if (*exists) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (auto written = write(folder / name, *created_at); !written) return std::unexpected(written.error());
    if (auto pruned = keys::maintenance::prune_safety_backups(folder, name, notices); !pruned) {
      return std::unexpected(pruned.error());
    }
    return name;
  }
  return std::unexpected(security_error(SecurityErrorKind::Busy));
}

// The restore over the open, unlocked workspace. The restored file set is
// staged and its anchor prepared while the session still serves, so a
// package that fails there leaves the session as it was. Then the session is
// taken over, the safety backup refreshed when a write landed after it, the
// connection retired and the set published; the restored workspace is opened
// by the ordinary unlock. A failure after the publication puts the previous
// files and anchor back and leaves the workspace locked (its password opens
// it again); a failure before it answers RESTORE_ROLLED_BACK with the session
// untouched or re-admitted.
SecureResult restore_over_open_workspace(SecureCall& call, keys::OpenedBackup& opened, RestoreArguments& args,
                                         const std::filesystem::path& workspace_dir, durability::NoticeList& notices,
                                         const keys::BackupProgress& progress) {
  app::SecurityBackend& backend = call.backend;
  app::SessionController& controller = *backend.controller();
  platform::FileSystem& files = platform::real_file_system();
  // 10.2 and 10.3: the session and its fenced state.
  auto ticket = controller.capture();
  if (!ticket) return std::unexpected(session_refusal(ticket.error()));
  auto refused = [&](SecurityCommandError error) -> SecureResult {
    record_restore_event(controller, false, notices);
    return std::unexpected(error);
  };
  auto fenced = read_fenced_state(*ticket);
  if (!fenced) return refused(fenced.error());
  // 10.4: the safety backup, written under the session's own lease.
  keys::report_stage(progress, BackupStage::kSafetyBackup);
  auto safety = write_safety_backup_named(
      workspace_dir, notices, [&](const std::filesystem::path& target, const std::string& created_at) {
        return keys::maintenance::run_backup_create(*ticket, target, created_at);
      });
  if (!safety) return refused(safety.error());
  std::string safety_name = *safety;

  // Staging and the plan (phases 2 and 3) touch no live file.
  const bool password_kind = opened.kind == keys::WorkspaceSecret::Kind::kPassword;
  std::span<const std::uint8_t> new_password = args.new_password ? args.new_password->span()
                                                                 : std::span<const std::uint8_t>{};
  keys::RestoreStagingContext staging;
  staging.fs = &files;
  staging.checks = keys::default_backup_read_context().checks;
  keys::report_stage(progress, BackupStage::kStaging);
  auto staged = keys::stage_restored_file_set(staging, opened, new_password, workspace_dir, notices);
  if (!staged) return refused(security_error(SecurityErrorKind::RestoreRolledBack));
  const keys::BackupCheck counts = staged->counts;
  auto plan = keys::prepare_restore_plan(files, platform::process_environment(), std::move(*staged), opened.key(),
                                         workspace_dir, notices);
  if (!plan) return refused(security_error(SecurityErrorKind::RestoreRolledBack));

  // 10.5: the take-over. Running imports, operations, contact changes or an
  // update refuse it; they are not stopped.
  {
    auto exclusive = app::acquire_exclusive_workspace(*call.app);
    if (!exclusive) return refused(security_error(SecurityErrorKind::Busy));
  }
  auto guard = controller.begin_close();
  if (!guard) return refused(session_refusal(guard.error()));
  auto takeover = keys::lock_session_for_restore(std::move(*guard));
  if (!takeover) return refused(session_refusal(takeover.error()));
  if (call.app->session_services()) call.app->session_services()->clear();
  const bool kit_confirmed = backend.recovery_kit_confirmed;
  backend.unlocked = false;
  const std::shared_ptr<durability::WorkspaceConnectionCell> previous = takeover->workspace->connection;

  // Ends the hold without a session: the previous record (with its instance
  // lock) is dropped and the controller returns to locked.
  auto end_hold = [&] {
    takeover->workspace.reset();
    controller.abandon_open(std::chrono::steady_clock::now());
    controller.clear_close_pending();
  };
  if (!previous) {
    end_hold();
    return refused(security_error(SecurityErrorKind::Internal));
  }

  // Phase 1: a write that landed after the fenced read gets a fresh backup.
  auto now_state = r5::read_fenced_session_state(*previous);
  if (!now_state) {
    end_hold();
    return refused(workspace_security_error(now_state.error()));
  }
  if (!same_fenced_state(*fenced, *now_state)) {
    auto refreshed = write_safety_backup_named(
        workspace_dir, notices, [&](const std::filesystem::path& target, const std::string& created_at) {
          return keys::maintenance::write_safety_backup(*previous, target, created_at, notices);
        });
    if (!refreshed) {
      end_hold();
      return refused(refreshed.error());
    }
    safety_name = *refreshed;
    durability::push_notice_once(notices, keys::maintenance::kSafetyBackupRefreshed, 0);
  }

  // Phase 4: retire the connection, publish.
  if (auto retired = r5::retire_session_connection(*previous); !retired) {
    end_hold();
    return refused(workspace_security_error(retired.error()));
  }
  auto rolled_back = [&](SecurityCommandError) -> SecureResult {
    const bool restored = keys::roll_back_restore_plan(files, *plan, notices).has_value();
    keys::settle_dropped_plan(*plan);
    record_restore_event(controller, false, notices);
    backend.recovery_kit_confirmed = kit_confirmed;
    (void)restored;
    // The previous files are back (or kept for the start-up recovery); the
    // workspace stays locked until its password opens it again.
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  };
  keys::report_stage(progress, BackupStage::kReplacing);
  if (auto published = keys::publish_restore_plan(files, *plan, notices); !published) {
    end_hold();
    return rolled_back(published.error());
  }

  // Phase 5: the restored workspace opened by the ordinary unlock.
  end_hold();
  keys::report_stage(progress, BackupStage::kOpeningRestored);
  const keys::WorkspaceSecret secret = password_kind ? keys::WorkspaceSecret::password(args.secret.span())
                                                     : keys::WorkspaceSecret::password(new_password);
  if (auto unlocked = keys::unlock_workspace(backend, backend.database_path(), secret, std::nullopt, restoring());
      !unlocked) {
    durability::push_notice_once(notices, "R5_UNLOCK_REFUSED", 2);
    return rolled_back(unlocked.error());
  }
  plan->settled = true;
  backend.unlocked = true;
  backend.deleted = false;
  backend.release_retained_secrets();
  if (auto installed = app::install_session_services(call.app, controller, false, program_session_build_environment()); !installed) {
    durability::push_notice_once(notices, "R5_ACKNOWLEDGED_ADMISSION_FAILED", 2);
  }
  record_restore_event(controller, true, notices);
  return restore_reply(counts, safety_name, password_kind);
}

SecureResult restore_body(SecureCall& call, RestoreArguments& args) {
  app::SecurityBackend& backend = call.backend;
  const std::filesystem::path& database_path = backend.database_path();
  if (!call.app) return std::unexpected(security_error(SecurityErrorKind::Internal));
  // 2. to 4. The path, the lifecycle lock (held to the end), the files; a
  // product folder that cannot serve (changed since start-up), or what the
  // state is read from, is named first.
  if (auto secured = secure_workspace_state(database_path); !secured) return std::unexpected(secured.error());
  if (auto path = check_workspace_path(database_path, restore_path_ports(*call.app)); !path) {
    return std::unexpected(path.error());
  }
  auto lifecycle = verify_workspace_dir_chain(database_path);
  if (!lifecycle) return std::unexpected(workspace_security_error(lifecycle.error()));
  auto exists = probe_workspace_files(database_path);
  if (!exists) return std::unexpected(exists.error());
  // 5. The session state.
  const app::SessionState state = backend.controller()->state();
  if (*exists && state == app::SessionState::Uninitialized) return std::unexpected(security_error(SecurityErrorKind::Locked));
  if (*exists ? state != app::SessionState::Open : state != app::SessionState::Uninitialized) {
    return std::unexpected(security_error(SecurityErrorKind::Busy));
  }
  // A workspace folder too deep for the paths the restore makes there (its
  // staging, the restored anchors, the safety backup) is refused before the
  // package is opened.
  if (auto fits = check_workspace_path_fits(database_path); !fits) return std::unexpected(fits.error());
  // Over an open workspace, the folder its safety copy goes into, before
  // anything is changed.
  if (*exists) {
    if (auto folder = check_safety_backup_folder(database_path); !folder) return std::unexpected(folder.error());
  }
  // The folders a copy left readable by others are the user's own again
  // before anything is staged in them; one that others may write to is
  // refused by its name.
  if (auto secured = secure_program_folders(database_path); !secured) return std::unexpected(secured.error());
  // 6. The package and its secret.
  const keys::BackupProgress progress =
      stage_events(call, "restore", *exists ? std::span<const BackupStage>(kRestoreStages)
                                            : std::span<const BackupStage>(kFirstRunRestoreStages));
  keys::BackupReadContext context = keys::default_backup_read_context();
  context.progress = progress;
  auto opened = keys::open_chosen_backup(backend.failure_backoff, backend.chosen_backups, args.handle, args.kind,
                                         args.secret.span(), context, platform::monotonic_now());
  if (!opened) return std::unexpected(opened.error());
  // 7. The new password.
  if (opened->kind == keys::WorkspaceSecret::Kind::kRecoveryKey) {
    if (!args.new_password) return std::unexpected(security_error(SecurityErrorKind::PasswordPolicy));
    if (auto policy = check_new_password(args.new_password->text()); !policy) return std::unexpected(policy.error());
  } else if (args.new_password) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  // 8. and 9. The workspace folder; the package path again, resolved.
  auto workspace_dir = workspace_dir_of(database_path);
  if (!workspace_dir) return std::unexpected(workspace_dir.error());
  const std::optional<std::filesystem::path> package = backend.chosen_backups.find(args.handle);
  std::error_code ec;
  const std::filesystem::path canonical_package =
      package ? std::filesystem::canonical(*package, ec) : std::filesystem::path{};
  if (!package || ec) return std::unexpected(security_error(SecurityErrorKind::BackupInvalid));

  durability::NoticeList notices;
  if (*exists) {
    const std::filesystem::path canonical_dir = std::filesystem::canonical(*workspace_dir, ec);
    if (ec) return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable));
    if (path_within(canonical_dir, canonical_package)) {
      return std::unexpected(security_error(SecurityErrorKind::BackupInvalid));
    }
    return restore_over_open_workspace(call, *opened, args, canonical_dir, notices, progress);
  }
  return restore_on_first_run(call, *opened, args, *workspace_dir, notices, progress);
}

void run_restore_command(app::CommandRequest request) {
  const json::Json& args = request.args();
  const auto handle_it = args.is_object() ? args.find("handle") : args.end();
  if (handle_it == args.end() || !handle_it->is_string()) return reject_argument(request, "handle");
  const auto kind_it = args.find("kind");
  if (kind_it == args.end() || !kind_it->is_string()) return reject_argument(request, "kind");
  RestoreArguments arguments;
  arguments.handle = handle_it->get<std::string>();
  arguments.kind = kind_it->get<std::string>();
  std::optional<SecretText> secret = take_secret_argument(request, "secret");
  if (!secret) return reject_argument(request, "secret");
  arguments.secret = std::move(*secret);
  if (const auto it = args.find("newPassword"); it != args.end() && !it->is_null()) {
    arguments.new_password = take_secret_argument(request, "newPassword");
    if (!arguments.new_password) return reject_argument(request, "newPassword");
  }
  run_secure_command(std::move(request), [arguments = std::move(arguments)](SecureCall& call) mutable {
    SecureResult result = restore_body(call, arguments);
    // The restored workspace is open with its services once everything of
    // the restore itself is cleaned up: its automatic re-evaluation starts.
    if (result && call.backend.unlocked) operations::start_automatic_reevaluation(call.app);
    return result;
  });
}

}  // namespace

namespace {

// Opens the chosen package, checks its copy a second time and answers its
// counts. The secret is wiped as soon as the package is open.
SecureResult verify_backup_body(SecureCall& call, const std::string& handle, const std::string& kind,
                                SecretText& secret) {
  keys::BackupReadContext context = keys::default_backup_read_context();
  context.progress = stage_events(call, "verify", kVerifyStages);
  auto opened = keys::open_chosen_backup(call.backend.failure_backoff, call.backend.chosen_backups, handle, kind,
                                         secret.span(), context, platform::monotonic_now());
  secret.clear();
  if (!opened) return std::unexpected(opened.error());
  keys::report_stage(context.progress, BackupStage::kCheckingAgain);
  auto counts = keys::check_opened_backup(*opened);
  if (!counts) {
    return std::unexpected(security_error(keys::backup_failure_kind(counts.error(), keys::BackupUse::kChosen)));
  }
  return counts_json(*counts);
}

}  // namespace

void backup_create(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return create_body(call); });
}

void backup_choose(app::CommandRequest request) {
  run_secure_command(std::move(request), [](SecureCall& call) { return choose_body(call); });
}

void backup_verify(app::CommandRequest request) {
  const json::Json& args = request.args();
  const auto handle_it = args.is_object() ? args.find("handle") : args.end();
  if (handle_it == args.end() || !handle_it->is_string()) return reject_argument(request, "handle");
  const auto kind_it = args.find("kind");
  if (kind_it == args.end() || !kind_it->is_string()) return reject_argument(request, "kind");
  std::string handle = handle_it->get<std::string>();
  std::string kind = kind_it->get<std::string>();
  std::optional<SecretText> secret = take_secret_argument(request, "secret");
  if (!secret) return reject_argument(request, "secret");
  run_secure_command(std::move(request), [handle = std::move(handle), kind = std::move(kind),
                                          secret = std::move(*secret)](SecureCall& call) mutable {
    return verify_backup_body(call, handle, kind, secret);
  });
}

void backup_restore_current(app::CommandRequest request) { run_restore_command(std::move(request)); }

}  // namespace tovren::commands
