// Opening the workspace connection: every session on "workspace.db" starts
// here. open_workspace checks the folder, opens the database with the data
// key, proves that the database, its key-metadata file and its anchor belong
// together (a rolled-back, forked or tampered database is refused), builds the
// session's WorkspaceConnection and then brings the schema to the current
// version with open_workspace_connection: one sequenced write per migration,
// each preceded, for a workspace that already existed, by a verified
// encrypted checkpoint of the database.
//
// Invariants:
// - a migration is applied only inside the write discipline: "BEGIN
//   IMMEDIATE;", a new sequence and nonce in tovren_txn, the anchor written
//   with the write pending before "COMMIT;" and with it acknowledged after;
// - from the first anchor write of a migration on, every failure is a write of
//   unknown outcome: the connection is retired (fenced) and the migration
//   outcome byte becomes 2;
// - the connection is retired for the whole of a checkpoint phase and stays
//   retired when the phase fails; a retired connection is never touched again;
// - a successful open leaves the connection outside any transaction, with its
//   change log installed, its expected schema cookie and identity current and
//   its authorizer in the resting (Locked) mode.
//
// Threads: runs on the opening thread before the connection is installed in a
// session, so nobody else uses the record; each checkpoint phase and each
// migration step holds the record's mutex from start to end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/checkpoint.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"  // resolve_write_intent and its notices
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

// The schema version this program writes.
inline constexpr std::int32_t kCurrentSchemaVersion = 19;

// The migration outcome byte carried into the session event of the open.
inline constexpr std::uint8_t kMigrationNothingWritten = 0;
inline constexpr std::uint8_t kMigrationCommitted = 1;
inline constexpr std::uint8_t kMigrationUnacknowledged = 2;

inline constexpr std::string_view kCheckpointIncompleteNotice = "R5_CHECKPOINT_INCOMPLETE";
inline constexpr std::string_view kConnectionRetiredNotice = "R5_CONNECTION_RETIRED";
inline constexpr std::string_view kWriteUnacknowledgedNotice = "WRITE_UNACKNOWLEDGED";

// The steps of a migration at which a test can make it fail (or kill the
// process).
enum class MigrationFaultPoint : std::uint8_t {
  Body,          // the migration body, inside the transaction
  FirstAnchor,   // the anchor write with the migration pending
  Commit,        // "COMMIT;"
  SecondAnchor,  // the anchor write with the migration acknowledged
};

// What the open is doing while it brings an older schema up to date, told to
// OpenWorkspaceOptions::progress: the migration being applied (`version`, the
// `step`th of `steps`), its stage, and how far the stage got: `done` of
// `total` (total 0: no count). The checkpoint counts its five parts (the
// check of the workspace, the copy, the check of the copy, the check of the
// copy read back, the check of the reopened workspace); the migration
// counts the rows of the derived state it builds.
enum class MigrationStage : std::uint8_t {
  Checkpoint,  // the verified encrypted copy taken before the migration
  Migration,   // the migration's own statements
  Verification // the digest of the migrated database, then "COMMIT;"
};

struct MigrationProgress {
  std::int32_t version = 0;
  std::int32_t step = 0;
  std::int32_t steps = 0;
  MigrationStage stage = MigrationStage::Migration;
  std::int64_t done = 0;
  std::int64_t total = 0;
};

struct OpenWorkspaceOptions {
  // The file system the anchors are written through; null is the real one.
  platform::FileSystem* file_system = nullptr;
  // What the checkpoints use (file system, checkpoint ids).
  CheckpointEnvironment checkpoint;
  // For tests only: called before each fault point with the version being
  // applied; answering true makes that step fail as if refused.
  std::function<bool(MigrationFaultPoint, std::int32_t)> fault;
  // For tests only: runs right after a migration body, on the record, before
  // the body's checks (a body that ends the transaction itself, say).
  std::function<void(durability::WorkspaceConnection&, std::int32_t)> after_body;
  // Called on the opening thread as the migrations go (each stage as it
  // starts, a stage over rows again as they are done); never while the
  // open has nothing to migrate.
  std::function<void(const MigrationProgress&)> progress;
  // For tests and benchmarks only: the version the schema is brought to. An
  // older one leaves a new workspace as the program of that version made it.
  std::int32_t schema_version = kCurrentSchemaVersion;
};

