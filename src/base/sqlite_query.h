// Small helpers that run one query on a connection and collect its answer,
// for pragmas, checks and tests. They prepare an uncached statement each time;
// hot paths use Connection::prepare_cached and Statement directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"

namespace tovren::sqlite {

// One column value, by its stored type: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string,
                           std::vector<std::uint8_t>>;
using Row = std::vector<Value>;

// Every row of the single statement `sql`.
SqliteResult<std::vector<Row>> query_rows(Connection& connection, std::string_view sql);

// The first column of the first row; nullopt when there is no row. A value of
// another type (NULL included) is a Misuse error.
SqliteResult<std::optional<std::int64_t>> query_int64(Connection& connection,
                                                      std::string_view sql);
SqliteResult<std::optional<std::string>> query_text(Connection& connection,
                                                    std::string_view sql);

// The statements of the batch `sql` in order, each with its closing
// semicolon, as sqlite3_complete delimits them (a trigger's body stays in its
// statement); text after the last complete statement is the last entry.
// Whitespace between statements is dropped.
std::vector<std::string_view> split_statements(std::string_view sql);

}  // namespace tovren::sqlite
