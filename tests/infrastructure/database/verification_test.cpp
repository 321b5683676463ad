// The schema verification refuses any schema other than the replay of the
// recorded migrations; the currency check reads the migration record only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_replay.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_currency.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/schema_verification.h"
#include "schema_fixture.h"

namespace tovren::database {
namespace {

using testing::exec_ok;

// Judges a database against the embedded migrations in two ways. Full verification compares the
// stored schema objects with a replay, so its tests alter a schema and expect a refusal; the
// currency check answers from the rows of schema_version, so with_record builds databases that
// hold little more than that table. record_cases feeds both, and numbers_of reduces an error to
// one pair so that a table row can state it. The remaining tests pin what both rest on: the rules
// for a list of migrations, the replay for every count, and the bootstrap tables with their rows.
TEST(SchemaVerification, AcceptsEveryPrefixOfTheMigrations) {
  // Version 0 is the edge: a database with no migration applied must verify and report 0 instead
  // of failing for lack of a version.
  for (std::int32_t version : {0, 3, 7}) {
    sqlite::Connection db = testing::database_at_version(version);
    auto verified = verify_schema_against_migrations(db);
    ASSERT_TRUE(verified.has_value()) << version << ": " << verified.error().display_text();
    EXPECT_EQ(*verified, version);
  }
}

// The process's replay, taken forward one migration at a time and asked for
// its counts out of order, keeps for each count exactly the list of a replay
// of that many migrations from an empty database (with the bootstrap tables
// after them when asked).
TEST(MigrationReplay, EveryCountIsTheListOfAReplayFromEmpty) {
  auto list = embedded_migration_list();
  ASSERT_TRUE(list.has_value());
  // With 19 migrations the order asked is 19, 0, 6, 3, 19, 7 and then 0 to 19. Starting with the
  // longest list means that every smaller count is asked for after the replay has already gone
  // past it.
  std::vector<std::size_t> counts = {list->size(), 0, 6, 3, list->size(), 7};
  for (std::size_t count = 0; count <= list->size(); ++count) counts.push_back(count);
  for (std::size_t count : counts) {
    // The list without the bootstrap tables is asked for again, for the next count, after the list
    // with them, so bootstrap tables left behind in the shared replay would show up as a
    // difference.
    for (bool bootstrap : {false, true}) {
      auto scratch = open_replay_database();
      ASSERT_TRUE(scratch.has_value());
      // The index is zero-based, so a count of 3 applies entries 0, 1 and 2, and a count of 0
      // leaves the scratch database as it was opened.
      for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(apply_migration(*scratch, (*list)[i]).has_value()) << i;
      if (bootstrap) exec_ok(*scratch, std::string(kBootstrapTablesSql));
      auto expected = schema_object_list(*scratch);
      ASSERT_TRUE(expected.has_value());
      auto replayed = replayed_schema_objects(count, bootstrap);
      ASSERT_TRUE(replayed.has_value()) << count;
      EXPECT_EQ(*replayed, *expected) << count << (bootstrap ? " with" : " without") << " the bootstrap tables";
    }
  }
  // One past the end must be an error, not a silent cut to the full list.
  auto past = replayed_schema_objects(list->size() + 1, false);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, DatabaseErrorKind::InvalidMigrationDefinition);
}

TEST(SchemaVerification, RefusesASchemaAlteredByHand) {
  const std::string trigger = "immutable_rule_set_delete";
  // The two recreated triggers behave like the original; only white space in their bodies differs.
  // SQLite keeps the body of a trigger as it was written, so a comparison of text sees the
  // difference.
  const std::vector<std::pair<const char*, std::string>> changes = {
      {"an extra index", "CREATE INDEX ix_extra ON account(raw_d);"},
      {"an extra table", "CREATE TABLE notes_by_hand (x INTEGER);"},
      {"a dropped trigger", "DROP TRIGGER " + trigger + ";"},
      {"a trigger with one more blank",
       "DROP TRIGGER " + trigger + "; CREATE TRIGGER " + trigger +
           " BEFORE DELETE ON rule_set BEGIN  SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;"},
      {"a trigger with another line ending",
       "DROP TRIGGER " + trigger + "; CREATE TRIGGER " + trigger +
           " BEFORE DELETE ON rule_set BEGIN\nSELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;"},
      {"a bootstrap table without its check",
       "DROP TABLE tovren_txn; CREATE TABLE tovren_txn (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL, "
       "nonce BLOB NOT NULL CHECK(typeof(nonce)='blob' AND length(nonce)=16));"},
      {"schema_version with an extra column", "ALTER TABLE schema_version ADD COLUMN note TEXT;"},
  };
  sqlite::Connection db = testing::fresh_workspace();
  for (const auto& [name, sql] : changes) {
    // One workspace serves all the changes, so each runs inside a savepoint and is undone before
    // the next. Without that, a later case could be refused because of an earlier change.
    exec_ok(db, "SAVEPOINT altered;");
    exec_ok(db, sql);
    auto verified = verify_schema_against_migrations(db);
    ASSERT_FALSE(verified.has_value()) << name;
    EXPECT_EQ(verified.error().kind, DatabaseErrorKind::OpenDatabase) << name;
    // This must be an ASSERT because the next check dereferences the pointer.
    ASSERT_NE(verified.error().database_cause(), nullptr);
    EXPECT_EQ(verified.error().database_cause()->code, 14) << name;
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE then closes it, so that
    // savepoints do not pile up over the loop.
    exec_ok(db, "ROLLBACK TO altered; RELEASE altered;");
  }
  // The unaltered trigger text passes: the comparison is of the stored text.
  exec_ok(db, "DROP TRIGGER " + trigger + "; CREATE TRIGGER " + trigger +
                  " BEFORE DELETE ON rule_set BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;");
  EXPECT_TRUE(verify_schema_against_migrations(db).has_value());
}

TEST(SchemaVerification, ComparesSchemaVersionByStructure) {
  sqlite::Connection db = testing::open_memory();
  exec_ok(db, "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON;");
  exec_ok(db, std::string(kBootstrapTablesSql));
  // Written out by hand instead of taken from kSchemaVersionTableSql: this table is compared by
  // its columns, so the wording of its CREATE statement does not matter.
  exec_ok(db, "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  auto list = embedded_migration_list();
  // No version row is inserted by hand, so the 1 expected below has to come from applying this
  // first migration.
  ASSERT_TRUE(apply_migration(db, (*list)[0]).has_value());
  auto verified = verify_schema_against_migrations(db);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, 1);
  auto objects = schema_object_list(db);
  // The description lists every column with its type and constraints. version has not_null=0
  // although it is the primary key, because the declaration has no NOT NULL; pk gives the place in
  // the key, with 0 for a column outside it.
  EXPECT_EQ(objects->at("table schema_version"),
            "without_rowid=0 strict=0; version INTEGER not_null=0 default=None pk=1 hidden=0; "
            "applied_at TEXT not_null=1 default=Some(\"CURRENT_TIMESTAMP\") pk=0 hidden=0");
}

// The content of one migration record and the answer it must get. What first and second mean
// depends on kind; numbers_of picks the matching error fields in the same order.
struct RecordCase {
  const char* name;
  std::string rows;  // schema_version rows to insert ("" none); "-" drops the table
  DatabaseErrorKind kind;
  std::int64_t first;   // applied / expected_version / database_version
  std::int64_t second;  // expected / applied_version / supported_version
  // When this is true the test looks only for success and ignores kind, first and second.
  bool current = false;
};

// The number 19 is the size of the embedded list, so a new migration means new rows here. For 1,
// 2, 4 the third place should hold 3 but holds 4, which gives the pair 3 and 4. The record 1, 2,
// 21 has a gap as well as a future version, and the future version must win.
std::vector<RecordCase> record_cases() {
  return {
      {"1 to 19", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", {}, 0, 0, true},
      {"1 to 18", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", DatabaseErrorKind::IncompleteMigrationState, 18, 19},
      {"none", "", DatabaseErrorKind::IncompleteMigrationState, 0, 19},
      {"1 to 20", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20", DatabaseErrorKind::UnsupportedFutureVersion, 20, 19},
      {"1, 2, 4", "1,2,4", DatabaseErrorKind::InconsistentMigrationState, 3, 4},
      {"1, 2, 21", "1,2,21", DatabaseErrorKind::UnsupportedFutureVersion, 21, 19},
      {"no table", "-", DatabaseErrorKind::MissingMigrationState, 0, 0},
  };
}

std::pair<std::int64_t, std::int64_t> numbers_of(const DatabaseError& error) {
  switch (error.kind) {
    case DatabaseErrorKind::IncompleteMigrationState:
      return {error.applied, error.expected};
    case DatabaseErrorKind::InconsistentMigrationState:
      return {error.expected_version, error.applied_version};
    case DatabaseErrorKind::UnsupportedFutureVersion:
      return {error.database_version, error.supported_version};
    default:
      // Other kinds carry no pair to compare; the zeros match the row for the missing table.
      return {0, 0};
  }
}

sqlite::Connection with_record(const std::string& rows) {
  sqlite::Connection db = testing::open_memory();
  exec_ok(db, "CREATE TABLE other_table (x);");
  // Returning here leaves out schema_version altogether, which must get another answer than a
  // table that exists without rows.
  if (rows == "-") return db;
  exec_ok(db, std::string(kSchemaVersionTableSql) + ";");
  // No rows means no INSERT at all, since an empty VALUES list is not valid SQL.
  if (!rows.empty()) {
    std::string values = rows;
    std::string sql = "INSERT INTO schema_version (version) VALUES (";
    // Each comma closes one row and opens the next, so 1,2,4 becomes VALUES (1),(2),(4).
    for (char c : values) sql += c == ',' ? std::string("),(") : std::string(1, c);
    exec_ok(db, sql + ");");
  }
  return db;
}

TEST(SchemaCurrency, AnswersFromTheMigrationRecord) {
  for (const RecordCase& c : record_cases()) {
    sqlite::Connection db = with_record(c.rows);
    auto current = check_schema_current(db);
    if (c.current) {
      // The database holds none of the migrated tables, so success here shows that the schema
      // itself is not looked at.
      EXPECT_TRUE(current.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(current.has_value()) << c.name;
    EXPECT_EQ(current.error().kind, c.kind) << c.name;
    EXPECT_EQ(numbers_of(current.error()), std::make_pair(c.first, c.second)) << c.name;
  }
}

TEST(SchemaCurrency, ValidatesTheDefinitionsFirst) {
  sqlite::Connection db = with_record("1");
  const std::vector<Migration> none;
  auto without = check_schema_current(db, none);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().kind, DatabaseErrorKind::UnsupportedVersionWithoutDefinitions);
  EXPECT_EQ(without.error().database_version, 1);
  // The record holds only version 1, which this list does define, so the refusal comes from the
  // gap in the list and not from the database.
  const std::vector<Migration> broken = {{1, "SELECT 1;"}, {3, "SELECT 1;"}};
  auto invalid = check_schema_current(db, broken);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().display_text(), "Invalid migration definition: expected contiguous version 2 but found 3");
}

TEST(SchemaVerification, RecordedVersionsMustBeAPrefix) {
  for (const RecordCase& c : record_cases()) {
    // An incomplete record is still a prefix, which verification accepts, so those rows do not
    // apply. The missing table is tested below because verification reports it under another kind
    // than the currency check.
    if (c.current || c.kind == DatabaseErrorKind::IncompleteMigrationState || c.rows == "-") continue;
    sqlite::Connection db = with_record(c.rows);
    auto verified = verify_schema_against_migrations(db);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error().kind, c.kind) << c.name;
    EXPECT_EQ(numbers_of(verified.error()), std::make_pair(c.first, c.second)) << c.name;
  }
  // Without the record there is nothing to replay against.
  sqlite::Connection db = with_record("-");
  auto verified = verify_schema_against_migrations(db);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind, DatabaseErrorKind::ReadAppliedMigrations);
}

TEST(MigrationList, ValidatesDefinitions) {
  struct ListCase {
    std::vector<Migration> list;
    const char* reason;
  };
  // An empty reason marks a list that must be accepted. The first list is reported as a duplicate
  // although its versions are not contiguous either, and SQL made only of white space counts as
  // empty.
  const std::vector<ListCase> cases = {
      {{{1, "a"}, {2, "b"}, {2, "c"}}, "duplicate version 2"},
      {{{1, "a"}, {3, "b"}}, "expected contiguous version 2 but found 3"},
      {{{1, " \r\n\t"}}, "version 1 has empty SQL"},
      {{{0, "a"}}, "version 0 must be positive"},
      {{{2, "b"}, {1, "a"}}, ""},
  };
  for (const ListCase& c : cases) {
    auto sorted = sorted_migration_list(c.list);
    if (*c.reason == '\0') {
      ASSERT_TRUE(sorted.has_value());
      // The accepted list was given as 2, 1, so a front of 1 proves the sorting.
      EXPECT_EQ(sorted->front().version, 1);
    } else {
      ASSERT_FALSE(sorted.has_value()) << c.reason;
      EXPECT_EQ(sorted.error().reason, c.reason);
    }
  }
  auto embedded = embedded_migration_list();
  ASSERT_TRUE(embedded.has_value());
  // record_cases is written for this same count; the two have to change together.
  EXPECT_EQ(embedded->size(), 19u);
}

}  // namespace
}  // namespace tovren::database

