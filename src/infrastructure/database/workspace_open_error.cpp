// Display texts and causes of WorkspaceOpenError.
#include "infrastructure/database/workspace_open_error.h"

#include <array>
#include <utility>

namespace tovren::database {
namespace {

// Turns a refusal to create or open a workspace into a fixed text, a kind name and, for a wrapped
// database failure, its underlying cause. One table, indexed by the numeric value of the kind,
// supplies names and texts, while the Database kind passes questions about text and cause to the
// DatabaseError it wraps. The accessors only read the error, so they can be called in any order.
struct KindText {
  std::string_view name;
  std::string_view text;
};

// Row order must follow WorkspaceOpenErrorKind, because the kind's number is the index:
// OpenZeroLength is 3 and picks the fourth row. A missing row would still compile and leave empty
// views at the end.
constexpr std::array<KindText, 10> kKinds = {{
    {"Database", ""},
    {"CreatePathExists",
     "CREATE_PATH_EXISTS. The requested workspace database path already contains an existing file or directory; no "
     "new workspace was created and nothing was written."},
    {"OpenPathMissing", "OPEN_PATH_MISSING. No workspace database file exists at the requested path."},
    {"OpenZeroLength", "OPEN_ZERO_LENGTH. The workspace database file exists but is empty (zero bytes); it is not a workspace."},
    {"OpenTruncated",
     "OPEN_TRUNCATED. The workspace database file is shorter than the size its own header records; it appears "
     "truncated or incompletely copied."},
    {"OpenNotSqlite", "OPEN_NOT_SQLITE. The requested path does not contain a SQLite database file, so it is not a workspace."},
    {"OpenUnsupportedVersion",
     "OPEN_UNSUPPORTED_VERSION. The file opened as a SQLite database but carries no Tovren workspace migration history "
     "this build can adopt."},
    {"OpenFutureSchema", "OPEN_FUTURE_SCHEMA. The workspace was written by a newer Tovren version; an older build never opens it."},
    {"ReparsePoint",
     "REPARSE_POINT. The workspace database path, or the directory that holds it, is a reparse point (a symbolic link "
     "or a junction); the workspace was refused and nothing was written."},
    {"OpenStateUnreadable",
     "OPEN_STATE_UNREADABLE. The workspace database state could not be inspected (a read error on the database or its "
     "journal); the workspace was refused and the files were left as found."},
}};

}  // namespace

WorkspaceOpenError WorkspaceOpenError::wrap(DatabaseError error) {
  WorkspaceOpenError out;
  // Kind and wrapped error are set together; the default kind would hide the error from
  // display_text and both cause accessors.
  out.kind = WorkspaceOpenErrorKind::Database;
  out.database = std::move(error);
  return out;
}

std::string WorkspaceOpenError::display_text() const {
  // A Database kind without a wrapped error gives an empty string instead of reading an empty
  // optional.
  if (kind == WorkspaceOpenErrorKind::Database) return database ? database->display_text() : std::string();
  return std::string(kKinds[static_cast<std::size_t>(kind)].text);
}

std::string_view WorkspaceOpenError::kind_name() const noexcept {
  return kKinds[static_cast<std::size_t>(kind)].name;
}

// Null means either another kind or a wrapped error that has no SQLite cause to give.
const sqlite::SqliteError* WorkspaceOpenError::database_cause() const noexcept {
  return kind == WorkspaceOpenErrorKind::Database && database ? database->database_cause() : nullptr;
}

const std::error_code* WorkspaceOpenError::file_system_cause() const noexcept {
  return kind == WorkspaceOpenErrorKind::Database && database ? database->file_system_cause() : nullptr;
}

}  // namespace tovren::database
