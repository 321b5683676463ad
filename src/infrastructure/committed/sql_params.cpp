// Binding parameter lists and the one-row count reads.
#include "infrastructure/committed/sql_params.h"

#include <limits>
#include <type_traits>

namespace tovren::committed {
// Keeps SQL text and its values in step: placeholders are numbered as values are appended to a
// list, and the list is later bound by position. The read helpers build on this, with
// prepare_bound turning text and list into a ready statement that run_count_query steps once.
// SQLite's own errors pass through the two bind functions but become a ViewError in the helpers
// above them.
std::string push_param(SqlParams& params, SqlValue value) {
  params.push_back(std::move(value));
  // The size is taken after the append, so a list that held two values answers "?3".
  return "?" + std::to_string(params.size());
}

sqlite::SqliteResult<void> bind_sql_args(sqlite::Statement& statement, std::initializer_list<SqlArg> args) {
  int index = 1;
  for (const SqlArg& arg : args) {
    auto bound = std::visit(
        [&](const auto& value) -> sqlite::SqliteResult<void> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::int64_t>) return statement.bind_int64(index, value);
          else if constexpr (std::is_same_v<T, std::string_view>) return statement.bind_text(index, value);
          else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) return statement.bind_blob(index, value);
          else return statement.bind_null(index);
        },
        arg);
    if (!bound) return bound;
    // The index moves on after a NULL as well, so a NULL in second place still leaves the third
    // value at ?3.
    ++index;
  }
  return {};
}

sqlite::SqliteResult<void> bind_sql_params(sqlite::Statement& statement, const SqlParams& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1 while the vector starts at 0.
    const int index = static_cast<int>(i + 1);
    auto bound = std::visit(
        [&](const auto& value) -> sqlite::SqliteResult<void> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return statement.bind_null(index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return statement.bind_int64(index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return statement.bind_double(index, value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return statement.bind_text(index, value);
          } else {
            // The byte vector is the one alternative left here; a new type added to SqlValue would
            // also land in this branch and needs its own case.
            return statement.bind_blob(index, value);
          }
        },
        params[i]);
    if (!bound) return bound;
  }
  return {};
}

SqlParams clone_sql_params(const SqlParams& params) { return SqlParams(params); }

std::expected<std::int64_t, domain::ViewError> read_count_column(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != sqlite::ColumnType::Integer) return unavailable();
  const std::int64_t value = row.column_int64(column);
  if (value < 0) return unavailable();
  return value;
}

std::expected<sqlite::Statement, domain::ViewError> prepare_bound(sqlite::Connection& connection, std::string_view sql,
                                                                  const SqlParams& params) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return unavailable();
  if (!bind_sql_params(*statement, params)) return unavailable();
  return std::move(*statement);
}

std::expected<std::int64_t, domain::ViewError> run_count_query(sqlite::Connection& connection, std::string_view sql,
                                                               SqlParams params) {
  auto statement = prepare_bound(connection, sql, params);
  // The list can go before the step because the statement holds its own copies of texts and blobs.
  params.clear();
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  // The order of the tests matters: the step result is read only once the step succeeded, and the
  // column only once there is a row. A negative integer passes here, unlike in read_count_column.
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return unavailable();
  }
  return statement->column_int64(0);
}

std::expected<std::string, domain::ViewError> page_window(SqlParams& params, const domain::PageDefinition& page) {
  // The cast below would turn an offset of 2^63 into a negative number, which SQLite treats as
  // offset 0, and the first page would come back. Checking before the appends leaves the list
  // untouched on failure.
  if (page.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail_with("INVALID_PAGE");
  }
  // Separate statements fix the order of the appends: with three values already held, the text is
  // "LIMIT ?4 OFFSET ?5".
  const std::string limit = push_param(params, static_cast<std::int64_t>(page.limit));
  const std::string offset = push_param(params, static_cast<std::int64_t>(page.offset));
  return "LIMIT " + limit + " OFFSET " + offset;
}

std::expected<bool, domain::ViewError> step_truth(sqlite::Statement& statement) {
  // The statement is not reset here, so a second call on a one-row statement finds no row and
  // fails.
  auto step = statement.step();
  if (!step || *step != sqlite::StepResult::Row || statement.column_type(0) != sqlite::ColumnType::Integer) {
    return unavailable();
  }
  return statement.column_int64(0) != 0;
}

}  // namespace tovren::committed
