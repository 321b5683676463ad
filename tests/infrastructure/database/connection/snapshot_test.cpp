// Read snapshots: opened verified and read-only, consistent while another
// connection tries to write, fencing the session when the workspace changed
// behind its back, and their connection kept from one read to the next only
// for the same file, never shared, and never after a read that went wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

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

// Ends a snapshot as a clean read does, keeping its connection.
void keep(durability::WorkspaceConnection& record, std::expected<ReadSnapshot, SessionSnapshotFailure>& snapshot) {
  ASSERT_TRUE(snapshot.has_value());
  keep_read_snapshot(record, std::move(*snapshot));
  snapshot = std::unexpected(SessionSnapshotFailure{});
}

TEST_F(SnapshotTest, RefusesEveryChange) {
  // On a new connection, and on the kept one of an earlier read.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept connection" : "new connection");
    if (kept) {
      auto earlier = open_read_snapshot(record(), nullptr, nullptr);
      keep(record(), earlier);
      ASSERT_TRUE(record().kept_snapshot.has_value());
    }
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
}

// A kept connection holds no lock between reads, and the next read on it
// shows what was written meanwhile.
TEST_F(SnapshotTest, AKeptConnectionIsReusedAndSeesWhatWasWrittenSince) {
  auto first = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(count_contacts(first->connection()), 1);
  sqlite3* const handle = first->connection().native_handle();
  keep(record(), first);
  ASSERT_TRUE(record().kept_snapshot.has_value());
  EXPECT_TRUE(record().kept_snapshot->connection.is_autocommit());

  sqlite::Connection other = other_writer();
  ASSERT_TRUE(other.set_busy_timeout(std::chrono::milliseconds(0)).has_value());
  ASSERT_TRUE(other.exec("INSERT INTO contact VALUES(2, 'second')").has_value());

  auto second = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(record().kept_snapshot.has_value());  // out while the read runs
  EXPECT_EQ(second->connection().native_handle(), handle);
  EXPECT_FALSE(second->connection().is_autocommit());
  EXPECT_EQ(count_contacts(second->connection()), 2);
  // Its read transaction holds the file as a new one does.
  auto blocked = other.exec("INSERT INTO contact VALUES(3, 'third')");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().busy_or_locked());
  keep(record(), second);
  EXPECT_TRUE(other.exec("INSERT INTO contact VALUES(3, 'third')").has_value());
  auto third = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(count_contacts(third->connection()), 3);
  EXPECT_FALSE(record().retired);
}

// Two snapshots open at once never share a connection; the one ended last
// is the one kept.
TEST_F(SnapshotTest, TwoSnapshotsAtOnceEachHaveTheirOwnConnection) {
  auto warm = open_read_snapshot(record(), nullptr, nullptr);
  keep(record(), warm);
  auto first = open_read_snapshot(record(), nullptr, nullptr);
  auto second = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->connection().native_handle(), second->connection().native_handle());
  EXPECT_EQ(count_contacts(first->connection()), 1);
  EXPECT_EQ(count_contacts(second->connection()), 1);
  sqlite3* const last = second->connection().native_handle();
  keep(record(), first);
  keep(record(), second);
  ASSERT_TRUE(record().kept_snapshot.has_value());
  EXPECT_EQ(record().kept_snapshot->connection.native_handle(), last);
}

// What ends a read decides whether its connection is kept: never after a
// statement the authorizer refused, on a fenced session, for a connection
// closed or taken out of its transaction, or for a snapshot that was not
// opened on the session.
TEST_F(SnapshotTest, AConnectionIsOnlyKeptAfterAReadThatEndedCleanly) {
  struct Case {
    const char* name;
    std::function<void(ReadSnapshot&)> during_read;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a clean read", [](ReadSnapshot& s) { EXPECT_EQ(count_contacts(s.connection()), 1); }, true},
      {"a refused statement", [](ReadSnapshot& s) { EXPECT_FALSE(s.connection().prepare("DELETE FROM contact")); },
       false},
      {"a refused transaction end", [](ReadSnapshot& s) { EXPECT_FALSE(s.connection().exec("ROLLBACK")); }, false},
      {"a closed connection", [](ReadSnapshot& s) { s.connection().close(); }, false},
      {"a fenced session", [this](ReadSnapshot&) { record().retired = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record().retired = false;
    close_kept_snapshot(record());
    auto snapshot = open_read_snapshot(record(), nullptr, nullptr);
    ASSERT_TRUE(snapshot.has_value());
    c.during_read(*snapshot);
    keep(record(), snapshot);
    EXPECT_EQ(record().kept_snapshot.has_value(), c.kept);
  }
  record().retired = false;
  close_kept_snapshot(record());
  auto opened = open_keyed_database_file(db_, test::kKey, KeyedAccess::kReadOnly);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->exec("BEGIN; SELECT 1 FROM contact;").has_value());
  auto wrapped = wrap_read_snapshot(std::move(*opened), nullptr, nullptr);
  ASSERT_TRUE(wrapped.has_value());
  keep_read_snapshot(record(), std::move(*wrapped));
  EXPECT_FALSE(record().kept_snapshot.has_value());
}

// A kept connection on a file that no longer has the database's name is
// closed: the read opens the file that does, as a new connection would.
TEST_F(SnapshotTest, AKeptConnectionOnAReplacedFileIsNotReused) {
  auto first = open_read_snapshot(record(), nullptr, nullptr);
  keep(record(), first);
  const fs::path copy = ws_ / "copy.db";
  fs::copy_file(db_, copy);
  {
    // The old file changes; the copy, put in its place, did not.
    sqlite::Connection other = other_writer();
    ASSERT_TRUE(other.exec("INSERT INTO contact VALUES(2, 'second')").has_value());
  }
  fs::rename(copy, db_);
  auto second = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(count_contacts(second->connection()), 1);
  keep(record(), second);

  // A file that is gone fences the session, kept connection or not.
  fs::remove(db_);
  auto third = open_read_snapshot(record(), nullptr, nullptr);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().code, R5Error::KeyDbMissing);
  EXPECT_TRUE(record().retired);
  EXPECT_FALSE(record().kept_snapshot.has_value());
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
