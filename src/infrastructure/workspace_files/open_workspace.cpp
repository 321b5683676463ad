// The open path step by step: passes of (schema check, checkpoint phase for an
// existing workspace, one migration step) until the schema is current, and
// the caller-side open that proves database, key metadata and anchor agree
// before the record is built.
#include "infrastructure/workspace_files/open_workspace.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration7_rebuild.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "platform/random.h"

namespace tovren::r5 {
namespace {

using database::AuthorizerMode;
using database::set_workspace_authorizer;
using durability::AnchorMark;
using durability::kNoticeProblem;
using durability::NoticeList;
using durability::push_notice_once;
using durability::WorkspaceConnection;

// The function-local static is built once, on first use, and lives until the program ends, so
// callers may keep the returned reference.
const durability::EntryInspector& open_inspector() {
  static const durability::EntryInspector inspect = database::inspect_workspace_entry;
  return inspect;
}

// The result refers either to the caller's object or to the real file system. Nothing is copied,
// so a file system given in the options must outlive its use here.
platform::FileSystem& file_system(const OpenWorkspaceOptions& options) {
  return options.file_system ? *options.file_system : platform::real_file_system();
}

// Copies the notices and leaves the source as it was. The two lists must be different objects,
// because a vector may not insert a range of its own elements.
void append(NoticeList& to, const NoticeList& from) { to.insert(to.end(), from.begin(), from.end()); }

// Puts the values measured from a database into the form the anchor keeps, so that the two can be
// compared with a plain == or !=. The initializer is positional: sequence, nonce, digest, item
// count.
AnchorMark mark_of(const IntegrityResult& integrity) {
  return AnchorMark{integrity.txn.seq, integrity.txn.nonce, integrity.digest.digest, integrity.digest.item_count};
}

// The number of applied migrations, as an ordered prefix of the list.
std::expected<std::int32_t, R5Error> applied_migrations(sqlite::Connection& connection) {
  auto applied = database::verify_schema_against_migrations(connection);
  if (!applied) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  return *applied;
}

// Integrity check of the record's connection against its committed mark.
std::expected<void, R5Error> check_against_committed(WorkspaceConnection& record, std::uint32_t dek_generation) {
  // All parts of the mark must agree. An older copy of the database can be consistent in itself
  // and still fail here: if it carries sequence 11 while the anchor's committed mark says 12, the
  // result is WorkspaceTampered.
  auto integrity = check_database_integrity(record.connection, record.data_key.span(), dek_generation);
  if (!integrity) return std::unexpected(integrity.error());
  if (mark_of(*integrity) != record.anchor_state.committed) return std::unexpected(R5Error::WorkspaceTampered);
  return {};
}

// The checkpoint phase: the connection is closed, the database copied and
// verified, then reopened and checked again. The record is retired from step 3
// until the phase succeeds.
// The parts of a checkpoint phase told as its progress: the check of the
// workspace, the checkpoint's three (its copy, the check of the copy, the
// check of the copy read back), the check of the reopened workspace.
constexpr std::int64_t kCheckpointParts = 5;

std::expected<void, R5Error> checkpoint_phase(durability::WorkspaceConnectionCell& cell, NoticeList& notices,
                                              const OpenWorkspaceOptions& options, MigrationProgress progress) {
  // Changes only this function's own copy of progress. The phase starts at 0 of 5 and reports 4
  // before the reopened workspace is checked; the numbers between come from
  // take_encrypted_checkpoint through the callback set below.
  const auto tell = [&](std::int64_t done) {
    if (!options.progress) return;
    progress.done = done;
    progress.total = kCheckpointParts;
    options.progress(progress);
  };
  tell(0);
  NoticeList phase;
  auto guard = cell.lock();
  if (!guard) {
    push_notice_once(phase, kCheckpointIncompleteNotice, kNoticeProblem);
    append(notices, phase);
    return std::unexpected(R5Error::R5SessionFenced);
  }
  WorkspaceConnection& record = **guard;
  // Notices already waiting in the record are moved out, so they are reported once. They share the
  // list of this phase, which reaches the caller on success and on failure.
  for (const durability::StartupNotice& notice : std::exchange(record.pending_notices, NoticeList{})) {
    push_notice_once(phase, notice.code, notice.level);
  }
  // The common way out after the lock is held. It retires the record, since the connection may by
  // then be closed, swapped for the in-memory one or only partly set up, and it still hands over
  // the notices gathered so far.
  auto fail = [&](R5Error code) -> std::expected<void, R5Error> {
    record.retired = true;
    push_notice_once(phase, kCheckpointIncompleteNotice, kNoticeProblem);
    append(notices, phase);
    return std::unexpected(code);
  };

  if (auto mode = set_workspace_authorizer(record, AuthorizerMode::Open); !mode) return fail(mode.error());
  if (auto verified = database::verify_workspace_connection(record); !verified) return fail(verified.error());
  // Set ahead of the risky work and cleared only at the very end, so a way out that bypasses fail,
  // such as an exception from a progress callback, also leaves the record unusable.
  record.retired = true;

  // The key metadata is read from disk again instead of relying on what was read at open. It must
  // still fit the anchor and carry the same workspace id and cipher salt that the record took over
  // then.
  auto meta = durability::read_keymeta(record.workspace_dir, open_inspector());
  if (!meta) return fail(meta.error());
  if (auto bound = durability::check_keymeta_binding(*meta, record.anchor_state); !bound) return fail(bound.error());
  if (meta->workspace_id != record.workspace_id || meta->cipher_salt != record.cipher_salt) {
    return fail(R5Error::KeymetaMismatch);
  }
  // Done before the copy, so that a checkpoint is never taken of a database that differs from the
  // committed mark.
  if (auto checked = check_against_committed(record, meta->dek_generation); !checked) return fail(checked.error());

  // No connection may stay open on the file while it is copied.
  auto memory = database::open_memory_database();
  if (!memory) return fail(R5Error::R5WriteFailed);
  // The order matters. The in-memory database is already open, so failing to get one leaves the
  // real connection in place. The kept snapshot is closed first, then the connection is swapped
  // out and closed, and the record always holds some valid connection object.
  database::close_kept_snapshot(record);
  sqlite::Connection workspace = std::exchange(record.connection, std::move(*memory));
  workspace.close();
  // The change log consists of temp tables and triggers, which vanish with their connection. The
  // list must not go on naming them.
  record.change_log.clear();

  // The options are const, so a copy takes the progress callback. It replaces any callback the
  // caller had put into the checkpoint settings.
  CheckpointEnvironment checkpoint = options.checkpoint;
  checkpoint.progress = [&](int part) { tell(part); };
  auto taken = take_encrypted_checkpoint(record, meta->dek_generation, phase, checkpoint);
  if (!taken) return fail(taken.error());

  const std::filesystem::path path = database::WorkspaceFileSet::database_in(record.workspace_dir);
  // The file is about to be opened by path again after a time with no connection on it, so the
  // file set is checked afresh, as it was at the first open.
  if (auto set = database::check_workspace_file_set(record.workspace_dir, path, true); !set) return fail(set.error());
  auto reopened = database::open_keyed_database_file(path, database::DataKeyView(record.data_key.span().data(), 32),
                                                     database::KeyedAccess::kReadWrite);
  if (!reopened) return fail(reopened.error());
  if (auto pragmas = database::apply_connection_pragmas(*reopened); !pragmas) return fail(pragmas.error());
  record.connection = std::move(*reopened);  // the in-memory database closes here
  tell(4);
  // The same comparison as before the copy, now on the new connection. It shows that the file
  // reopened is still the one the anchor's committed mark describes.
  if (auto checked = check_against_committed(record, meta->dek_generation); !checked) return fail(checked.error());
  if (auto mode = set_workspace_authorizer(record, AuthorizerMode::Open); !mode) return fail(mode.error());
  // Installing creates temp objects, so it happens between the switch to Open and the switch to
  // Locked. Only after Locked has been set does the record count as usable again.
  auto logs = database::install_change_log(record.connection);
  if (!logs) return fail(logs.error());
  record.change_log = std::move(*logs);
  if (auto mode = set_workspace_authorizer(record, AuthorizerMode::Locked); !mode) return fail(mode.error());
  record.retired = false;
  append(notices, phase);
  return {};
}

// Migration 7 needs its evidence taken and foreign keys off before the body.
std::expected<std::optional<database::Migration7Evidence>, R5Error> prepare_migration(WorkspaceConnection& record,
                                                                                     std::int32_t version) {
  // Two layers of result: an empty optional means that this version needs no evidence, while an
  // unexpected value means that preparing it failed.
  if (version != 7) return std::optional<database::Migration7Evidence>{};
  sqlite::Connection& connection = record.connection;
  if (!database::migration_preflight(connection)) return std::unexpected(R5Error::R5WriteFailed);
  auto evidence = database::prepare_migration7_evidence(connection);
  if (!evidence) return std::unexpected(R5Error::R5WriteFailed);
  if (!connection.exec("PRAGMA foreign_keys=OFF")) return std::unexpected(R5Error::R5WriteFailed);
  auto fk = database::read_pragma(connection, "foreign_keys");
  if (!fk || *fk != 0) return std::unexpected(R5Error::R5WriteFailed);
  return std::optional<database::Migration7Evidence>(std::move(*evidence));
}

// The page cache of a migration body, in KiB.
constexpr std::int64_t kMigrationCacheKib = 131072;

std::expected<void, R5Error> apply_migration_body(WorkspaceConnection& record, const database::Migration& migration,
                                                  const std::optional<database::Migration7Evidence>& evidence,
                                                  const database::MigrationRowsProgress& progress) {
  sqlite::Connection& connection = record.connection;
  // Version 7 takes its own route and returns before the settling and the schema_version insert
  // below. run() still demands afterwards that the schema counts as exactly version 7. The row
  // progress callback is not used on this route.
  if (migration.version == 7) {
    if (!evidence) return std::unexpected(R5Error::R5WriteFailed);
    auto phases = database::split_migration7_phases(migration.sql);
    if (!phases) return std::unexpected(R5Error::R5WriteFailed);
    if (!database::migration7_contact_rebuild(connection, migration.sql, *phases, *evidence)) {
      return std::unexpected(R5Error::R5WriteFailed);
    }
    return {};
  }
  if (!database::run_migration_sql(connection, migration, progress)) return std::unexpected(R5Error::R5WriteFailed);
  // A migration after the one that made the committed views' derived state
  // leaves it settled, as every write does.
  if (!database::settle_transaction_views(connection)) return std::unexpected(R5Error::R5WriteFailed);
  // Written in the same transaction as the schema change, so the version row and the schema it
  // stands for are committed or rolled back together.
  auto insert = connection.prepare("INSERT INTO schema_version(version) VALUES(?1)");
  if (!insert || !insert->bind_int64(1, migration.version) || !insert->step()) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  return {};
}

// One migration, for version `version`, as a sequenced write.
class MigrationStep {
 public:
  // Call order: run() once, settle_failure() if it failed, then post_step() in either case, and
  // only then unacknowledged(). The object keeps references to the record, options and notices, so
  // the caller must hold the cell's lock and keep all three alive throughout.
  MigrationStep(WorkspaceConnection& record, std::int32_t version, bool new_workspace,
                const OpenWorkspaceOptions& options, NoticeList& notices, MigrationProgress progress)
      : record_(record), version_(version), new_workspace_(new_workspace), options_(options), notices_(notices),
        progress_(progress) {}