#include "infrastructure/database/bootstrap_check.h"

namespace tovren::database {
namespace {

TEST(BootstrapTables, AreCheckedAgainstTheirReferenceText) {
  using durability::R5Error;
  // The rows go in before the change, so a change that drops a table must also put its row back if
  // the row is not what is being tested.
  auto bootstrapped = [](std::string_view change) {
    sqlite::Connection db = testing::fresh_workspace();
    exec_ok(db, "INSERT INTO tovren_compat VALUES(1,2); INSERT INTO tovren_txn VALUES(1,0,zeroblob(16));");
    exec_ok(db, change);
    return db;
  };
  {
    sqlite::Connection db = bootstrapped("");
    EXPECT_TRUE(check_bootstrap_tables(db, 2).has_value());
    // The same row (1,2) that passes for 2 is refused for 3, so the stored value must equal the
    // one asked for.
    EXPECT_EQ(check_bootstrap_tables(db, 3).error(), R5Error::WorkspaceCompatibilityRejected);
  }
  {
    // The new table holds the same row as before, so only its declaration can cause the refusal.
    sqlite::Connection db = bootstrapped(
        "DROP TABLE tovren_txn; CREATE TABLE tovren_txn (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL, "
        "nonce BLOB NOT NULL CHECK(typeof(nonce)='blob' AND length(nonce)=16)); INSERT INTO tovren_txn VALUES(1,0,zeroblob(16));");
    EXPECT_EQ(check_bootstrap_tables(db, 2).error(), R5Error::WorkspaceCompatibilityRejected);
  }
  {
    // Here the declarations are intact and the row is gone, which is refused with the same code.
    sqlite::Connection db = bootstrapped("DELETE FROM tovren_compat;");
    EXPECT_EQ(check_bootstrap_tables(db, 2).error(), R5Error::WorkspaceCompatibilityRejected);
  }
}

}  // namespace
}  // namespace tovren::database
