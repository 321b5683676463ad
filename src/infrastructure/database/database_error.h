// DatabaseError: the error value of the workspace database layer (migrations,
// schema verification, the currency check and the contact rebuild). Each kind
// carries the fields its display text needs; a kind that exposes a cause keeps
// the database library's error or the file-system error behind it. Command
// replies never carry these texts: callers map the kind to their own codes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/sqlite_error.h"

namespace tovren::database {

enum class DatabaseErrorKind : std::uint8_t {
  CreateWorkspaceDirectory,
  OpenDatabase,
  UnsupportedWorkspaceEncoding,
  ConnectionPrerequisite,
  MatchingFingerprintSeedMismatch,
  ReadDatabaseState,
  InitializeMigrationMetadata,
  ReadAppliedMigrations,
  UnversionedExistingDatabase,
  UnrecognizedExistingDatabase,
  MissingMigrationState,
  IncompleteMigrationState,
  InvalidMigrationDefinition,
  InconsistentMigrationState,
  UnsupportedFutureVersion,
  UnsupportedVersionWithoutDefinitions,
  TransactionControlInMigration,
  MigrationFailed,
  RebuildPreflight,
  RebuildValidation,
  RebuildConnectionDiscarded,
  WorkspaceStartupLock,
  RebuildBackupIo,
  RebuildBackupRefused,
  RebuildRecoveryUnavailable,
};

struct DatabaseError {
  DatabaseErrorKind kind = DatabaseErrorKind::OpenDatabase;

  // Fields; each kind uses the ones its text names and leaves the others empty.
  std::string path;                 // CreateWorkspaceDirectory (not shown)
  std::string encoding;             // UnsupportedWorkspaceEncoding
  std::string setting;              // ConnectionPrerequisite
  std::string phase;                // Rebuild* kinds
  std::string reason;               // InvalidMigrationDefinition, RebuildBackupRefused
  std::vector<std::string> application_objects;
  std::vector<std::string> missing_objects;
  std::vector<std::string> unexpected_objects;
  std::vector<std::string> mismatched_objects;
  std::int64_t applied = 0;         // IncompleteMigrationState
  std::int64_t expected = 0;
  std::int32_t version = 0;         // migration kinds
  std::int32_t expected_version = 0;
  std::int32_t applied_version = 0;
  std::int32_t database_version = 0;
  std::int32_t supported_version = 0;

  // The underlying failure. `sqlite_source` is kept for OpenDatabase,
  // ConnectionPrerequisite (kept, not exposed as cause), ReadDatabaseState,
  // InitializeMigrationMetadata, ReadAppliedMigrations and MigrationFailed;
  // `file_system_source` for CreateWorkspaceDirectory, WorkspaceStartupLock
  // and RebuildBackupIo.
  std::optional<sqlite::SqliteError> sqlite_source;
  std::optional<std::error_code> file_system_source;

  // The fixed display text of the kind with its fields inserted.
  std::string display_text() const;
  // The kind's name ("MigrationFailed", ...), for diagnostic dumps.
  std::string_view kind_name() const noexcept;
  // The database library error the kind exposes as its cause, if any.
  const sqlite::SqliteError* database_cause() const noexcept;
  // The file-system error the kind exposes as its cause, if any.
  const std::error_code* file_system_cause() const noexcept;
};

template <typename T>
using DatabaseResult = std::expected<T, DatabaseError>;

// Constructors for the kinds the database layer produces.
DatabaseError make_error(DatabaseErrorKind kind);
DatabaseError sqlite_failure(DatabaseErrorKind kind, sqlite::SqliteError source);
DatabaseError migration_failed(std::int32_t version, sqlite::SqliteError source);
DatabaseError transaction_control(std::int32_t version);
DatabaseError rebuild_preflight(std::string_view phase);
DatabaseError rebuild_validation(std::string_view phase);
DatabaseError rebuild_discarded(std::string_view phase);
DatabaseError connection_prerequisite(std::string_view setting,
                                      std::optional<sqlite::SqliteError> source = std::nullopt);
DatabaseError invalid_definition(std::string reason);
DatabaseError inconsistent_state(std::int32_t expected_version, std::int32_t applied_version);
DatabaseError future_version(std::int32_t database_version, std::int32_t supported_version);

}  // namespace tovren::database