  // The step's own statements; the flags say how far it got.
  std::expected<void, R5Error> run() {
    // Every failure returns at once without cleaning up. The flags dropped_, begun_ and
    // commit_stage_ tell the two later calls what has to be undone or restored.
    sqlite::Connection& connection = record_.connection;
    // 2: the connection must be what the last acknowledged write left.
    if (auto mode = set_workspace_authorizer(record_, AuthorizerMode::Open); !mode) {
      record_.retired = true;
      return std::unexpected(mode.error());
    }
    if (auto verified = database::verify_workspace_connection(record_); !verified) {
      record_.retired = true;
      return std::unexpected(verified.error());
    }
    // 3.
    auto applied = applied_migrations(connection);
    if (!applied) return std::unexpected(applied.error());
    // The step applies just the next version: version 9 needs exactly 8 applied. An existing
    // workspace must also have at least 7 applied, so migrations 1 to 7 run only in a new one.
    if (*applied != version_ - 1) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
    if (!new_workspace_ && *applied < 7) return std::unexpected(R5Error::EncryptedRecoveryCapabilityUnavailable);
    auto list = database::embedded_migration_list();
    if (!list || static_cast<std::size_t>(version_) > list->size()) return std::unexpected(R5Error::R5WriteFailed);
    // The list is zero-based while versions start at 1, so version 8 is element 7. The size check
    // above keeps the index in range.
    const database::Migration migration = (*list)[static_cast<std::size_t>(version_ - 1)];

    // 4: the change log goes; it is installed again over the new schema.
    dropped_ = true;
    for (const durability::ChangeLogTable& log : record_.change_log) {
      std::string drop;
      // Each log table has three triggers: a table named t has t_i, t_d and t_u. A missing trigger
      // is tolerated, but a missing table makes the step fail, since its DROP has no IF EXISTS.
      for (const char* suffix : {"_i", "_d", "_u"}) {
        drop += "DROP TRIGGER IF EXISTS temp." + database::quote_sql_identifier(log.log_table + suffix) + ";";
      }
      drop += "DROP TABLE temp." + database::quote_sql_identifier(log.log_table) + ";";
      if (!connection.exec(drop)) return std::unexpected(R5Error::R5WriteFailed);
    }
    record_.change_log.clear();
    // 5-7.
    if (!connection.exec("UPDATE temp.__r5_owner SET owned=2;")) return std::unexpected(R5Error::R5WriteFailed);
    auto evidence = prepare_migration(record_, version_);
    if (!evidence) return std::unexpected(evidence.error());
    // Leaves exactly one owner row holding 2, whether or not the temp table is still there after
    // the preparation.
    if (!connection.exec("CREATE TEMP TABLE IF NOT EXISTS __r5_owner(owned); DELETE FROM __r5_owner; "
                         "INSERT INTO __r5_owner VALUES(2);")) {
      return std::unexpected(R5Error::R5WriteFailed);
    }
    // 8.
    const AnchorMark committed = record_.anchor_state.committed;
    // SQLite integers are signed 64-bit, and the sequence is bound as one. Refusing the largest
    // value here means that seq, one higher than committed, still fits and cannot turn negative in
    // the cast.
    if (committed.seq >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(R5Error::R5SequenceOverflow);
    }
    const std::uint64_t seq = committed.seq + 1;
    auto nonce = platform::random_bytes<16>();
    if (!nonce) return std::unexpected(R5Error::R5RandomFailed);
    // 9-10.
    if (!connection.exec("BEGIN IMMEDIATE;")) return std::unexpected(R5Error::R5WriteFailed);
    begun_ = true;
    {
      // The new sequence and nonce go into the same transaction as the migration, so the database
      // changes its mark exactly when it changes its schema. Requiring one changed row catches a
      // missing row 1. The inner block destroys the statement before the schema work starts.
      auto update = connection.prepare("UPDATE main.tovren_txn SET seq=?1,nonce=?2 WHERE id=1");
      if (!update || !update->bind_int64(1, static_cast<std::int64_t>(seq)) || !update->bind_blob(2, *nonce) ||
          !update->step() || connection.changes() != 1) {
        return std::unexpected(R5Error::R5WriteFailed);
      }
    }
    // The body reads and writes every row of the tables it builds from: a
    // page cache that holds most of them decrypts each page once. The
    // connection's own size comes back after it.
    auto cache_before = database::read_pragma(connection, "cache_size");
    if (!cache_before) return std::unexpected(R5Error::R5WriteFailed);
    const std::string larger_cache = "PRAGMA cache_size=-" + std::to_string(kMigrationCacheKib) + ";";
    // A negative cache_size is a size in KiB, a positive one a number of pages. With -2000 before,
    // the cache grows to -131072; with -200000 it is larger already and stays. Any positive page
    // count is also replaced.
    if (*cache_before > -kMigrationCacheKib && !connection.exec(larger_cache)) {
      return std::unexpected(R5Error::R5WriteFailed);
    }
    const std::string cache_back = "PRAGMA cache_size=" + std::to_string(*cache_before) + ";";
    // 11: the body under the schema-work rules.
    if (record_.denial_flag) record_.denial_flag->exchange(false);
    if (auto mode = set_workspace_authorizer(record_, AuthorizerMode::SchemaWork); !mode) {
      return std::unexpected(mode.error());
    }
    if (fault(MigrationFaultPoint::Body)) return std::unexpected(R5Error::R5WriteFailed);
    tell(MigrationStage::Migration);
    database::MigrationRowsProgress rows;
    if (options_.progress) {
      rows = [this](std::int64_t done, std::int64_t total) { tell(MigrationStage::Migration, done, total); };
    }
    // The result is held back, not returned at once. The after_body hook, the switch to Open and
    // the old cache size come first, and they run for a failed body too.
    auto body = apply_migration_body(record_, migration, *evidence, rows);
    if (options_.after_body) options_.after_body(record_, version_);
    if (auto mode = set_workspace_authorizer(record_, AuthorizerMode::Open); !mode) {
      return std::unexpected(mode.error());
    }
    if (!connection.exec(cache_back)) return std::unexpected(R5Error::R5WriteFailed);
    if (!body) return std::unexpected(body.error());
    // 12.
    if (record_.denial_flag && record_.denial_flag->load()) return std::unexpected(R5Error::WorkspaceTampered);
    // Autocommit is on only when no transaction is open. If it is on here, the one begun above has
    // already ended and its changes can no longer be rolled back or committed together with the
    // anchor.
    if (connection.is_autocommit()) return std::unexpected(R5Error::WorkspaceTampered);
    // The body must leave the sequence and nonce as they were set above, since the anchor will be
    // written with these same values. The schema must also have moved forward by exactly one
    // version.
    auto row = database::read_r5_txn_row(connection);
    if (!row) return std::unexpected(row.error());
    if (row->seq != seq || row->nonce != *nonce) return std::unexpected(R5Error::WorkspaceTampered);
    auto now = applied_migrations(connection);
    if (!now) return std::unexpected(now.error());
    if (*now != version_) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
    // 13.
    tell(MigrationStage::Verification);
    auto row_key = derive_row_digest_key(record_.data_key.span());
    if (!row_key) return std::unexpected(row_key.error());
    // Computed inside the open transaction, so the digest covers the migrated rows before they are
    // committed. COMMIT then makes durable just the state this mark describes.
    auto digest = compute_full_workspace_digest(connection, row_key->span());
    if (!digest) return std::unexpected(digest.error());
    const AnchorMark next{seq, *nonce, digest->digest, digest->item_count};
    // 14-16: the commit stage.
    record_.anchor_state.pending = next;
    // Set before the first anchor write, because even a write that reports failure may have left
    // the pending mark on disk.
    commit_stage_ = true;
    if (fault(MigrationFaultPoint::FirstAnchor)) return std::unexpected(R5Error::R5DurableIoFailed);
    if (auto written = write_anchor(); !written) return std::unexpected(written.error());
    if (fault(MigrationFaultPoint::Commit)) return std::unexpected(R5Error::R5WriteFailed);
    if (!connection.exec("COMMIT;")) return std::unexpected(R5Error::R5WriteFailed);
    record_.anchor_state.committed = next;
    record_.anchor_state.pending.reset();
    if (fault(MigrationFaultPoint::SecondAnchor)) return std::unexpected(R5Error::R5DurableIoFailed);
    if (auto written = write_anchor(); !written) return std::unexpected(written.error());
    return {};
  }

