// Statements that the committed readers assemble at run time keep their text
// and an ordered list of parameter values together: the value at position n
// (1-based) is bound to the placeholder "?n". Placeholders are always
// numbered, so one value may be referred to more than once, and values are
// always bound, never written into the text.
//
// The count helpers answer the readers' error, a ViewError whose code is
// PERSISTENCE_UNAVAILABLE for every database failure; the cause is dropped.
//
// Contract: every call prepares, binds and steps on the given connection and
// lets its statement go before it answers; it never writes. Runs on the
// caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"

namespace tovren::committed {

// The readers' failure of a statement that cannot be prepared, bound,
// stepped or read, and of a failure with another code.
inline std::unexpected<domain::ViewError> unavailable() {
  return std::unexpected(domain::persistence_unavailable());
}
inline std::unexpected<domain::ViewError> fail_with(std::string_view code) {
  return std::unexpected(domain::view_error(code));
}

// One bound value: NULL, a signed 64-bit integer, a 64-bit float, a text or
// a blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
using SqlParams = std::vector<SqlValue>;

inline SqlValue sql_blob(std::span<const std::uint8_t> bytes) {
  return SqlValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
inline SqlValue sql_text(std::string_view text) { return SqlValue(std::string(text)); }

// The texts `name` gives each of `values`, as bound values (the members of an
// "IN (...)" list).
template <typename T, typename Name>
std::vector<SqlValue> sql_texts(const std::vector<T>& values, Name name) {
  std::vector<SqlValue> out;
  out.reserve(values.size());
  for (const T& value : values) out.push_back(sql_text(name(value)));
  return out;
}

// A writer's bound value, not copied: NULL, a signed 64-bit integer, a text
// or a blob, each kept alive by the caller until the statement has run.
using SqlArg = std::variant<std::monostate, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

// Binds the n-th of `args` to "?n", in order; answers the first failure.
sqlite::SqliteResult<void> bind_sql_args(sqlite::Statement& statement, std::initializer_list<SqlArg> args);

// Appends `value` and answers its placeholder "?n".
std::string push_param(SqlParams& params, SqlValue value);

// Binds params[i] to "?(i+1)", in order. The statement keeps its own copies of
// texts and blobs.
sqlite::SqliteResult<void> bind_sql_params(sqlite::Statement& statement, const SqlParams& params);

// An independent copy of a parameter list (texts and blobs copied), for a
// count run before a page over the same conditions.
SqlParams clone_sql_params(const SqlParams& params);

// Column `column` of the current row as a count: an integer of at least 0.
// NULL, another type or a negative value is PERSISTENCE_UNAVAILABLE.
std::expected<std::int64_t, domain::ViewError> read_count_column(const sqlite::Statement& row, int column);

// Prepares `sql`, binds `params` in order, steps to the first row and reads
// its column 0 as a signed 64-bit integer. A prepare, bind or step failure,
// no row, or a column that is not an integer is PERSISTENCE_UNAVAILABLE. The
// parameter list is consumed.
std::expected<std::int64_t, domain::ViewError> run_count_query(sqlite::Connection& connection, std::string_view sql,
                                                               SqlParams params);

// Appends the page's limit and offset to `params` and answers
// "LIMIT ?m OFFSET ?n"; an offset beyond the signed 64-bit range is
// INVALID_PAGE (nothing appended).
std::expected<std::string, domain::ViewError> page_window(SqlParams& params, const domain::PageDefinition& page);

// Prepares `sql` through the connection's statement cache (a read
// snapshot's connection is kept from one read to the next, and so are its
// statements) and binds `params`; PERSISTENCE_UNAVAILABLE on failure.
std::expected<sqlite::Statement, domain::ViewError> prepare_bound(sqlite::Connection& connection, std::string_view sql,
                                                                  const SqlParams& params);

// Steps a prepared one-row statement and reads its column 0 as a truth
// value (an integer, 0 false and anything else true); no row, another type
// or a failure is PERSISTENCE_UNAVAILABLE.
std::expected<bool, domain::ViewError> step_truth(sqlite::Statement& statement);

}  // namespace tovren::committed
