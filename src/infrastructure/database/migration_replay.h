// The schema the embedded migrations produce on an empty database: the
// reference of the schema verification and of migration 7's pre-flight. It
// depends on nothing but the program (the embedded texts and the engine), so
// each process keeps one private replay database and takes it forward one
// migration at a time, keeping the object list of every count it passes: a
// creation, which verifies the schema after each of its twelve steps, replays
// twelve migrations instead of one series per step. A replay that fails is
// dropped and nothing of it is kept; the next call starts a new one.
#pragma once

#include <cstddef>
#include <functional>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {

// The object list that the first `count` embedded migrations produce on an
// empty database, and with `bootstrap_tables` the two bootstrap tables
// (kBootstrapTablesSql) beside them. `count` above the embedded list is
// InvalidMigrationDefinition.
DatabaseResult<SchemaObjectList> replayed_schema_objects(std::size_t count, bool bootstrap_tables);

// Runs `body` on the replay database with every embedded migration applied
// (no bootstrap tables); `body` only reads. Answers its result, or the
// failure of the replay.
DatabaseResult<void> with_complete_replay(const std::function<DatabaseResult<void>(sqlite::Connection&)>& body);

}  // namespace tovren::database