  // After a failure once the transaction had begun: roll back and prove it.
  void settle_failure() {
    // From the commit stage on, the outcome cannot be proved from here, so it is reported as
    // unacknowledged. The pending mark is kept; on the next open, resolve_write_intent receives
    // the loaded anchor state together with the mark measured from the database.
    if (commit_stage_) {
      unacknowledged_ = true;
      // The transaction may still be open (a refused commit): it must not stay.
      if (!record_.connection.is_autocommit()) (void)record_.connection.exec("ROLLBACK;");
      return;
    }
    if (!begun_) return;
    sqlite::Connection& connection = record_.connection;
    // The failure may have come while SchemaWork was in force, so the mode is set back first.
    // SQLite ends the transaction by itself after some errors, and a ROLLBACK would then fail;
    // hence the autocommit test before it.
    bool confirmed = set_workspace_authorizer(record_, AuthorizerMode::Open).has_value();
    if (confirmed && !connection.is_autocommit() && !connection.exec("ROLLBACK;")) confirmed = false;
    if (confirmed && !connection.is_autocommit()) confirmed = false;
    if (confirmed) {
      // A ROLLBACK that reports success is not taken as proof. The row must show the committed
      // sequence and nonce again; if not, the write counts as unacknowledged and the record is
      // retired.
      auto row = database::read_r5_txn_row(connection);
      confirmed = row && row->seq == record_.anchor_state.committed.seq &&
                  row->nonce == record_.anchor_state.committed.nonce;
    }
    if (!confirmed) unacknowledged_ = true;
  }

