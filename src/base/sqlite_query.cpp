// One-shot queries that collect their rows into values.
#include "base/sqlite_query.h"

#include <sqlite3.h>

namespace tovren::sqlite {

namespace {

// Prepares a statement on the caller's connection, steps it and copies what it reads into owned
// values, so nothing returned by the query functions depends on the statement, which is destroyed
// on return. query_rows walks the whole result; query_int64 and query_text share first_row and
// look at one column of one row. Failures from prepare and step are passed up unchanged.
// split_statements needs no connection and returns views into its input, so that text must outlive
// them.
Value column_value(const Statement& statement, int index) {
  switch (statement.column_type(index)) {
    case ColumnType::Integer: return statement.column_int64(index);
    case ColumnType::Float: return statement.column_double(index);
    case ColumnType::Text: return std::string(statement.column_text(index));
    case ColumnType::Blob: {
      auto blob = statement.column_blob(index);
      return std::vector<std::uint8_t>(blob.begin(), blob.end());
    }
    case ColumnType::Null: break;
  }
  return std::monostate{};
}

// Steps to the first row: the statement positioned on it, or nullopt.
SqliteResult<std::optional<Statement>> first_row(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(std::move(step.error()));
  // No row is a success holding an empty optional, which callers must tell apart from an error.
  if (*step == StepResult::Done) return std::optional<Statement>();
  // The move hands over the handle without resetting it, so the row stays current.
  return std::optional<Statement>(std::move(*statement));
}

SqliteError type_error() { return make_sqlite_error(SQLITE_MISUSE, "unexpected column type"); }

}  // namespace

SqliteResult<std::vector<Row>> query_rows(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<Row> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == StepResult::Done) break;
    Row row;
    // Counted after the step, because a step may re-prepare the statement after a schema change
    // and alter its columns.
    int count = statement->column_count();
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(column_value(*statement, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

SqliteResult<std::optional<std::int64_t>> query_int64(Connection& connection,
                                                      std::string_view sql) {
  auto row = first_row(connection, sql);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  // Checked before reading, since SQLite would convert: a TEXT '12' would come back as 12.
  if ((*row)->column_type(0) != ColumnType::Integer) return std::unexpected(type_error());
  return std::optional<std::int64_t>((*row)->column_int64(0));
}

SqliteResult<std::optional<std::string>> query_text(Connection& connection,
                                                    std::string_view sql) {
  auto row = first_row(connection, sql);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  if ((*row)->column_type(0) != ColumnType::Text) return std::unexpected(type_error());
  return std::optional<std::string>(std::string((*row)->column_text(0)));
}

std::vector<std::string_view> split_statements(std::string_view sql) {
  std::vector<std::string_view> statements;
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; };
  std::size_t start = 0;
  std::string candidate;
  for (std::size_t at = 0; at < sql.size(); ++at) {
    if (sql[at] != ';') continue;
    candidate.assign(sql.substr(start, at + 1 - start));
    // In "SELECT 1; SELECT ';';" the semicolon at 18 is inside a literal, so start stays at 9 and
    // the scan goes on to 20.
    if (sqlite3_complete(candidate.c_str()) == 0) continue;
    while (start < at && is_space(sql[start])) ++start;
    statements.push_back(sql.substr(start, at + 1 - start));
    start = at + 1;
  }
  while (start < sql.size() && is_space(sql[start])) ++start;
  if (start < sql.size()) statements.push_back(sql.substr(start));
  return statements;
}

}  // namespace tovren::sqlite
