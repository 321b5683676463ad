// Typed column reads of the committed matching readers: a value of another
// storage type than the reader expects (NULL included, unless the column is
// optional) is an UnexpectedType failure naming the column.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/sqlite_statement.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::committed::detail {

// The storage type is tested before the value is read because SQLite's integer getter converts
// silently: the text 'abc' would come back as 0.
inline std::expected<std::int64_t, DatabaseFailure> integer_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
  }
  return s.column_int64(column);
}

// NULL gives an empty optional, which is a success. Any other type than integer still fails
// through integer_column, with the same column in the failure.
inline std::expected<std::optional<std::int64_t>, DatabaseFailure> optional_integer_column(const sqlite::Statement& s,
                                                                                            int column) {
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
  auto value = integer_column(s, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

// Returns an owned copy, since SQLite's text pointer does not outlive the next step or reset of
// the statement. An empty text is a valid value; NULL is a failure.
inline std::expected<std::string, DatabaseFailure> text_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
  }
  return std::string(s.column_text(column));
}

inline std::expected<std::optional<std::string>, DatabaseFailure> optional_text_column(const sqlite::Statement& s,
                                                                                        int column) {
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::string>();
  auto value = text_column(s, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// Hands on the statement's own span without copying. The bytes belong to the current row, so a
// caller must use or copy them before the statement is stepped or reset.
inline std::expected<std::span<const std::uint8_t>, DatabaseFailure> blob_column(const sqlite::Statement& s,
                                                                                  int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
  }
  return s.column_blob(column);
}

// Reads the columns of one row into fields, keeping the first failure; later
// reads after a failure do nothing.
class RowReader {
 public:
  // Keeps a reference, so the statement must outlive the reader and stay on the same row while the
  // fields are read.
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  // The column is read before take looks for an earlier failure; after one, the value is dropped
  // and `out` keeps what it held.
  void integer(int column, std::int64_t& out) { take(integer_column(row_, column), out); }
  void optional_integer(int column, std::optional<std::int64_t>& out) {
    take(optional_integer_column(row_, column), out);
  }
  void text(int column, std::string& out) { take(text_column(row_, column), out); }
  void optional_text(int column, std::optional<std::string>& out) { take(optional_text_column(row_, column), out); }
  void blob(int column, std::vector<std::uint8_t>& out) {
    if (failure_) return;
    auto bytes = blob_column(row_, column);
    if (!bytes) {
      failure_ = bytes.error();
      return;
    }
    // Copies the bytes, so `out` stays valid after the statement moves on.
    out.assign(bytes->begin(), bytes->end());
  }

  // Meant to be tested once after the last read. If it is set, the fields from the failing column
  // on were not filled and the row must not be used.
  const std::optional<DatabaseFailure>& failure() const { return failure_; }

 private:
  // Stores either the value or the first failure, never both. A later failure does not replace the
  // first, so the reported column is the earliest one that failed in call order.
  template <typename T, typename U>
  void take(std::expected<T, DatabaseFailure>&& value, U& out) {
    if (failure_) return;
    if (!value) {
      failure_ = std::move(value.error());
    } else {
      out = std::move(*value);
    }
  }

  const sqlite::Statement& row_;
  std::optional<DatabaseFailure> failure_;
};

}  // namespace tovren::committed::detail
