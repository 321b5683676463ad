// The error value of the SQLite binding: the library's result codes, a kind
// that groups them the way callers branch on them, and the library's message.
// A message never holds key material: statements that carry secrets report a
// fixed text instead of the library's. Callers map the kind onto their own
// codes and drop the message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovren::sqlite {

enum class SqliteErrorKind : std::uint8_t {
  Busy,          // another connection holds a conflicting lock (SQLITE_BUSY)
  Locked,        // a conflict inside this connection's own cache (SQLITE_LOCKED)
  Corrupt,       // the file's content is damaged (SQLITE_CORRUPT)
  NotADatabase,  // not a database, or the key does not open it (SQLITE_NOTADB)
  Constraint,    // a constraint or trigger RAISE refused the change
  ReadOnly,      // a write on a read-only connection or file
  Full,          // the disk or the database is full
  IoError,       // the operating system refused a read, write or sync
  CantOpen,      // the file could not be opened
  Auth,          // the authorizer denied the statement
  Schema,        // the schema changed under a statement that cannot re-prepare
  Range,         // a parameter index out of range
  NoMemory,      // an allocation failed
  Interrupt,     // the operation was interrupted
  Misuse,        // the library or this binding was used against its contract
  Other,         // every other result code (SQLITE_ERROR, ...)
};

struct SqliteError {
  int code = 0;           // primary result code (the low eight bits)
  int extended_code = 0;  // extended result code, as the library reported it
  SqliteErrorKind kind = SqliteErrorKind::Other;
  std::string message;    // the library's text, or the binding's own

  bool busy_or_locked() const noexcept {
    return kind == SqliteErrorKind::Busy || kind == SqliteErrorKind::Locked;
  }
  // The file is damaged or the key does not open it.
  bool corrupt_or_not_a_database() const noexcept {
    return kind == SqliteErrorKind::Corrupt || kind == SqliteErrorKind::NotADatabase;
  }
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

// The kind of a (primary or extended) result code.
SqliteErrorKind sqlite_error_kind(int result_code) noexcept;

// A stable name for diagnostics ("BUSY", "NOT_A_DATABASE", ...).
std::string_view sqlite_error_kind_name(SqliteErrorKind kind) noexcept;

// An error value from an extended result code and a message.
SqliteError make_sqlite_error(int extended_code, std::string_view message);

}  // namespace tovren::sqlite