// Brings the schema of the connection in `cell` to kCurrentSchemaVersion.
// `new_workspace` is true only for the creation of a workspace (no
// checkpoints; it may start at version 0). Notices are appended to `notices`
// in the order produced; `migration_outcome` becomes 1 once a migration has
// committed and 2 when one's outcome is unknown. Codes: R5_SESSION_FENCED
// (poisoned or retired record, an unknown outcome, a step that retired the
// connection); WORKSPACE_COMPATIBILITY_REJECTED (the applied migrations are
// not an ordered prefix, an existing workspace with none applied, the schema
// after a migration); ENCRYPTED_RECOVERY_CAPABILITY_UNAVAILABLE (an existing
// workspace at versions 1 to 6); KEYMETA_MISMATCH, WORKSPACE_ROLLBACK_DETECTED,
// ANCHOR_STALE (the key-metadata file no longer binds to the anchor state);
// WORKSPACE_TAMPERED (the database differs from the committed mark, a body
// that was denied an action or ended the transaction); R5_WRITE_FAILED;
// R5_SEQUENCE_OVERFLOW; and the codes of the checks and the checkpoint.
// What survives a failure: the retired flag, the anchor as last written, the
// checkpoint files and the notices.
std::expected<void, R5Error> open_workspace_connection(durability::WorkspaceConnectionCell& cell,
                                                       bool new_workspace, durability::NoticeList& notices,
                                                       std::uint8_t& migration_outcome,
                                                       const OpenWorkspaceOptions& options = {});

// What open_workspace needs: the folder of "workspace.db" and
// "workspace.keymeta", the workspace's folder in the anchors folder, and the
// data key (borrowed for the call; the record keeps its own wiped copy).
struct WorkspaceOpenRequest {
  std::filesystem::path workspace_dir;
  std::filesystem::path anchors_dir;
  std::span<const std::uint8_t, 32> data_key;
  bool new_workspace = false;
};

struct OpenedWorkspace {
  std::unique_ptr<durability::WorkspaceConnectionCell> connection;
  durability::NoticeList notices;
  std::uint8_t migration_outcome = kMigrationNothingWritten;
};

struct WorkspaceOpenFailure {
  R5Error code = R5Error::R5WriteFailed;
  durability::NoticeList notices;
  std::uint8_t migration_outcome = kMigrationNothingWritten;
};

// Opens the workspace of `request` as a session connection, in this order:
// the strict file-set check of "workspace.db"; the key-metadata file; the
// keyed read-write open (KEY_REJECTED for a wrong key) and the connection
// settings; the anchor under the anchor key (ANCHOR_MISSING, ANCHOR_INVALID
// for an anchor of another workspace or key); the key-metadata binding; the
// integrity check of the database with its full digest, compared with the
// anchor: a database behind the committed sequence is
// WORKSPACE_ROLLBACK_DETECTED, one at a recorded sequence with another nonce
// WORKSPACE_FORK_DETECTED, one ahead of it with no pending write ANCHOR_STALE,
// and one whose rows differ from the recorded digest WORKSPACE_TAMPERED. A
// write caught between its two anchor writes is settled here: the database
// holding the pending mark acknowledges it (R5_INTENT_ACKNOWLEDGED), the
// database holding the committed mark discards it (R5_INTENT_DISCARDED), and
// the anchor is rewritten. Then the record is built (change log, schema
// cookie, identity) and open_workspace_connection runs. Nothing is left open
// on failure.
std::expected<OpenedWorkspace, WorkspaceOpenFailure> open_workspace(const WorkspaceOpenRequest& request,
                                                                   const OpenWorkspaceOptions& options = {});

}  // namespace tovren::r5
