// The display texts, kind names and causes of DatabaseError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infrastructure/database/database_error.h"
#include "infrastructure/database/workspace_open_error.h"

namespace tovren::database {
namespace {

// One row of the table below: an error with its fields filled in and the exact text it must
// display.
struct TextCase {
  DatabaseError error;
  const char* text;
};

// Makes an error of the given kind and lets the callback set fields on it before it is returned.
// The table uses it for kinds whose fields it sets by hand; the other rows call a maker function
// such as invalid_definition or future_version.
DatabaseError with(DatabaseErrorKind kind, auto&& fill) {
  DatabaseError error = make_error(kind);
  fill(error);
  return error;
}

TEST(DatabaseErrorText, ShowsEachKindWithItsFields) {
  using K = DatabaseErrorKind;
  // Some rows pin what the text leaves out. The directory error carries a path that must not
  // appear in its text, and the failed migration does not show the message of its SQLite error.
  // Others pin the layout of lists: entries are joined by a comma and a space, and an empty list
  // is still printed as a pair of brackets.
  const std::vector<TextCase> cases = {
      {with(K::CreateWorkspaceDirectory, [](auto& e) { e.path = "/secret/path"; }),
       "Unable to create the workspace directory for the database"},
      {with(K::UnsupportedWorkspaceEncoding, [](auto& e) { e.encoding = "UTF-16le"; }),
       "The workspace database encoding is unsupported or unreadable: UTF-16le"},
      {connection_prerequisite("busy_timeout"), "The SQLite connection prerequisite busy_timeout could not be established"},
      {make_error(K::MatchingFingerprintSeedMismatch),
       "The embedded Matching V1 fingerprint does not equal the deterministic Migration-2 seed"},
      {with(K::UnversionedExistingDatabase, [](auto& e) { e.application_objects = {"table a", "index b"}; }),
       "The database already contains application objects (table a, index b) but has no migration history; it is not a "
       "Tovren workspace and will not be adopted"},
      {with(K::UnrecognizedExistingDatabase, [](auto& e) { e.missing_objects = {"index ix_tx_time"}; }),
       "The database records migration history but its schema is not the one those migrations create (missing: "
       "[index ix_tx_time]; unexpected: []; different definition: []); it is not a Tovren workspace and will not be "
       "adopted"},
      {with(K::IncompleteMigrationState, [](auto& e) { e.applied = 3; e.expected = 11; }),
       "The database records 3 of 11 required migrations"},
      {invalid_definition("duplicate version 2"), "Invalid migration definition: duplicate version 2"},
      {inconsistent_state(3, 4), "Applied migration state is inconsistent: expected migration version 3, found 4"},
      {future_version(12, 11), "Database version 12 is newer than supported version 11"},
      {with(K::UnsupportedVersionWithoutDefinitions, [](auto& e) { e.database_version = 1000; }),
       "Database version 1000 is unsupported because this application defines no migrations"},
      {transaction_control(4),
       "Migration 4 contains a transaction-control statement, which only the migration runner may issue"},
      {migration_failed(7, sqlite::make_sqlite_error(19, "x")), "Migration 7 failed"},
      {rebuild_preflight("journal-mode"), "Contact rebuild preflight refused migration 7: journal-mode"},
      {rebuild_validation("card-reciprocal"), "Contact rebuild validation refused migration 7: card-reciprocal"},
      {rebuild_discarded("commit-uncertain"),
       "Contact rebuild left the connection unusable during commit-uncertain; the connection is discarded and startup "
       "fails"},
      {with(K::RebuildBackupIo, [](auto& e) { e.phase = "copy"; }), "Rebuild backup/recovery failed during copy"},
      {with(K::RebuildBackupRefused, [](auto& e) { e.reason = "size"; }), "Rebuild backup/recovery validation refused: size"},
      {make_error(K::RebuildRecoveryUnavailable),
       "No proven compatible recovery build is available; refusing before any pending migration"},
  };
  for (const TextCase& c : cases) {
    // The kind name is added to the failure message because the rows share this one line, which
    // alone would not tell which of them failed.
    EXPECT_EQ(c.error.display_text(), c.text) << c.error.kind_name();
  }
}

// An error can store a source and still answer null when asked for its cause; which sources are
// exposed depends on the kind. A new kind that should expose its source needs a check of its own
// here.
TEST(DatabaseErrorText, ExposesOnlyTheCausesOfItsKind) {
  const auto sql = sqlite::make_sqlite_error(19, "constraint");
  EXPECT_NE(migration_failed(7, sql).database_cause(), nullptr);
  // The error is a temporary that lives to the end of the full expression, so the cause is read in
  // the same statement. A pointer kept for later would outlive the error it came from.
  EXPECT_EQ(migration_failed(7, sql).database_cause()->code, 19);
  EXPECT_NE(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, sql).database_cause(), nullptr);
  // ConnectionPrerequisite keeps its source without exposing it.
  EXPECT_EQ(connection_prerequisite("foreign_keys=ON", sql).database_cause(), nullptr);
  EXPECT_EQ(transaction_control(3).database_cause(), nullptr);
  DatabaseError lock = make_error(DatabaseErrorKind::WorkspaceStartupLock);
  // The source is set by hand, as make_error takes only the kind. File system and database causes
  // have separate accessors, and the checks below expect this error to answer through the first
  // and return null from the second.
  lock.file_system_source = std::make_error_code(std::errc::resource_unavailable_try_again);
  EXPECT_NE(lock.file_system_cause(), nullptr);
  EXPECT_EQ(lock.database_cause(), nullptr);
  EXPECT_EQ(lock.kind_name(), "WorkspaceStartupLock");
  EXPECT_EQ(make_error(DatabaseErrorKind::RebuildRecoveryUnavailable).kind_name(), "RebuildRecoveryUnavailable");
}

}  // namespace
}  // namespace tovren::database

namespace tovren::database {
namespace {

// A wrapped database error keeps its own text and cause, with nothing put in front of it. An open
// error that wraps nothing shows a fixed text and has no database cause.
TEST(WorkspaceOpenErrorText, WrapsDatabaseErrorsAndShowsFixedTexts) {
  const WorkspaceOpenError wrapped = WorkspaceOpenError::wrap(migration_failed(7, sqlite::make_sqlite_error(19, "x")));
  EXPECT_EQ(wrapped.display_text(), "Migration 7 failed");
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(wrapped.database_cause(), nullptr);
  EXPECT_EQ(wrapped.database_cause()->code, 19);
  WorkspaceOpenError missing;
  missing.kind = WorkspaceOpenErrorKind::OpenPathMissing;
  // The text starts with an upper-case code, while kind_name below gives the spelling of the
  // enumerator. The two are separate strings, so renaming one does not carry over to the other.
  EXPECT_EQ(missing.display_text(), "OPEN_PATH_MISSING. No workspace database file exists at the requested path.");
  EXPECT_EQ(missing.database_cause(), nullptr);
  EXPECT_EQ(missing.kind_name(), "OpenPathMissing");
}

}  // namespace
}  // namespace tovren::database
