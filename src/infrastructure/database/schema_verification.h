// Schema verification by replay: a database is trusted only when its schema is
// exactly what the migrations it records produce on an empty database (plus
// the bootstrap tables), definition text included. Nothing is repaired and
// the database is only read. The replayed list depends only on the program:
// each process replays the migrations once, on a private database of its own
// (migration_replay.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"
#include "infrastructure/database/migration_list.h"

namespace tovren::database {

// The recorded versions must be an ordered prefix of `list` (already sorted and
// validated): InconsistentMigrationState, UnsupportedVersionWithoutDefinitions
// or UnsupportedFutureVersion otherwise.
DatabaseResult<void> check_applied_prefix(std::span<const Migration> list, std::span<const std::int32_t> applied);

// Answers the number of applied migrations, or a failure; a schema that
// differs from the replay is OpenDatabase (result code 14).
DatabaseResult<std::int32_t> verify_schema_against_migrations(sqlite::Connection& connection);

}  // namespace tovren::database
