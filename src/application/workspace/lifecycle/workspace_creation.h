// Workspace creation: turns an empty workspace location into an encrypted,
// anchored, open workspace in one call, under the user's password and a
// recovery key generated for this creation, and installs it as the session.
//
// Invariants:
// - the data key is drawn here, lives only in wiped buffers and reaches the
//   disk only sealed in "workspace.keymeta";
// - the instance lock is held from before the first file is made until the
//   session ends (or creation fails);
// - a creation is all or nothing: before "workspace.db" is made, the
//   creation marker "workspace.creating" (the 16-byte workspace id) is
//   written durably; it is removed only once the workspace is complete.
//   A failure removes the workspace files the creation made (database and
//   its journal, key metadata, anchor; the folders stay); a crash leaves the
//   marker, and the next creation or unlock of the location removes the
//   unfinished workspace (undo_interrupted_creation) before it looks at
//   anything else.
//
// Threads: runs on a blocking worker; one attempt per controller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "app/session_controller.h"
#include "base/sqlite_connection.h"
#include "domain/outcome_codes.h"
#include "domain/rule_set.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/keys/failure_backoff.h"
#include "infrastructure/keys/instance_lock.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/session_attempt.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::keys {

inline constexpr std::string_view kCreationMarkerName = "workspace.creating";
inline constexpr std::string_view kCreationUndoneNotice = "WORKSPACE_CREATION_UNDONE";
inline constexpr std::string_view kKitNotDeliveredNotice = "RECOVERY_KIT_GENERATED_NOT_DELIVERED";

// The result of create_workspace.
struct CreateOutcome {
  std::vector<std::string> codes;                  // notices, then the failure's code
  std::optional<app::SessionTicket> session;       // the installed session
  std::optional<KitText> kit_text;                 // on success only
  std::optional<domain::LeaseRefusal> refusal;     // a refused attempt
  std::uint8_t commit_mark = kCommitNothing;
};

// The whole creation. `password` (UTF-8) and `recovery_key` stay in the
// caller's wiped buffers. The caller has checked that no session is open, the
// password policy and the location.
CreateOutcome create_workspace(const std::filesystem::path& database_path,
                               const std::shared_ptr<app::SessionController>& controller,
                               std::span<const std::uint8_t> password, const RecoveryKey& recovery_key,
                               const LifecycleEnvironment& env = {});

// A refused creation: event of kind 0 with the refusal's code, outcome 0.
CreateOutcome refuse_create_attempt(app::SessionController& controller, domain::LeaseRefusal refusal);

// Creates "workspace.db" (absolute path, must not exist: KEY_DB_NOT_FILE,
// KEY_DB_EXISTS, KEY_DB_OPEN_FAILED) and opens it keyed read-write with the
// data key and, when given, the cipher salt. Also used by the backup writer.
std::expected<sqlite::Connection, durability::R5Error> create_keyed_database(
    const std::filesystem::path& path, std::span<const std::uint8_t, 32> data_key,
    std::optional<std::span<const std::uint8_t, 16>> salt, platform::FileSystem& fs);

// "PRAGMA cipher_salt" as text (R5_WRITE_FAILED when the query fails).
std::expected<std::string, durability::R5Error> query_cipher_salt(sqlite::Connection& connection);

// Whether `workspace_dir` holds an unfinished creation: the marker is there
// (an unfinished creation is no workspace, whatever other files it made).
// A marker beside key metadata of another workspace (or key metadata that
// cannot be read while the marker's id cannot be compared) belongs to no
// creation of these files: KEYMETA_MISMATCH, or the key metadata's code. The
// entry check's code for an unsound marker; R5_DURABLE_IO_FAILED when it
// cannot be read.
std::expected<bool, durability::R5Error> creation_unfinished(const std::filesystem::path& workspace_dir,
                                                             platform::FileSystem& fs);

// Removes an unfinished creation of `workspace_dir` when its marker is
// present (creation_unfinished, whose refusals it answers): "workspace.db"
// with its journal, WAL and shared-memory files, "workspace.keymeta", the
// anchor (and its staged twin) named by the marker's workspace id, the
// temporaries of the durable writes cut short in the workspace folder and in
// that anchor folder, then the marker; pushes WORKSPACE_CREATION_UNDONE
// (level 2). Nothing to do without a marker. The caller holds the instance
// lock.
std::expected<void, durability::R5Error> undo_interrupted_creation(const std::filesystem::path& workspace_dir,
                                                                   durability::NoticeList& notices,
                                                                   const LifecycleEnvironment& env = {});

// What interrupted work left in `workspace_dir`, settled before anything
// there is opened or made: restores that stopped before they answered are
// undone (r5::settle_interrupted_restores; skipped with
// env.restore_in_progress), then an unfinished creation is removed
// (undo_interrupted_creation). The caller holds the instance lock and the
// workspace's lifecycle lock.
std::expected<void, durability::R5Error> settle_interrupted_work(const std::filesystem::path& workspace_dir,
                                                                 durability::NoticeList& notices,
                                                                 const LifecycleEnvironment& env = {});

// Takes the instance lock of `database_path` (WORKSPACE_IN_USE while another
// holder has it) and runs settle_interrupted_work under it; answers the lock,
// still held. The caller holds the workspace's lifecycle lock.
std::expected<InstanceLock, durability::R5Error> settle_workspace_folder(const std::filesystem::path& database_path,
                                                                         durability::NoticeList& notices,
                                                                         const LifecycleEnvironment& env = {});

// The secret back-off after a creation: success clears it and hands the
// session and kit text on; a SECRET_REJECTED code raises it (WRONG_SECRET);
// any other failure maps its last code by name; no code: INTERNAL for the
// refusals 4 and 5, BUSY otherwise.
struct CreatedSession {
  app::SessionTicket session;
  KitText kit_text;
};
std::expected<CreatedSession, app::SecurityCommandError> throttle_on_secret_rejected(FailureBackoff& backoff,
                                                                                    CreateOutcome&& outcome,
                                                                                    MonotonicInstant now);

// The initial rule state of the new session: one WRITE_SECURITY write, lease
// in mode 5, whose body inserts the rule_set row of `rule_set` when absent
// and sets workspace_state's active rule version and classified fingerprint.
using RuleStateOutcome = r5::WriteOutcome<bool, app::SecurityCommandError>;
RuleStateOutcome record_initial_rule_state(const app::SessionTicket& ticket, const domain::RuleSet& rule_set,
                                           const LifecycleEnvironment& env = {});
std::expected<bool, app::SecurityCommandError> write_initial_rule_state(sqlite::Connection& connection,
                                                                       const domain::RuleSet& rule_set);
// Committed: success; refused or failed: its error; unknown: INTERNAL.
std::expected<void, app::SecurityCommandError> map_create_result(const RuleStateOutcome& outcome);

// The creation command's sequence under the backend's lock (held by the
// caller): create_workspace, throttle_on_secret_rejected,
// record_initial_rule_state, map_create_result; on success the pending kit
// becomes RecoveryKit(recovery key, kit text, `created_at`) and the kit is
// not confirmed. The session stays open when only the rule-state write fails.
std::expected<void, app::SecurityCommandError> create_workspace_session(
    app::SecurityBackend& backend, std::span<const std::uint8_t> password, const RecoveryKey& recovery_key,
    std::string created_at, const domain::RuleSet& rule_set, const LifecycleEnvironment& env = {});

}  // namespace tovren::keys
