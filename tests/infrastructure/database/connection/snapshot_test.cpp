// Read snapshots: opened verified and read-only, consistent while another
// connection tries to write, and fencing the session when the workspace
// changed behind its back.
#include <gtest/gtest.h>

#include <fstream>

#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/snapshot.h"
#include "workspace_fixture.h"

namespace tovren::database {
namespace {

namespace fs = std::filesystem;

std::int64_t count_contacts(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT count(*) FROM contact");
  EXPECT_TRUE(statement.has_value());
  if (!statement) return -1;
  EXPECT_EQ(statement->step().value(), sqlite::StepResult::Row);
  return statement->column_int64(0);
}

using SnapshotTest = test::WorkspaceFixture;

TEST_F(SnapshotTest, OpensVerifiedAndLeavesTheSessionLocked) {
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(count_contacts(snapshot->connection()), 1);
  EXPECT_FALSE(record().retired);
  // The session connection rests in mode Locked, outside any transaction.
  EXPECT_TRUE(record().connection.is_autocommit());
  auto write = record().connection.prepare("INSERT INTO contact VALUES(2, 'x')");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, sqlite::SqliteErrorKind::Auth);
}

TEST_F(SnapshotTest, RefusesEveryChange) {
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(snapshot.has_value());
  sqlite::Connection& c = snapshot->connection();
  for (const std::string_view sql :
       {"INSERT INTO contact VALUES(2, 'x')", "UPDATE tovren_txn SET seq=9", "DELETE FROM contact",
        "PRAGMA query_only=OFF", "PRAGMA journal_mode=WAL", "ATTACH ':memory:' AS other", "COMMIT",
        "ROLLBACK", "BEGIN", "SAVEPOINT s", "CREATE TEMP TABLE t(a)", "PRAGMA user_version=1"}) {
    EXPECT_FALSE(c.prepare(sql).has_value()) << sql;
  }
  EXPECT_TRUE(c.prepare("PRAGMA table_info(contact)").has_value());
  // Still inside its read transaction.
  EXPECT_FALSE(c.is_autocommit());
  EXPECT_EQ(count_contacts(c), 1);
}

TEST_F(SnapshotTest, ConsistentWhileAnotherConnectionWrites) {
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(count_contacts(snapshot->connection()), 1);

  sqlite::Connection other = other_writer();
  ASSERT_TRUE(other.set_busy_timeout(std::chrono::milliseconds(0)).has_value());
  auto write = other.exec("INSERT INTO contact VALUES(2, 'second')");
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(write.error().busy_or_locked());
  EXPECT_EQ(count_contacts(snapshot->connection()), 1);

  // Once the snapshot is gone, the write goes through.
  snapshot = std::unexpected(SessionSnapshotFailure{});
  EXPECT_TRUE(other.exec("INSERT INTO contact VALUES(2, 'second')").has_value());
}

TEST_F(SnapshotTest, ForeignCommitFencesTheSession) {
  {
    sqlite::Connection other = other_writer();
    ASSERT_TRUE(other.exec("UPDATE tovren_txn SET seq=6 WHERE id=1").has_value());
  }
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().code, R5Error::WorkspaceTampered);
  EXPECT_TRUE(record().retired);
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::R5SessionFenced);
  EXPECT_EQ(open_read_snapshot(record(), nullptr, nullptr).error().code, R5Error::R5SessionFenced);
}

TEST_F(SnapshotTest, MissingDatabaseFencesTheSession) {
  fs::remove(db_);
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().code, R5Error::KeyDbMissing);
  EXPECT_TRUE(record().retired);
}

// The file-set check lets an ordinary "workspace.db-wal" through, but SQLite
// itself opens any database with a "-wal" beside it in write-ahead mode; the
// session connection then reports journal mode "wal" and the read fences the
// session instead of reading a state the session never wrote.
TEST_F(SnapshotTest, StrayWalFileSwitchesTheJournalModeAndFences) {
  std::ofstream(ws_ / "workspace.db-wal") << "stray";
  auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().code, R5Error::WorkspaceTampered);
  EXPECT_TRUE(record().retired);
}

TEST_F(SnapshotTest, StoppedHookFailsTheWrapWithoutFencing) {
  auto hook = std::make_shared<StopFlag>();
  hook->stop();
  auto snapshot = open_read_snapshot(record(), hook, nullptr);
  ASSERT_FALSE(snapshot.has_value());
  ASSERT_TRUE(snapshot.error().wrap_failure.has_value());
  EXPECT_EQ(snapshot.error().wrap_failure->kind, SnapshotFailure::Stopped);
  EXPECT_FALSE(record().retired);
  EXPECT_TRUE(open_read_snapshot(record(), nullptr, nullptr).has_value());
}

TEST_F(SnapshotTest, WrapChecksReadOnlyAndTransaction) {
  auto writable = open_keyed_database_file(db_, test::kKey, KeyedAccess::kReadWrite);
  ASSERT_TRUE(writable.has_value());
  ASSERT_TRUE(writable->exec("BEGIN; SELECT 1 FROM contact;").has_value());
  EXPECT_EQ(wrap_read_snapshot(std::move(*writable), nullptr, nullptr).error().kind,
            SnapshotFailure::NotReadOnly);

  auto idle = open_keyed_database_file(db_, test::kKey, KeyedAccess::kReadOnly);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(wrap_read_snapshot(std::move(*idle), nullptr, nullptr).error().kind,
            SnapshotFailure::NoTransaction);
}

}  // namespace
}  // namespace tovren::database
