// Classification of SQLite result codes into the kinds callers branch on.
#include "base/sqlite_error.h"

#include <sqlite3.h>

namespace tovren::sqlite {

// Sorts by the primary code in the low byte, so each extended variant falls in with its family:
// 2067 (a unique constraint) masks to 19 and gives Constraint, 261 masks to 5 and gives Busy. A
// code without a case of its own, SQLITE_ERROR and SQLITE_OK included, gives Other.
SqliteErrorKind sqlite_error_kind(int result_code) noexcept {
  switch (result_code & 0xff) {
    case SQLITE_BUSY: return SqliteErrorKind::Busy;
    case SQLITE_LOCKED: return SqliteErrorKind::Locked;
    case SQLITE_CORRUPT: return SqliteErrorKind::Corrupt;
    case SQLITE_NOTADB: return SqliteErrorKind::NotADatabase;
    case SQLITE_CONSTRAINT: return SqliteErrorKind::Constraint;
    case SQLITE_READONLY: return SqliteErrorKind::ReadOnly;
    case SQLITE_FULL: return SqliteErrorKind::Full;
    case SQLITE_IOERR: return SqliteErrorKind::IoError;
    case SQLITE_CANTOPEN: return SqliteErrorKind::CantOpen;
    case SQLITE_AUTH: return SqliteErrorKind::Auth;
    case SQLITE_SCHEMA: return SqliteErrorKind::Schema;
    case SQLITE_RANGE: return SqliteErrorKind::Range;
    case SQLITE_NOMEM: return SqliteErrorKind::NoMemory;
    case SQLITE_INTERRUPT: return SqliteErrorKind::Interrupt;
    case SQLITE_MISUSE: return SqliteErrorKind::Misuse;
    default: return SqliteErrorKind::Other;
  }
}

// The names are literals, so the views stay valid for good. The switch has no default, which lets
// a compiler warn when a new kind lacks a name; the return after it serves values outside the
// enumeration.
std::string_view sqlite_error_kind_name(SqliteErrorKind kind) noexcept {
  switch (kind) {
    case SqliteErrorKind::Busy: return "BUSY";
    case SqliteErrorKind::Locked: return "LOCKED";
    case SqliteErrorKind::Corrupt: return "CORRUPT";
    case SqliteErrorKind::NotADatabase: return "NOT_A_DATABASE";
    case SqliteErrorKind::Constraint: return "CONSTRAINT";
    case SqliteErrorKind::ReadOnly: return "READ_ONLY";
    case SqliteErrorKind::Full: return "FULL";
    case SqliteErrorKind::IoError: return "IO_ERROR";
    case SqliteErrorKind::CantOpen: return "CANT_OPEN";
    case SqliteErrorKind::Auth: return "AUTH";
    case SqliteErrorKind::Schema: return "SCHEMA";
    case SqliteErrorKind::Range: return "RANGE";
    case SqliteErrorKind::NoMemory: return "NO_MEMORY";
    case SqliteErrorKind::Interrupt: return "INTERRUPT";
    case SqliteErrorKind::Misuse: return "MISUSE";
    case SqliteErrorKind::Other: return "OTHER";
  }
  return "OTHER";
}

// Takes a primary or an extended code and derives the other fields from it: 2067 is stored as
// primary 19, extended 2067 and kind Constraint, while a plain 21 fills both codes with 21. The
// message is copied, since SQLite reuses its error text on later calls.
SqliteError make_sqlite_error(int extended_code, std::string_view message) {
  return SqliteError{extended_code & 0xff, extended_code, sqlite_error_kind(extended_code),
                     std::string(message)};
}

}  // namespace tovren::sqlite
