// The schema currency check.
#include "infrastructure/database/schema_currency.h"

#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/schema_verification.h"

namespace tovren::database {

// Compares the versions recorded in schema_version with the migration definitions, stopping at the
// first failure. The one-argument form supplies the program's own texts. Sorting comes first
// because check_applied_prefix compares by position, and the table's existence is tested before
// its rows are read, so a missing table gets its own error kind.
DatabaseResult<void> check_schema_current(sqlite::Connection& connection) {
  const std::vector<Migration> texts = migration_sql_texts();
  return check_schema_current(connection, texts);
}

DatabaseResult<void> check_schema_current(sqlite::Connection& connection, std::span<const Migration> definitions) {
  auto list = sorted_migration_list(definitions);
  if (!list) return std::unexpected(list.error());
  auto exists = table_exists(connection, "schema_version");
  if (!exists) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, exists.error()));
  if (!*exists) return std::unexpected(make_error(DatabaseErrorKind::MissingMigrationState));
  auto applied = read_applied_versions(connection);
  if (!applied) return std::unexpected(applied.error());
  if (auto r = check_applied_prefix(*list, *applied); !r) return r;
  // The prefix is already proven, so equal counts mean equal lists; eleven rows against twelve
  // definitions report applied 11, expected 12.
  if (applied->size() == list->size()) return {};
  DatabaseError error = make_error(DatabaseErrorKind::IncompleteMigrationState);
  error.applied = static_cast<std::int64_t>(applied->size());
  error.expected = static_cast<std::int64_t>(list->size());
  return std::unexpected(std::move(error));
}

}  // namespace tovren::database
