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

// Executes the text as one batch under the statement check.
DatabaseResult<void> run_migration_sql(sqlite::Connection& connection, const Migration& migration);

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