  // Runs after every step, whatever its end.
  void post_step() {
    sqlite::Connection& connection = record_.connection;
    // A failure in this method retires the record but does not end the method, so the remaining
    // repairs and the final switch to Locked are still tried.
    if (!set_workspace_authorizer(record_, AuthorizerMode::Open)) retire();
    if (dropped_) {
      // SQLite reads 2 back for MEMORY. Changing temp_store deletes all temp tables, so this must
      // be settled before the change log is installed below, or the new log would be lost.
      auto temp_store = database::read_pragma(connection, "temp_store");
      if (!temp_store || *temp_store != 2) {
        (void)connection.exec("PRAGMA temp_store=MEMORY;");
        temp_store = database::read_pragma(connection, "temp_store");
        if (!temp_store || *temp_store != 2) retire();
      }
      if (version_ == 7) {
        if (!database::drop_migration7_evidence(connection)) retire();
        if (!database::restore_foreign_keys(connection)) retire();
      }
      // A log that was never dropped is still installed and still current.
      if (!unacknowledged_) {
        auto logs = database::install_change_log(connection);
        if (logs) {
          record_.change_log = std::move(*logs);
        } else {
          retire();
        }
        // SQLite changes the schema cookie whenever the schema changes, so the value remembered
        // before the step no longer fits after a migration. Cookie and identity are read again to
        // make the record expect the schema it now has.
        auto cookie = database::read_schema_version(connection);
        if (cookie) {
          record_.expected_schema_cookie = *cookie;
        } else {
          retire();
        }
        auto identity = database::read_user_version_and_application_id(connection);
        if (identity) {
          record_.expected_identity = *identity;
        } else {
          retire();
        }
      }
    }
    if (!set_workspace_authorizer(record_, AuthorizerMode::Locked)) retire();
  }

