// check_schema_current: whether a workspace records exactly the twelve
// migrations this program defines, in order. It reads the migration record
// only (the schema objects are proven by the verification at open) and
// changes nothing.
#pragma once

#include <span>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"
#include "infrastructure/database/migration_list.h"

namespace tovren::database {

DatabaseResult<void> check_schema_current(sqlite::Connection& connection);

// The same check against a given list of definitions (validated first).
DatabaseResult<void> check_schema_current(sqlite::Connection& connection, std::span<const Migration> definitions);

}  // namespace tovren::database
