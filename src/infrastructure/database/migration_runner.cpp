// The migration runner and the migration 7 machinery around the rebuild.
//
// The statement check: on a plain connection a migration authorizer denies
// SQLite's transaction (22) and savepoint (32) actions and records the attempt;
// on a session connection the workspace authorizer already in place stays in
// charge. A batch that leaves the connection outside a transaction ended the
// runner's transaction and is refused as well.
#include "infrastructure/database/migration_runner.h"

#include <algorithm>
#include <memory>
#include <string>
#include <variant>

#include "base/sqlite_authorizer.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/account_summaries.h"
#include "infrastructure/database/migration7_rebuild.h"
#include "infrastructure/database/migration_replay.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/database/transaction_views.h"

namespace tovren::database {
namespace {

DatabaseError read_state(sqlite::SqliteError error) {
  return sqlite_failure(DatabaseErrorKind::ReadDatabaseState, std::move(error));
}

// Absent means the temp schema has no __r5_owner entry. NotOwned means it has one, but its first
// row does not confirm ownership or there is no row.
enum class OwnerState { Absent, Owned, NotOwned };

// The temp schema is asked first because selecting from a missing table would be an error, while
// here absence is an ordinary answer.
sqlite::SqliteResult<OwnerState> r5_owner_state(sqlite::Connection& connection) {
  auto count = sqlite::query_int64(connection, "SELECT count(*) FROM temp.sqlite_schema WHERE name='__r5_owner'");
  if (!count) return std::unexpected(count.error());
  if (!*count || **count == 0) return OwnerState::Absent;
  // The comparison yields 1, 0 or NULL. NULL does not arrive as an integer, so it ends as NotOwned
  // like 0 does.
  auto rows = sqlite::query_rows(connection, "SELECT owned=2 FROM temp.__r5_owner");
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return OwnerState::NotOwned;
  const auto* owned = std::get_if<std::int64_t>(&rows->front().front());
  return owned && *owned != 0 ? OwnerState::Owned : OwnerState::NotOwned;
}

// Folds A to Z only, independent of locale. The size test comes first because std::equal reads as
// many characters from b as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The text as one batch, or one statement after the other when someone
// follows its progress.
sqlite::SqliteResult<void> execute_text(sqlite::Connection& connection, std::string_view sql,
                                        const MigrationRowsProgress& progress) {
  if (!progress) return connection.exec(sql);
  for (std::string_view statement : sqlite::split_statements(sql)) {
    // A fill statement is not sent to SQLite in this mode: fill_transaction_views does its work
    // and reports the progress. The statements around it keep their order, so what the fill reads
    // must be created by earlier ones.
    if (is_transaction_view_fill(statement)) {
      if (!fill_transaction_views(connection, progress)) {
        return std::unexpected(sqlite::make_sqlite_error(1, "the derived state could not be built"));
      }
      continue;
    }
    // Stops at the first failing statement. What ran before it stays in the open transaction until
    // the caller rolls back.
    if (auto r = connection.exec(statement); !r) return r;
  }
  return {};
}

// SQLite ends the transaction by itself on some errors, and a ROLLBACK without one fails, hence
// the test. The result is dropped because the caller already holds the error to report.
void rollback_if_open(sqlite::Connection& connection) {
  if (!connection.is_autocommit()) (void)connection.exec("ROLLBACK");
}

// Migration 7: steps 3 to 8 of the runner, inside the evidence clean-up.
DatabaseResult<void> run_rebuild(sqlite::Connection& connection, const Migration& migration,
                                 const Migration7Evidence& evidence) {
  // The text is split before any setting changes, so malformed phases leave the connection as it
  // was.
  auto phases = split_migration7_phases(migration.sql);
  if (!phases) return std::unexpected(phases.error());
  if (!connection.is_autocommit()) return std::unexpected(rebuild_preflight("autocommit"));
  if (auto r = connection.exec("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(migration_failed(7, r.error()));
  auto fk = read_pragma(connection, "foreign_keys");
  if (!fk) return std::unexpected(migration_failed(7, fk.error()));
  if (*fk != 0) return std::unexpected(rebuild_preflight("foreign-keys-off-readback"));
  // IMMEDIATE takes the write lock now, so a competing writer makes the migration fail here and
  // not halfway through the rebuild.
  if (auto r = connection.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(migration_failed(7, r.error()));

  auto rebuilt = migration7_contact_rebuild(connection, migration.sql, *phases, evidence);
  if (!rebuilt) {
    // The transaction is already gone, so there is nothing to roll back and the rebuild's own
    // error stands.
    if (connection.is_autocommit()) return std::unexpected(rebuilt.error());
    auto rolled = connection.exec("ROLLBACK");
    // The original error is returned only when the rollback succeeded and autocommit confirms it.
    // Otherwise the state of the connection is unknown, and "rollback-unproven" replaces that
    // error.
    if (rolled && connection.is_autocommit()) return std::unexpected(rebuilt.error());
    return std::unexpected(rebuild_discarded("rollback-unproven"));
  }
  auto committed = connection.exec("COMMIT");
  if (committed) {
    if (connection.is_autocommit()) return {};
    return std::unexpected(rebuild_discarded("commit-readback"));
  }
  // A failed COMMIT, for instance on a busy database, can leave the transaction open, and then
  // this ROLLBACK settles it. If the ROLLBACK fails as well, nobody can tell whether the changes
  // were stored, so the answer is "commit-uncertain".
  auto rolled = connection.exec("ROLLBACK");
  if (rolled && connection.is_autocommit()) return std::unexpected(migration_failed(7, committed.error()));
  return std::unexpected(rebuild_discarded("commit-uncertain"));
}

// Order matters: the pre-flight checks the untouched database, the evidence is copied before the
// rebuild changes anything, and both clean-up steps run whatever the rebuild answered.
DatabaseResult<void> apply_migration7(sqlite::Connection& connection, const Migration& migration) {
  if (auto r = migration_preflight(connection); !r) return r;
  auto evidence = prepare_migration7_evidence(connection);
  // Some evidence tables may exist already, so they are dropped here too. Foreign keys have not
  // been switched off yet and need no restoring.
  if (!evidence) {
    (void)drop_migration7_evidence(connection);
    return std::unexpected(evidence.error());
  }
  DatabaseResult<void> outcome = run_rebuild(connection, migration, *evidence);
  auto dropped = drop_migration7_evidence(connection);
  auto restored = restore_foreign_keys(connection);
  // Failures are ranked: a connection left without foreign key enforcement outweighs the rebuild's
  // error, which outweighs leftover evidence tables.
  if (!restored) return restored;
  if (!outcome) return outcome;
  if (!dropped) return std::unexpected(rebuild_discarded("temp-evidence-cleanup"));
  return {};
}

}  // namespace

sqlite::SqliteResult<std::int64_t> read_pragma(sqlite::Connection& connection, std::string_view name) {
  auto value = sqlite::query_int64(connection, "PRAGMA " + std::string(name));
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(sqlite::make_sqlite_error(1, "the pragma answered no row"));
  return **value;
}

// Absent and NotOwned both become false here. Code that must tell them apart, as run_migration_sql
// does, uses r5_owner_state directly.
sqlite::SqliteResult<bool> is_r5_owned_connection(sqlite::Connection& connection) {
  auto state = r5_owner_state(connection);
  if (!state) return std::unexpected(state.error());
  return *state == OwnerState::Owned;
}

// Precondition: the caller has opened a transaction. It stays open on success, and after a failure
// the caller has to roll it back.
DatabaseResult<void> run_migration_sql(sqlite::Connection& connection, const Migration& migration,
                                       const MigrationRowsProgress& progress) {
  auto owner = r5_owner_state(connection);
  if (!owner) return std::unexpected(migration_failed(migration.version, owner.error()));
  if (*owner == OwnerState::NotOwned) {
    return std::unexpected(migration_failed(
        migration.version, sqlite::make_sqlite_error(23 /* SQLITE_AUTH */, "the connection is not the session's own")));
  }
  // A connection holds one authorizer at a time, so installing this one on a session connection
  // would replace the session's own.
  const bool install = *owner == OwnerState::Absent;
  // Shared ownership, because the connection keeps a copy of the callback while this function
  // reads the flag after the callback is removed.
  auto attempted = std::make_shared<bool>(false);
  if (install) {
    auto installed = connection.set_authorizer([attempted](const sqlite::AuthorizerRequest& request) {
      // SQLite asks the authorizer while it compiles a statement, so a denied BEGIN or SAVEPOINT
      // never runs. The flag later separates this refusal from an ordinary SQL error.
      if (request.action == sqlite::action::kTransaction || request.action == sqlite::action::kSavepoint) {
        *attempted = true;
        return sqlite::AuthorizerAnswer::Deny;
      }
      return sqlite::AuthorizerAnswer::Allow;
    });
    if (!installed) return std::unexpected(migration_failed(migration.version, installed.error()));
  }
  auto executed = execute_text(connection, migration.sql, progress);
  if (install) {
    // Removed before the result is looked at, on success and failure alike: left in place, it
    // would deny the caller's own COMMIT or ROLLBACK.
    if (auto removed = connection.set_authorizer({}); !removed) {
      return std::unexpected(migration_failed(migration.version, removed.error()));
    }
  }
  if (!executed) {
    if (*attempted) return std::unexpected(transaction_control(migration.version));
    return std::unexpected(migration_failed(migration.version, executed.error()));
  }
  if (connection.is_autocommit()) return std::unexpected(transaction_control(migration.version));
  return {};
}

// Version 7 goes its own way because it must switch foreign keys off, which cannot be done once
// the transaction below has begun. Every other version runs its text, the account totals and its
// version row in one transaction.
DatabaseResult<void> apply_migration(sqlite::Connection& connection, const Migration& migration) {
  if (migration.version == 7) return apply_migration7(connection, migration);
  if (auto r = connection.exec("BEGIN DEFERRED"); !r) return std::unexpected(migration_failed(migration.version, r.error()));
  // Each failure after BEGIN leaves through here, so no return path keeps the transaction open.
  auto fail = [&](DatabaseError error) -> DatabaseResult<void> {
    rollback_if_open(connection);
    return std::unexpected(std::move(error));
  };
  if (auto r = run_migration_sql(connection, migration); !r) return fail(r.error());
  // Each account's kept money, once its migration has marked every
  // transaction, is worked out before the migration counts as applied.
  if (!settle_account_summaries(connection)) {
    return fail(migration_failed(migration.version, sqlite::make_sqlite_error(1, "the kept totals could not be built")));
  }
  {
    // The version row belongs to the same transaction as the schema change, so neither can be
    // stored without the other. The block ends the statement's life before COMMIT.
    auto insert = connection.prepare("INSERT INTO schema_version (version) VALUES (?1)");
    if (!insert) return fail(migration_failed(migration.version, insert.error()));
    if (auto b = insert->bind_int64(1, migration.version); !b) return fail(migration_failed(migration.version, b.error()));
    if (auto s = insert->step(); !s) return fail(migration_failed(migration.version, s.error()));
  }
  // A COMMIT that fails may leave the transaction open, so this path rolls back too.
  if (auto r = connection.exec("COMMIT"); !r) return fail(migration_failed(migration.version, r.error()));
  return {};
}

// Cheap comparisons come first and the scans of the whole database last, so an unsuitable database
// is turned away early.
DatabaseResult<void> migration_preflight(sqlite::Connection& connection) {
  auto applied = read_applied_versions(connection);
  // The list must match exactly: 1 to 5, or 1 to 7, is refused, and a failed read gives the same
  // answer.
  if (!applied || *applied != std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}) {
    return std::unexpected(rebuild_preflight("predecessor-versions"));
  }
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(rebuild_preflight("definitions"));
  // The bootstrap tables belong to every workspace: a session connection has
  // them, and so does a freshly bootstrapped workspace being created on a plain
  // connection. The reference then has their text too, so both are compared.
  auto owned = is_r5_owned_connection(connection);
  if (!owned) return std::unexpected(read_state(owned.error()));
  auto has_compat = table_exists(connection, "tovren_compat");
  auto has_txn = table_exists(connection, "tovren_txn");
  if (!has_compat) return std::unexpected(read_state(has_compat.error()));
  if (!has_txn) return std::unexpected(read_state(has_txn.error()));
  // Asks for six migrations, not seven: replaying the seventh comes through this pre-flight
  // itself. One of the three signs is enough to expect both bootstrap tables, so a database with
  // just one of them reports the other as missing.
  auto reference = replayed_schema_objects(6, *owned || *has_compat || *has_txn);
  if (!reference) return std::unexpected(reference.error());
  auto live = schema_object_list(connection);
  if (!live) return std::unexpected(live.error());
  if (*live != *reference) {
    DatabaseError error = make_error(DatabaseErrorKind::UnrecognizedExistingDatabase);
    // Two passes put every difference into one error. With a and b in the reference, and a changed
    // b plus c in the live list, a is missing, b mismatched and c unexpected.
    for (const auto& [key, value] : *reference) {
      auto it = live->find(key);
      if (it == live->end()) {
        error.missing_objects.push_back(key);
      } else if (it->second != value) {
        error.mismatched_objects.push_back(key);
      }
    }
    for (const auto& [key, value] : *live) {
      if (!reference->contains(key)) error.unexpected_objects.push_back(key);
    }
    return std::unexpected(std::move(error));
  }
  if (auto r = check_encoding(connection); !r) return r;
  if (!connection.is_autocommit()) return std::unexpected(rebuild_preflight("autocommit"));
  auto fk = read_pragma(connection, "foreign_keys");
  if (!fk) return std::unexpected(migration_failed(7, fk.error()));
  // restore_foreign_keys switches enforcement on without knowing the earlier value, so requiring 1
  // here makes the setting the same before and after.
  if (*fk != 1) return std::unexpected(rebuild_preflight("foreign-keys-on"));
  auto rt = read_pragma(connection, "recursive_triggers");
  if (!rt) return std::unexpected(migration_failed(7, rt.error()));
  if (*rt != 1) return std::unexpected(rebuild_preflight("recursive-triggers"));
  auto journal = sqlite::query_text(connection, "PRAGMA journal_mode");
  if (!journal) return std::unexpected(migration_failed(7, journal.error()));
  const std::string mode = journal->value_or("");
  // "memory" is accepted without looking at synchronous. "delete" also needs synchronous 3, which
  // is EXTRA in SQLite. Other modes, such as "wal", and a missing answer are refused.
  if (!ascii_iequals(mode, "memory")) {
    if (!ascii_iequals(mode, "delete")) return std::unexpected(rebuild_preflight("journal-mode"));
    auto synchronous = read_pragma(connection, "synchronous");
    if (!synchronous) return std::unexpected(migration_failed(7, synchronous.error()));
    if (*synchronous != 3) return std::unexpected(rebuild_preflight("synchronous"));
  }
  auto sound = integrity_check_ok(connection);
  if (!sound) return std::unexpected(migration_failed(7, sound.error()));
  if (!*sound) return std::unexpected(rebuild_preflight("integrity-check"));
  // Enforcement checks only writes made while it is on, so older dangling references can exist.
  // Each row of this check is one violation, so a single row is enough to refuse.
  auto dangling = query_has_row(connection, "SELECT * FROM pragma_foreign_key_check");
  if (!dangling) return std::unexpected(migration_failed(7, dangling.error()));
  if (*dangling) return std::unexpected(rebuild_preflight("foreign-key-check"));
  return {};
}

// Runs in autocommit, so the temporary tables are not undone by a later ROLLBACK of the rebuild
// and have to be dropped explicitly.
DatabaseResult<Migration7Evidence> prepare_migration7_evidence(sqlite::Connection& connection) {
  // Must come before the tables are created, because changing temp_store deletes existing
  // temporary tables. The negative cache size counts KiB, so it allows 2 MiB.
  if (auto r = connection.exec("PRAGMA temp_store=MEMORY; PRAGMA temp.cache_size=-2048;"); !r) {
    return std::unexpected(migration_failed(7, r.error()));
  }
  auto options = sqlite::query_rows(
      connection, "SELECT sqlite_compileoption_used('TEMP_STORE=0'), sqlite_compileoption_used('TEMP_STORE=1')");
  if (!options || options->size() != 1) {
    return std::unexpected(migration_failed(7, options ? sqlite::make_sqlite_error(1, "no row") : options.error()));
  }
  for (const auto& value : options->front()) {
    const auto* used = std::get_if<std::int64_t>(&value);
    if (!used || *used != 0) return std::unexpected(rebuild_preflight("temp-store-memory"));
  }
  auto temp_store = read_pragma(connection, "temp_store");
  if (!temp_store) return std::unexpected(migration_failed(7, temp_store.error()));
  // 2 is SQLite's value for MEMORY; reading it back proves that the setting took effect.
  if (*temp_store != 2) return std::unexpected(rebuild_preflight("temp-store-memory"));

  std::string batch;
  for (const EvidenceTable& table : migration7_evidence_tables()) {
    batch += "CREATE TEMP TABLE ";
    batch += table.name;
    // The contact copy holds just these seven columns, while the other tables are copied whole.
    // CREATE TABLE AS takes over rows but no keys, constraints or triggers.
    if (table.name == "m7_old_contact") {
      batch += " AS SELECT contact_id,introduced_import_id,introducing_card_id,display_name,search_name,"
               "display_rule_version,content_warning_hash FROM contact;";
    } else {
      batch += " AS SELECT * FROM \"";
      batch += table.source;
      batch += "\";";
    }
  }
  // Without a surrounding transaction each table is created on its own, so a failure midway leaves
  // the earlier ones for the caller to drop.
  if (auto r = connection.exec(batch); !r) return std::unexpected(migration_failed(7, r.error()));

  Migration7Evidence evidence;
  auto rows = sqlite::query_rows(
      connection,
      "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN "
      "('card_occurrence_identity_insert','phone_entry_source_insert','committed_import_seal_insert',"
      "'resolution_event_transition_insert') ORDER BY name");
  if (!rows) return std::unexpected(migration_failed(7, rows.error()));
  for (const auto& row : *rows) {
    // A row without two text values is skipped, which leaves the count below four and so ends in
    // the same failure as an absent trigger.
    if (row.size() < 2 || !std::holds_alternative<std::string>(row[0]) ||
        !std::holds_alternative<std::string>(row[1])) {
      continue;
    }
    evidence.dependency_triggers.push_back({std::get<std::string>(row[0]), std::get<std::string>(row[1])});
  }
  // Trigger names are unique within a schema, so four names can give at most four rows, and any
  // other count means one is missing.
  if (evidence.dependency_triggers.size() != 4) {
    return std::unexpected(rebuild_validation("expected-dependency-missing"));
  }
  auto objects = schema_object_list(connection);
  if (!objects) return std::unexpected(objects.error());
  evidence.schema_before = std::move(*objects);
  return evidence;
}

DatabaseResult<void> restore_foreign_keys(sqlite::Connection& connection) {
  if (!connection.is_autocommit()) return std::unexpected(rebuild_discarded("transaction-open"));
  auto set = connection.exec("PRAGMA foreign_keys = ON");
  auto value = read_pragma(connection, "foreign_keys");
  if (!set || !value || *value != 1) return std::unexpected(rebuild_discarded("foreign-keys-restore"));
  return {};
}

}  // namespace tovren::database
