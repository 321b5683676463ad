// Rows of one insert gathered into multi-row statements. A commit writes
// hundreds of thousands of rows into tables that carry triggers; each
// statement then opens and closes its own statement journal and runs its
// program once. Gathering the rows of one table and writing them with one
// "INSERT ... VALUES (...), (...), ..." per batch stores exactly the rows the
// single-row statement would, in the same order and with the same values
// (each row's tuple is the single-row tuple with its parameters renumbered),
// at a fraction of the per-statement cost.
//
// Contract: the values of a row are recorded in the single-row statement's
// parameter order; rows reach the table only at flush(), in the order they
// were added, so a caller that must see a row (a lookup, a trigger reading
// it, the first failure of a row pass) flushes first. The first failure of a flush is kept: later adds are dropped
// and every later flush answers it again.
//
// Threads: the connection's single user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/import/commit/staged_rows.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

// The statement text of `rows` copies of the single-row insert's VALUES
// tuple: "?k" of copy r is "?(k + r*parameters)". The text must be one
// "INSERT ... VALUES (...);" whose tuple ends the statement and whose
// parameters are numbered ?1..?parameters; empty otherwise.
std::string multi_row_insert_sql(std::string_view single_row_sql, int parameters, int rows);

class MultiRowInsert {
 public:
  // How many rows one multi-row statement writes.
  static constexpr int kBatchRows = 64;

  // Prepares the single-row and the multi-row statement of `single_row_sql`
  // on `connection`; Storage when either cannot be prepared.
  static RowResult<MultiRowInsert> prepare(sqlite::Connection& connection, std::string_view single_row_sql);

  // Recording one row's values, in parameter order.
  MultiRowInsert& integer(std::int64_t value);
  MultiRowInsert& optional_integer(const std::optional<std::int64_t>& value);
  MultiRowInsert& text(std::string_view value);
  MultiRowInsert& optional_text(const std::optional<std::string>& value);
  MultiRowInsert& blob(std::span<const std::uint8_t> value);
  MultiRowInsert& null();
  // Ends the row. Inconsistent when the row has the wrong number of values
  // (the row is dropped); the kept failure once a flush failed.
  RowResult<> end_row();
  // Writes the rows gathered so far, kBatchRows at a time, the rest one by
  // one: Constraint or Storage as a single-row insert would fail.
  RowResult<> flush();

  std::size_t pending_rows() const { return values_.size() / static_cast<std::size_t>(parameters_); }

 private:
  using Value = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::uint8_t>>;

  MultiRowInsert(sqlite::Statement single, sqlite::Statement batch, int parameters);
  RowResult<> run(sqlite::Statement& statement, std::size_t first_value, int rows);

  sqlite::Statement single_;
  sqlite::Statement batch_;
  int parameters_ = 0;
  std::vector<Value> values_;
  std::size_t row_start_ = 0;
  std::optional<RowFailure> failed_;
};

}  // namespace tovren::import_commit
