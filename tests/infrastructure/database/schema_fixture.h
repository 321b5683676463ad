// Helpers shared by the schema tests: databases brought to a given migration
// version exactly as workspace creation does, and statements run with their
// exact failure text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/workspace_schema.h"

namespace tovren::database::testing {

inline sqlite::Connection open_memory() {
  auto connection = open_memory_database();
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

// A new database with the bootstrap tables and schema_version, at migration
// version `version` (0 for none), with foreign keys and recursive triggers on.
inline sqlite::Connection database_at_version(std::int32_t version) {
  sqlite::Connection connection = open_memory();
  EXPECT_TRUE(connection.exec("PRAGMA encoding = 'UTF-8';").has_value());
  EXPECT_TRUE(check_foreign_keys_and_triggers(connection).has_value());
  EXPECT_TRUE(connection.exec(kBootstrapTablesSql).has_value());
  EXPECT_TRUE(create_schema_version_table(connection).has_value());
  auto list = embedded_migration_list();
  EXPECT_TRUE(list.has_value());
  for (std::int32_t v = 1; v <= version; ++v) {
    auto applied = apply_migration(connection, (*list)[static_cast<std::size_t>(v - 1)]);
    EXPECT_TRUE(applied.has_value()) << "migration " << v << ": "
                                     << (applied ? "" : applied.error().display_text() +
                                         (applied.error().sqlite_source ? " / " + applied.error().sqlite_source->message : ""));
  }
  return connection;
}

inline sqlite::Connection fresh_workspace() {
  sqlite::Connection connection = open_memory();
  auto created = create_workspace_schema(connection);
  EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().display_text());
  return connection;
}

inline void exec_ok(sqlite::Connection& connection, std::string_view sql) {
  auto r = connection.exec(sql);
  ASSERT_TRUE(r.has_value()) << sql << "\n-> " << r.error().message;
}

// The library's message of the failure of `sql` ("" when it succeeds).
inline std::string failure_text(sqlite::Connection& connection, std::string_view sql) {
  auto r = connection.exec(sql);
  return r ? std::string() : r.error().message;
}

inline std::int64_t count_of(sqlite::Connection& connection, std::string_view sql) {
  auto value = sqlite::query_int64(connection, sql);
  EXPECT_TRUE(value.has_value() && value->has_value()) << sql;
  return value && *value ? **value : -1;
}

inline const char* kClock = "2025-03-01T14:05:09.123+02:00";

}  // namespace tovren::database::testing
