// The building blocks shared by the migration runner, the schema verification,
// the currency check and the contact rebuild: the applied versions, the
// private replay database with its settings, the schema_version table and the
// schema object list (a byte-ordered map from "type name" to stored SQL).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"

namespace tovren::database {

using SchemaObjectList = std::map<std::string, std::string>;

// The runner's own table, created before the first migration.
inline constexpr std::string_view kSchemaVersionTableSql =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "            version INTEGER PRIMARY KEY,\n"
    "            applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    "        )";

// The two bootstrap tables of the write discipline, one batch (289 bytes).
inline constexpr std::string_view kBootstrapTablesSql =
    "CREATE TABLE tovren_compat (id INTEGER PRIMARY KEY CHECK(id=1), dek_generation INTEGER NOT NULL "
    "CHECK(dek_generation>0));\n"
    "CREATE TABLE tovren_txn (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL CHECK(seq>=0), "
    "nonce BLOB NOT NULL CHECK(typeof(nonce)='blob' AND length(nonce)=16));";

// "SELECT version FROM schema_version ORDER BY version ASC"; ReadAppliedMigrations.
DatabaseResult<std::vector<std::int32_t>> read_applied_versions(sqlite::Connection& connection);

// A new private ":memory:" database (read-write, create, no library mutex);
// ReadDatabaseState on failure.
DatabaseResult<sqlite::Connection> open_memory_database();

// "PRAGMA encoding" must read exactly "UTF-8"; else UnsupportedWorkspaceEncoding.
DatabaseResult<void> check_encoding(sqlite::Connection& connection);

// Busy timeout 5000 ms, foreign keys and recursive triggers on and read back;
// ConnectionPrerequisite with the failing setting.
DatabaseResult<void> check_foreign_keys_and_triggers(sqlite::Connection& connection);

// Runs kSchemaVersionTableSql; InitializeMigrationMetadata on failure.
DatabaseResult<void> create_schema_version_table(sqlite::Connection& connection);

// A private replay database ready for apply_migration: UTF-8, foreign keys and
// recursive triggers on, schema_version created.
DatabaseResult<sqlite::Connection> open_replay_database();

// The schema object list of "main"; ReadDatabaseState on any failure.
DatabaseResult<SchemaObjectList> schema_object_list(sqlite::Connection& connection);

// Steps `statement` and collects column 1 of every row as text, skipping NULLs.
sqlite::SqliteResult<std::vector<std::string>> collect_nonnull_text_column(sqlite::Statement& statement);

// "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)".
sqlite::SqliteResult<bool> table_exists(sqlite::Connection& connection, std::string_view name);

}  // namespace tovren::database
