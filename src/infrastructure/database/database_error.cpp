// Display texts, kind names and causes of DatabaseError. Numbers are written
// with std::to_chars (no grouping, no locale); lists are joined by ", ".
#include "infrastructure/database/database_error.h"

#include <array>
#include <charconv>
#include <utility>

namespace tovren::database {
namespace {

// The longest value, -9223372036854775808, has 20 characters, so 24 always suffice and the error
// code can be ignored. to_chars writes no terminator; `end` marks where the text stops.
std::string number(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

// The separator goes before every item but the first: two items give "a, b", and an empty list
// gives an empty text, which the messages show as "[]".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Indexed by the numeric value of DatabaseErrorKind, so the order must follow the enum. A new kind
// needs its name at the same position and a larger array size. Too many names fail to compile, but
// too few leave empty entries that kind_name would return as they are.
constexpr std::array<std::string_view, 25> kNames = {
    "CreateWorkspaceDirectory",
    "OpenDatabase",
    "UnsupportedWorkspaceEncoding",
    "ConnectionPrerequisite",
    "MatchingFingerprintSeedMismatch",
    "ReadDatabaseState",
    "InitializeMigrationMetadata",
    "ReadAppliedMigrations",
    "UnversionedExistingDatabase",
    "UnrecognizedExistingDatabase",
    "MissingMigrationState",
    "IncompleteMigrationState",
    "InvalidMigrationDefinition",
    "InconsistentMigrationState",
    "UnsupportedFutureVersion",
    "UnsupportedVersionWithoutDefinitions",
    "TransactionControlInMigration",
    "MigrationFailed",
    "RebuildPreflight",
    "RebuildValidation",
    "RebuildConnectionDiscarded",
    "WorkspaceStartupLock",
    "RebuildBackupIo",
    "RebuildBackupRefused",
    "RebuildRecoveryUnavailable",
};

}  // namespace

// Each kind reads only its own fields, so an error built without the matching maker shows defaults
// in its text. Causes are not included; callers get them from database_cause and
// file_system_cause.
std::string DatabaseError::display_text() const {
  using K = DatabaseErrorKind;
  switch (kind) {
    case K::CreateWorkspaceDirectory:
      return "Unable to create the workspace directory for the database";
    case K::OpenDatabase:
      return "Unable to open the workspace database";
    case K::UnsupportedWorkspaceEncoding:
      return "The workspace database encoding is unsupported or unreadable: " + encoding;
    case K::ConnectionPrerequisite:
      return "The SQLite connection prerequisite " + setting + " could not be established";
    case K::MatchingFingerprintSeedMismatch:
      return "The embedded Matching V1 fingerprint does not equal the deterministic Migration-2 seed";
    case K::ReadDatabaseState:
      return "Unable to read the database state";
    case K::InitializeMigrationMetadata:
      return "Unable to initialize migration metadata";
    case K::ReadAppliedMigrations:
      return "Unable to read applied migrations";
    case K::UnversionedExistingDatabase:
      return "The database already contains application objects (" + joined(application_objects) +
             ") but has no migration history; it is not a Tovren workspace and will not be adopted";
    // All three lists are written even when empty, so one missing table reads "missing:
    // [contacts]; unexpected: []; different definition: []".
    case K::UnrecognizedExistingDatabase:
      return "The database records migration history but its schema is not the one those migrations "
             "create (missing: [" +
             joined(missing_objects) + "]; unexpected: [" + joined(unexpected_objects) +
             "]; different definition: [" + joined(mismatched_objects) +
             "]); it is not a Tovren workspace and will not be adopted";
    case K::MissingMigrationState:
      return "The database has no migration history";
    // With applied 3 and expected 7 the text says "records 3 of 7 required migrations".
    case K::IncompleteMigrationState:
      return "The database records " + number(applied) + " of " + number(expected) +
             " required migrations";
    case K::InvalidMigrationDefinition:
      return "Invalid migration definition: " + reason;
    case K::InconsistentMigrationState:
      return "Applied migration state is inconsistent: expected migration version " +
             number(expected_version) + ", found " + number(applied_version);
    case K::UnsupportedFutureVersion:
      return "Database version " + number(database_version) + " is newer than supported version " +
             number(supported_version);
    case K::UnsupportedVersionWithoutDefinitions:
      return "Database version " + number(database_version) +
             " is unsupported because this application defines no migrations";
    case K::TransactionControlInMigration:
      return "Migration " + number(version) +
             " contains a transaction-control statement, which only the migration runner may issue";
    case K::MigrationFailed:
      return "Migration " + number(version) + " failed";
    case K::RebuildPreflight:
      // The version comes from rebuild(), which sets it to 7 for each rebuild error it makes.
      return "Contact rebuild preflight refused migration " + number(version) + ": " + phase;
    case K::RebuildValidation:
      return "Contact rebuild validation refused migration " + number(version) + ": " + phase;
    case K::RebuildConnectionDiscarded:
      return "Contact rebuild left the connection unusable during " + phase +
             "; the connection is discarded and startup fails";
    case K::WorkspaceStartupLock:
      return "The exclusive workspace startup lock could not be taken";
    case K::RebuildBackupIo:
      return "Rebuild backup/recovery failed during " + phase;
    case K::RebuildBackupRefused:
      return "Rebuild backup/recovery validation refused: " + reason;
    case K::RebuildRecoveryUnavailable:
      return "No proven compatible recovery build is available; refusing before any pending migration";
  }
  // Reached only by a value outside the cases above. It repeats the OpenDatabase text, and
  // kind_name falls back to the same kind.
  return "Unable to open the workspace database";
}

// The view points to a string literal and stays valid after the error is gone. The bounds test
// keeps a value past the end of the table from reading outside it.
std::string_view DatabaseError::kind_name() const noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view("OpenDatabase");
}

// The pointer leads into this object and must not outlive it. The kind decides first: a
// ConnectionPrerequisite error may hold a SQLite source and still answers null here.
const sqlite::SqliteError* DatabaseError::database_cause() const noexcept {
  switch (kind) {
    case DatabaseErrorKind::OpenDatabase:
    case DatabaseErrorKind::ReadDatabaseState:
    case DatabaseErrorKind::InitializeMigrationMetadata:
    case DatabaseErrorKind::ReadAppliedMigrations:
    case DatabaseErrorKind::MigrationFailed:
      // Null also when the kind allows a cause but none was stored, so callers must test the
      // pointer in either case.
      return sqlite_source ? &*sqlite_source : nullptr;
    default:
      return nullptr;
  }
}

// Works like database_cause for operating-system errors. The two lists of kinds do not overlap, so
// at most one of the two functions returns a cause for a given error.
const std::error_code* DatabaseError::file_system_cause() const noexcept {
  switch (kind) {
    case DatabaseErrorKind::CreateWorkspaceDirectory:
    case DatabaseErrorKind::WorkspaceStartupLock:
    case DatabaseErrorKind::RebuildBackupIo:
      return file_system_source ? &*file_system_source : nullptr;
    default:
      return nullptr;
  }
}

// The other makers in this file all build on this one, directly or through another maker; fields
// they do not set keep their defaults.
DatabaseError make_error(DatabaseErrorKind kind) {
  DatabaseError error;
  error.kind = kind;
  return error;
}

// Takes the source by value and moves it in, so a caller that is done with its error can hand it
// over without a copy.
DatabaseError sqlite_failure(DatabaseErrorKind kind, sqlite::SqliteError source) {
  DatabaseError error = make_error(kind);
  error.sqlite_source = std::move(source);
  return error;
}

// The version appears in the display text, while the SQLite error is reachable through
// database_cause.
DatabaseError migration_failed(std::int32_t version, sqlite::SqliteError source) {
  DatabaseError error = sqlite_failure(DatabaseErrorKind::MigrationFailed, std::move(source));
  error.version = version;
  return error;
}

DatabaseError transaction_control(std::int32_t version) {
  DatabaseError error = make_error(DatabaseErrorKind::TransactionControlInMigration);
  error.version = version;
  return error;
}

namespace {
// The phase is copied, so the caller's view need not outlive the call. The fixed version shows in
// the preflight and validation texts; the text for a discarded connection names only the phase.
DatabaseError rebuild(DatabaseErrorKind kind, std::string_view phase) {
  DatabaseError error = make_error(kind);
  error.version = 7;
  error.phase = std::string(phase);
  return error;
}
}  // namespace

DatabaseError rebuild_preflight(std::string_view phase) {
  return rebuild(DatabaseErrorKind::RebuildPreflight, phase);
}
DatabaseError rebuild_validation(std::string_view phase) {
  return rebuild(DatabaseErrorKind::RebuildValidation, phase);
}
DatabaseError rebuild_discarded(std::string_view phase) {
  return rebuild(DatabaseErrorKind::RebuildConnectionDiscarded, phase);
}

// The source is optional because a setting can fail to take effect without SQLite reporting an
// error. The setting's name is copied from the view.
DatabaseError connection_prerequisite(std::string_view setting,
                                      std::optional<sqlite::SqliteError> source) {
  DatabaseError error = make_error(DatabaseErrorKind::ConnectionPrerequisite);
  error.setting = std::string(setting);
  error.sqlite_source = std::move(source);
  return error;
}

DatabaseError invalid_definition(std::string reason) {
  DatabaseError error = make_error(DatabaseErrorKind::InvalidMigrationDefinition);
  error.reason = std::move(reason);
  return error;
}

// Both arguments have the same type, so swapping them compiles unnoticed. (4, 6) gives "expected
// migration version 4, found 6".
DatabaseError inconsistent_state(std::int32_t expected_version, std::int32_t applied_version) {
  DatabaseError error = make_error(DatabaseErrorKind::InconsistentMigrationState);
  error.expected_version = expected_version;
  error.applied_version = applied_version;
  return error;
}

// The version found in the database comes first, the supported one second: (9, 7) gives "Database
// version 9 is newer than supported version 7". The numbers are not compared here; that is up to
// the caller.
DatabaseError future_version(std::int32_t database_version, std::int32_t supported_version) {
  DatabaseError error = make_error(DatabaseErrorKind::UnsupportedFutureVersion);
  error.database_version = database_version;
  error.supported_version = supported_version;
  return error;
}

}  // namespace tovren::database
