// WorkspaceOpenError: the refusal to create or open a workspace database at a
// given path, with the fixed display text of each kind. Only the Database
// kind has a cause: the cause of the DatabaseError it wraps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/database/database_error.h"

namespace tovren::database {

enum class WorkspaceOpenErrorKind : std::uint8_t {
  Database,
  CreatePathExists,
  OpenPathMissing,
  OpenZeroLength,
  OpenTruncated,
  OpenNotSqlite,
  OpenUnsupportedVersion,
  OpenFutureSchema,
  ReparsePoint,
  OpenStateUnreadable,
};

struct WorkspaceOpenError {
  WorkspaceOpenErrorKind kind = WorkspaceOpenErrorKind::OpenStateUnreadable;
  std::optional<DatabaseError> database;  // set exactly for kind Database

  static WorkspaceOpenError wrap(DatabaseError error);

  std::string display_text() const;
  std::string_view kind_name() const noexcept;
  const sqlite::SqliteError* database_cause() const noexcept;
  const std::error_code* file_system_cause() const noexcept;
};

}  // namespace tovren::database