  bool unacknowledged() const { return unacknowledged_; }

  void retire() {
    // Safe to repeat: the notice is added only once. migration_step looks for this notice to learn
    // that a committed step left a connection that cannot be used further.
    record_.retired = true;
    push_notice_once(notices_, kConnectionRetiredNotice, kNoticeProblem);
  }

 private:
  bool fault(MigrationFaultPoint point) const { return options_.fault && options_.fault(point, version_); }

  void tell(MigrationStage stage, std::int64_t done = 0, std::int64_t total = 0) const {
    if (!options_.progress) return;
    MigrationProgress progress = progress_;
    progress.stage = stage;
    progress.done = done;
    progress.total = total;
    options_.progress(progress);
  }

  std::expected<void, R5Error> write_anchor() {
    return durability::write_anchor(file_system(options_), record_.anchor_key(), record_.anchors_dir,
                                    record_.anchor_state, notices_, open_inspector());
  }

  WorkspaceConnection& record_;
  const std::int32_t version_;
  const bool new_workspace_;
  const OpenWorkspaceOptions& options_;
  NoticeList& notices_;
  const MigrationProgress progress_;
  // True once dropping the change log has started; post_step then has to restore it.
  bool dropped_ = false;
  // True once BEGIN IMMEDIATE has succeeded; before that there is nothing to roll back.
  bool begun_ = false;
  bool commit_stage_ = false;
  // True when neither the commit nor the rollback could be proved. post_step then installs no new
  // change log, and the caller retires the record.
  bool unacknowledged_ = false;
};

// Runs one migration under a single lock. outcome is written only for a committed or an
// unacknowledged step, so after an ordinary failure it keeps the value of an earlier pass: if
// version 9 was committed and the body of 10 fails, it still says committed.
std::expected<void, R5Error> migration_step(durability::WorkspaceConnectionCell& cell, const MigrationProgress& progress,
                                            bool new_workspace, NoticeList& notices, std::uint8_t& outcome,
                                            const OpenWorkspaceOptions& options) {
  auto guard = cell.lock();
  if (!guard) return std::unexpected(R5Error::R5SessionFenced);
  WorkspaceConnection& record = **guard;
  NoticeList step = std::exchange(record.pending_notices, NoticeList{});
  MigrationStep migration(record, progress.version, new_workspace, options, step, progress);
  auto result = migration.run();
  if (!result) migration.settle_failure();
  migration.post_step();
  if (migration.unacknowledged()) {
    // Retiring must come before the append, as it adds its notice to the step's own list. The
    // error from run() is replaced by R5SessionFenced, and outcome carries the difference.
    migration.retire();
    push_notice_once(step, kWriteUnacknowledgedNotice, kNoticeProblem);
    outcome = kMigrationUnacknowledged;
    append(notices, step);
    return std::unexpected(R5Error::R5SessionFenced);
  }
  append(notices, step);
  if (!result) return result;
  outcome = kMigrationCommitted;
  // The migration itself is durable here, but the connection may have failed while being restored.
  // The caller then gets an error together with an outcome that says committed.
  for (const durability::StartupNotice& notice : step) {
    if (notice.code == kConnectionRetiredNotice) return std::unexpected(R5Error::R5SessionFenced);
  }
  return {};
}

}  // namespace

// Each phase takes the cell's lock for itself and releases it, so nothing is carried over between
// passes: the applied version is read from the database every time. A step succeeds only if that
// number rose by one, which brings the loop to its end.
std::expected<void, R5Error> open_workspace_connection(durability::WorkspaceConnectionCell& cell,
                                                       bool new_workspace, NoticeList& notices,
                                                       std::uint8_t& migration_outcome,
                                                       const OpenWorkspaceOptions& options) {
  // Asking for a version above the current one gives the current one. A workspace already at or
  // beyond the target is left unmigrated.
  const std::int32_t target = std::min(options.schema_version, kCurrentSchemaVersion);
  std::optional<std::int32_t> first_applied;
  for (;;) {
    std::int32_t applied = 0;
    {
      auto guard = cell.lock();
      if (!guard) return std::unexpected(R5Error::R5SessionFenced);
      WorkspaceConnection& record = **guard;
      if (record.retired) return std::unexpected(R5Error::R5SessionFenced);
      if (!set_workspace_authorizer(record, AuthorizerMode::Open)) {
        record.retired = true;
        return std::unexpected(R5Error::R5SessionFenced);
      }
      auto n = applied_migrations(record.connection);
      if (!n || *n >= target) {
        // On success and on a failed schema check alike, the connection goes back to Locked before
        // returning. If migration work follows, the mode stays Open, and the next phase sets it
        // again for itself.
        if (!set_workspace_authorizer(record, AuthorizerMode::Locked)) {
          record.retired = true;
          return std::unexpected(R5Error::R5SessionFenced);
        }
        if (!n) return std::unexpected(n.error());
        return {};
      }
      applied = *n;
    }
    if (!first_applied) first_applied = applied;
    MigrationProgress progress;
    progress.version = applied + 1;
    // Counted from the version found in the first pass. With 8 applied and target 10, the first
    // pass reports version 9 as step 1 of 2 and the second reports version 10 as step 2 of 2.
    progress.step = applied + 1 - *first_applied;
    progress.steps = target - *first_applied;
    if (!new_workspace) {
      if (applied == 0) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
      if (applied <= 6) return std::unexpected(R5Error::EncryptedRecoveryCapabilityUnavailable);
      progress.stage = MigrationStage::Checkpoint;
      // An existing workspace gets a fresh checkpoint before every single step, not just before
      // the first, so each copy holds the state right before that migration.
      if (auto phase = checkpoint_phase(cell, notices, options, progress); !phase) return phase;
    }
    if (auto step = migration_step(cell, progress, new_workspace, notices, migration_outcome, options); !step) {
      return step;
    }
  }
}

std::expected<OpenedWorkspace, WorkspaceOpenFailure> open_workspace(const WorkspaceOpenRequest& request,
                                                                   const OpenWorkspaceOptions& options) {
  NoticeList notices;
  // Moves the notices into the failure, so it may be called only in a return statement; the list
  // is empty afterwards.
  auto fail = [&](R5Error code, std::uint8_t outcome = kMigrationNothingWritten) {
    return std::unexpected(WorkspaceOpenFailure{code, std::move(notices), outcome});
  };
  const std::filesystem::path path = database::WorkspaceFileSet::database_in(request.workspace_dir);
  if (auto set = database::check_workspace_file_set(request.workspace_dir, path, true); !set) return fail(set.error());
  auto meta = durability::read_keymeta(request.workspace_dir, open_inspector());
  if (!meta) return fail(meta.error());
  auto session = database::open_keyed_database_file(path, request.data_key, database::KeyedAccess::kReadWrite);
  if (!session) return fail(session.error());
  if (auto pragmas = database::apply_connection_pragmas(*session); !pragmas) return fail(pragmas.error());

  auto cell = std::make_unique<durability::WorkspaceConnectionCell>(std::in_place, std::move(*session));
  {
    // The guard lives only in this block. It must be gone before open_workspace_connection is
    // called, since that locks the same cell again.
    auto guard = cell->lock();
    if (!guard) return fail(R5Error::R5SessionFenced);
    WorkspaceConnection& record = **guard;
    record.workspace_dir = request.workspace_dir;
    record.anchors_dir = request.anchors_dir;
    if (!record.data_key.assign(request.data_key)) return fail(R5Error::R5WriteFailed);
    record.workspace_id = meta->workspace_id;
    record.cipher_salt = meta->cipher_salt;

    auto state = durability::load_anchor(record.anchor_key(), record.anchors_dir, open_inspector());
    if (!state) return fail(state.error());
    record.anchor_state = std::move(*state);
    // Key metadata and anchor must fit each other before the metadata's key generation is used to
    // check the database.
    if (auto bound = durability::check_keymeta_binding(*meta, record.anchor_state); !bound) {
      return fail(bound.error());
    }
    auto integrity = check_database_integrity(record.connection, record.data_key.span(), meta->dek_generation);
    if (!integrity) return fail(integrity.error());
    // Compares the loaded anchor state with what the database really holds and reports whether the
    // state changed. Only then is the anchor written back, so an ordinary open leaves the file
    // alone.
    auto changed = resolve_write_intent(record.anchor_state, mark_of(*integrity), notices);
    if (!changed) return fail(changed.error());
    if (*changed) {
      if (auto written = durability::write_anchor(file_system(options), record.anchor_key(), record.anchors_dir,
                                                  record.anchor_state, notices, open_inspector());
          !written) {
        return fail(written.error());
      }
    }

    if (auto mode = set_workspace_authorizer(record, AuthorizerMode::Open); !mode) return fail(mode.error());
    auto logs = database::install_change_log(record.connection);
    if (!logs) return fail(logs.error());
    record.change_log = std::move(*logs);
    // Identity and schema cookie are taken after the integrity check has passed and become the
    // values that the record expects from then on.
    auto identity = database::read_user_version_and_application_id(record.connection);
    if (!identity) return fail(identity.error());
    auto cookie = database::read_schema_version(record.connection);
    if (!cookie) return fail(R5Error::R5WriteFailed);
    record.expected_identity = *identity;
    record.expected_schema_cookie = *cookie;
    if (auto mode = set_workspace_authorizer(record, AuthorizerMode::Locked); !mode) return fail(mode.error());
  }

  std::uint8_t outcome = kMigrationNothingWritten;
  // Notices from all phases collect in the one list. The outcome goes along with a failure too, so
  // the caller can tell an open that wrote nothing from one that failed after a migration was
  // committed.
  if (auto opened = open_workspace_connection(*cell, request.new_workspace, notices, outcome, options); !opened) {
    return fail(opened.error(), outcome);
  }
  return OpenedWorkspace{std::move(cell), std::move(notices), outcome};
}

}  // namespace tovren::r5
