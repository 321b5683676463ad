// The migration runner: applies one migration atomically under a statement
// check that keeps transaction control out of migration texts, and the extra
// machinery of migration 7 (preflight, evidence, foreign keys off and on, a
// commit whose outcome is proven).
//
// Contract: the caller holds the connection alone. apply_migration needs a
// connection outside any transaction; after any failure other than
// RebuildConnectionDiscarded the connection is outside a transaction again
// and the database is as it was before the call. RebuildConnectionDiscarded
// means the connection's state cannot be trusted and must be closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {

struct StoredDefinition {
  std::string name;
  std::string sql;
};

// What migration 7 proves its result against.
struct Migration7Evidence {
  std::vector<StoredDefinition> dependency_triggers;  // four, ordered by name
  SchemaObjectList schema_before;
};

// Applies `migration`: BEGIN, the text, the schema_version row, COMMIT (version
// 7 runs the contact rebuild instead).
DatabaseResult<void> apply_migration(sqlite::Connection& connection, const Migration& migration);

// Told while a migration text runs: `done` of `total` rows of the statement
// that takes long (migration 13's build of the derived state).
using MigrationRowsProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Executes the text under the statement check: as one batch, or with
// `progress` one statement after the other, the long one in ranges with
// the progress told after each (the same rows either way).
DatabaseResult<void> run_migration_sql(sqlite::Connection& connection, const Migration& migration,
                                       const MigrationRowsProgress& progress = {});

// The state migration 7 requires; nothing is changed.
DatabaseResult<void> migration_preflight(sqlite::Connection& connection);

// Temporary storage in memory, the nine evidence tables and the evidence.
DatabaseResult<Migration7Evidence> prepare_migration7_evidence(sqlite::Connection& connection);

// Foreign keys back on, proven by a read-back; RebuildConnectionDiscarded otherwise.
DatabaseResult<void> restore_foreign_keys(sqlite::Connection& connection);

// "PRAGMA <name>" read as one integer.
sqlite::SqliteResult<std::int64_t> read_pragma(sqlite::Connection& connection, std::string_view name);

// True for a session connection: temp.__r5_owner exists and holds owned=2.
sqlite::SqliteResult<bool> is_r5_owned_connection(sqlite::Connection& connection);

}  // namespace tovren::database
