// verify_schema_against_migrations and the prefix rule it shares with the
// currency check.
#include "infrastructure/database/schema_verification.h"

#include "infrastructure/database/migration_replay.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {

// Checks the migration record first and the live schema second. The order matters: the number of
// recorded versions decides how many migrations the reference replay covers, and that number
// identifies them only once the record is a proven prefix of the list. An empty record passes even
// when the list is empty.
DatabaseResult<void> check_applied_prefix(std::span<const Migration> list, std::span<const std::int32_t> applied) {
  if (applied.empty()) return {};
  for (std::size_t i = 1; i < applied.size(); ++i) {
    // Duplicates fail as well as disorder: 1, 3, 3 passes 4 and 3 to inconsistent_state.
    if (applied[i - 1] >= applied[i]) return std::unexpected(inconsistent_state(applied[i - 1] + 1, applied[i]));
  }
  if (list.empty()) {
    DatabaseError error = make_error(DatabaseErrorKind::UnsupportedVersionWithoutDefinitions);
    error.database_version = applied.back();
    return std::unexpected(std::move(error));
  }
  // The size test also keeps list[i] in the loop below within bounds.
  if (applied.size() > list.size() || applied.back() > list.back().version) {
    return std::unexpected(future_version(applied.back(), list.back().version));
  }
  // Finds gaps: with definitions 1, 2, 3 and recorded versions 1, 3, the second position holds 3
  // where 2 belongs.
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (applied[i] != list[i].version) return std::unexpected(inconsistent_state(list[i].version, applied[i]));
  }
  return {};
}

DatabaseResult<std::int32_t> verify_schema_against_migrations(sqlite::Connection& connection) {
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(list.error());
  auto applied = read_applied_versions(connection);
  if (!applied) return std::unexpected(applied.error());
  if (auto r = check_applied_prefix(*list, *applied); !r) return std::unexpected(r.error());

  auto reference = replayed_schema_objects(applied->size(), true);
  if (!reference) return std::unexpected(reference.error());
  auto live = schema_object_list(connection);
  if (!live) return std::unexpected(live.error());
  // Map equality covers names and definition texts, so a missing, extra or altered object fails
  // alike.
  if (*live != *reference) {
    return std::unexpected(sqlite_failure(DatabaseErrorKind::OpenDatabase,
                                          sqlite::make_sqlite_error(14 /* SQLITE_CANTOPEN */,
                                                                    "the schema differs from the migrations")));
  }
  return static_cast<std::int32_t>(applied->size());
}

}  // namespace tovren::database
