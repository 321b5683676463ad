// The schema inventory and the replay database settings.
#include "infrastructure/database/schema_inventory.h"

#include <array>
#include <charconv>
#include <chrono>

#include "base/sqlite_query.h"

namespace tovren::database {
namespace {

// Reads a database's migration record and schema into plain values that can be compared, and
// builds private in-memory databases to replay migrations on. The schema becomes one map, so two
// databases are compared with a single map comparison; schema_version enters it as a description
// of its columns instead of its SQL. open_replay_database chains the setup helpers in a fixed
// order, and each step must succeed before the next runs. No state is kept between calls:
// everything lives in the connection passed in or returned.
std::string decimal_text(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

DatabaseError inventory_read_state(sqlite::SqliteError error) {
  return sqlite_failure(DatabaseErrorKind::ReadDatabaseState, std::move(error));
}

// The debug form of an optional text: None, or Some("...") with quotes and
// backslashes escaped.
std::string optional_text(const sqlite::Statement& row, int column) {
  // A NULL and a stored text can never look alike: a column without a default gives None, while a
  // default whose text is None gives Some("None").
  if (row.column_is_null(column)) return "None";
  std::string out = "Some(\"";
  for (char c : row.column_text(column)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace

DatabaseResult<std::vector<std::int32_t>> read_applied_versions(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT version FROM schema_version ORDER BY version ASC");
  if (!statement) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadAppliedMigrations, statement.error()));
  std::vector<std::int32_t> versions;
  while (true) {
    auto step = statement->step();
    if (!step) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadAppliedMigrations, step.error()));
    if (*step == sqlite::StepResult::Done) break;
    const std::int64_t value = statement->column_int64(0);
    // The range is tested before the narrowing cast below: 2147483648 does not fit std::int32_t
    // and is reported as a mismatch, not turned into another version number.
    if (statement->column_type(0) != sqlite::ColumnType::Integer || value < INT32_MIN || value > INT32_MAX) {
      return std::unexpected(sqlite_failure(
          DatabaseErrorKind::ReadAppliedMigrations,
          sqlite::make_sqlite_error(20 /* SQLITE_MISMATCH */, "schema_version holds a value that is not a version")));
    }
    versions.push_back(static_cast<std::int32_t>(value));
  }
  // A table without rows gives an empty vector, not an error; check_applied_prefix accepts that as
  // a valid record.
  return versions;
}

DatabaseResult<sqlite::Connection> open_memory_database() {
  sqlite::OpenOptions options;
  options.access = sqlite::OpenAccess::ReadWriteCreate;
  // Without the library's mutex, the connection must not be used by two threads at the same time.
  options.no_mutex = true;
  options.no_follow = false;
  auto connection = sqlite::Connection::open(":memory:", options);
  if (!connection) return std::unexpected(inventory_read_state(connection.error()));
  return std::move(*connection);
}

DatabaseResult<void> check_encoding(sqlite::Connection& connection) {
  auto encoding = sqlite::query_text(connection, "PRAGMA encoding");
  // A failed query, a missing value and another encoding all end in the same error kind; the
  // error's text then tells them apart, holding either the encoding read or "unreadable".
  if (!encoding || !*encoding || **encoding != "UTF-8") {
    DatabaseError error = make_error(DatabaseErrorKind::UnsupportedWorkspaceEncoding);
    error.encoding = (encoding && *encoding) ? **encoding : std::string("unreadable");
    return std::unexpected(std::move(error));
  }
  return {};
}

DatabaseResult<void> check_foreign_keys_and_triggers(sqlite::Connection& connection) {
  if (auto r = connection.set_busy_timeout(std::chrono::milliseconds(5000)); !r) {
    return std::unexpected(connection_prerequisite("busy_timeout", r.error()));
  }
  if (auto r = connection.exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;"); !r) {
    return std::unexpected(connection_prerequisite("foreign_keys/recursive_triggers", r.error()));
  }
  // SQLite ignores a change of foreign_keys inside an open transaction and reports no error, so a
  // successful exec proves nothing. Only the values read back show that both settings hold; call
  // this outside a transaction.
  auto fk = sqlite::query_int64(connection, "PRAGMA foreign_keys");
  if (!fk) return std::unexpected(connection_prerequisite("foreign_keys=ON", fk.error()));
  auto rt = sqlite::query_int64(connection, "PRAGMA recursive_triggers");
  if (!rt) return std::unexpected(connection_prerequisite("recursive_triggers=ON", rt.error()));
  if (*fk != 1 || *rt != 1) return std::unexpected(connection_prerequisite("foreign_keys/recursive_triggers"));
  return {};
}

DatabaseResult<void> create_schema_version_table(sqlite::Connection& connection) {
  if (auto r = connection.exec(kSchemaVersionTableSql); !r) {
    return std::unexpected(sqlite_failure(DatabaseErrorKind::InitializeMigrationMetadata, r.error()));
  }
  return {};
}

DatabaseResult<sqlite::Connection> open_replay_database() {
  auto replay = open_memory_database();
  if (!replay) return std::unexpected(replay.error());
  // SQLite fixes the encoding once the database has content, so this has to run before
  // create_schema_version_table.
  if (auto r = replay->exec("PRAGMA encoding = 'UTF-8';"); !r) {
    return std::unexpected(connection_prerequisite("encoding=UTF-8", r.error()));
  }
  if (auto r = check_encoding(*replay); !r) return std::unexpected(r.error());
  if (auto r = check_foreign_keys_and_triggers(*replay); !r) return std::unexpected(r.error());
  if (auto r = create_schema_version_table(*replay); !r) return std::unexpected(r.error());
  return std::move(*replay);
}

DatabaseResult<SchemaObjectList> schema_object_list(sqlite::Connection& connection) {
  SchemaObjectList list;
  {
    // SQLite's internal objects are left out whatever the case of their prefix. The schema_version
    // table is left out too, because its stored SQL may differ in layout alone; an index or
    // trigger on it is still listed with its text.
    auto statement = connection.prepare(
        "SELECT type || ' ' || name, IFNULL(sql, '') FROM sqlite_master\n"
        "             WHERE lower(substr(name, 1, 7)) <> 'sqlite_'\n"
        "               AND NOT (type = 'table' AND name = ?1)");
    if (!statement) return std::unexpected(inventory_read_state(statement.error()));
    if (auto b = statement->bind_text(1, "schema_version"); !b) return std::unexpected(inventory_read_state(b.error()));
    while (true) {
      auto step = statement->step();
      if (!step) return std::unexpected(inventory_read_state(step.error()));
      if (*step == sqlite::StepResult::Done) break;
      // The type in the key keeps a table and a trigger of the same name apart. Both texts are
      // copied because SQLite's column memory does not outlive the next step.
      list[std::string(statement->column_text(0))] = std::string(statement->column_text(1));
    }
  }
  std::string description;
  {
    // These two flags are not visible in the column rows read below, so they open the description;
    // the table made by kSchemaVersionTableSql starts with "without_rowid=0 strict=0".
    auto statement = connection.prepare("SELECT wr, strict FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    if (!statement) return std::unexpected(inventory_read_state(statement.error()));
    if (auto b = statement->bind_text(1, "schema_version"); !b) return std::unexpected(inventory_read_state(b.error()));
    auto step = statement->step();
    if (!step) return std::unexpected(inventory_read_state(step.error()));
    if (*step == sqlite::StepResult::Row) {
      description = "without_rowid=" + decimal_text(statement->column_int64(0)) + " strict=" + decimal_text(statement->column_int64(1));
    } else {
      // The column query below then yields no rows, so the description stays just this word and
      // differs from that of any existing table.
      description = "absent";
    }
  }
  {
    // Unlike table_info, table_xinfo also returns hidden and generated columns, so an added one
    // changes the description. Ordering by cid keeps the text the same from run to run, and
    // "notnull" is quoted because it is an SQL keyword.
    auto statement = connection.prepare(
        "SELECT name, type, \"notnull\", dflt_value, pk, hidden\n"
        "             FROM pragma_table_xinfo(?1) ORDER BY cid");
    if (!statement) return std::unexpected(inventory_read_state(statement.error()));
    if (auto b = statement->bind_text(1, "schema_version"); !b) return std::unexpected(inventory_read_state(b.error()));
    while (true) {
      auto step = statement->step();
      if (!step) return std::unexpected(inventory_read_state(step.error()));
      if (*step == sqlite::StepResult::Done) break;
      description += "; ";
      // For the table of kSchemaVersionTableSql the second column adds: applied_at TEXT not_null=1
      // default=Some("CURRENT_TIMESTAMP") pk=0 hidden=0.
      description += std::string(statement->column_text(0)) + " " + std::string(statement->column_text(1)) +
                     " not_null=" + decimal_text(statement->column_int64(2)) + " default=" + optional_text(*statement, 3) +
                     " pk=" + decimal_text(statement->column_int64(4)) + " hidden=" + decimal_text(statement->column_int64(5));
    }
  }
  // This key follows the "type name" form of the others and cannot overwrite one of them, since
  // the first query excludes that table. It is set even when the table is absent.
  list["table schema_version"] = std::move(description);
  return list;
}

// The caller prepares the statement and binds its values; rows are taken from its current position
// and it is not reset afterwards. Columns count from 0, so the statement must return at least two.
// A failing step discards the values gathered so far.
sqlite::SqliteResult<std::vector<std::string>> collect_nonnull_text_column(sqlite::Statement& statement) {
  std::vector<std::string> values;
  while (true) {
    auto step = statement.step();
    if (!step) return std::unexpected(step.error());
    if (*step == sqlite::StepResult::Done) break;
    if (!statement.column_is_null(1)) values.emplace_back(statement.column_text(1));
  }
  return values;
}

sqlite::SqliteResult<bool> table_exists(sqlite::Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
  if (!statement) return std::unexpected(statement.error());
  if (auto b = statement->bind_text(1, name); !b) return std::unexpected(b.error());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  // EXISTS yields one row holding 0 or 1, so a missing table is a plain false and not an error.
  // The name is compared case-sensitively, and temporary tables are not seen.
  return *step == sqlite::StepResult::Row && statement->column_int64(0) != 0;
}

}  // namespace tovren::database
