// The failure of one database call of the committed matching readers: what
// went wrong (the kind) and, when the engine reported an error, its extended
// result code. Callers tell success from failure, and a missing row (NoRow)
// from every other failure; the kind and message are for diagnostics.
#pragma once

#include <cstdint>
#include <string>

#include "base/sqlite_error.h"

namespace tovren::committed {

enum class DatabaseFailureKind : std::uint8_t {
  Sqlite = 0,           // the engine reported an error (see sqlite_code)
  Conversion = 1,       // a column value does not convert to the expected type or shape
  NoRow = 2,            // no row where one was required
  OutOfRange = 3,       // an integer column value out of range
  ColumnIndex = 4,      // a column index out of range
  UnexpectedType = 5,   // a column of an unexpected storage type
  InvalidPath = 6,      // an invalid database path
  UnexpectedRows = 7,   // rows where none were expected
  Other = 8,
};

struct DatabaseFailure {
  DatabaseFailureKind kind = DatabaseFailureKind::Other;
  int sqlite_code = 0;   // Sqlite only: the extended result code
  int column = -1;       // the column concerned, when one is
  std::string message;   // fixed texts of the readers ("invalid fingerprint length")

  static DatabaseFailure sqlite(const sqlite::SqliteError& error) {
    return {DatabaseFailureKind::Sqlite, error.extended_code != 0 ? error.extended_code : error.code, -1, {}};
  }
  static DatabaseFailure of(DatabaseFailureKind kind, int column = -1, std::string message = {}) {
    return {kind, 0, column, std::move(message)};
  }
  bool operator==(const DatabaseFailure&) const = default;
};

}  // namespace tovren::committed
