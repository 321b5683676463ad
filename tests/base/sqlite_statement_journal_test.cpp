// The statement journal kept in memory (temporary files in memory) gives back
// exactly the pages a failed statement or a rolled-back savepoint changed,
// when it holds many pages and ends or is cut in the middle of one of its
// chunks: the database reads as before the statement, passes its integrity
// check, and the transaction goes on and commits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "temp_dir.h"

namespace tovren::sqlite {
namespace {

class SqliteStatementJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_ / "journal.db", OpenOptions{.access = OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db().exec(
        "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -65536;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL, w INTEGER NOT NULL);"
        "CREATE INDEX t_v ON t(v);"
        "CREATE INDEX t_w ON t(w, v);"
        // A trigger makes every statement on t keep a statement journal; it
        // refuses a row marked to fail.
        "CREATE TRIGGER t_guard BEFORE UPDATE ON t WHEN NEW.w < 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // About 4,000 rows of 200 bytes and their index entries: well over a
    // thousand pages, so that a statement touching every row keeps many
    // journal chunks.
    ASSERT_TRUE(db().exec(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO t SELECT i, printf('%.200c%d', 'a', i * 7919 % 4001), i FROM n;"
        "COMMIT;"));
  }

  Connection& db() { return *db_; }

  // The table's whole content, in both index orders.
  std::string content() {
    auto text = query_text(db(),
                           "SELECT (SELECT group_concat(id || ':' || v || ':' || w, ',') FROM (SELECT * FROM t ORDER "
                           "BY v, id)) || '/' || "
                           "(SELECT group_concat(id, ',') FROM (SELECT id FROM t ORDER BY w, v));");
    EXPECT_TRUE(text) << (text ? "" : text.error().message);
    return text && *text ? **text : std::string();
  }

  void expect_intact() {
    auto check = query_text(db(), "PRAGMA integrity_check;");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->value_or(""), "ok");
  }

  testing::TempDir dir_;
  std::optional<Connection> db_;
};

TEST_F(SqliteStatementJournal, AFailedStatementOverManyPagesLeavesTheTransactionAsBefore) {
  ASSERT_TRUE(db().exec("BEGIN; UPDATE t SET w = w + 1 WHERE id % 3 = 0;"));
  const std::string before = content();
  // Rewrites every row and index entry, then fails on the last row.
  auto failed =
      db().exec("UPDATE t SET v = printf('%.180c%d', 'b', id), w = CASE WHEN id = 4000 THEN -1 ELSE w * 2 END;");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("refused"), std::string::npos);
  EXPECT_FALSE(db().is_autocommit());
  EXPECT_EQ(content(), before);
  expect_intact();
  ASSERT_TRUE(db().exec("COMMIT;"));
  EXPECT_EQ(content(), before);
  expect_intact();
}

TEST_F(SqliteStatementJournal, NestedSavepointsRollBackToTheirOwnStates) {
  ASSERT_TRUE(db().exec("BEGIN;"));
  const std::string start = content();
  ASSERT_TRUE(db().exec("SAVEPOINT a; UPDATE t SET w = w + 10 WHERE id <= 1500;"));
  const std::string after_a = content();
  ASSERT_TRUE(db().exec("SAVEPOINT b; UPDATE t SET v = printf('%.150c%d', 'c', id) WHERE id > 700;"));
  // Rolled back to b, whose journal position lies inside a chunk, and
  // written again past it.
  ASSERT_TRUE(db().exec("ROLLBACK TO b;"));
  EXPECT_EQ(content(), after_a);
  ASSERT_TRUE(db().exec("UPDATE t SET w = w * 3 WHERE id > 3000 AND id % 2 = 0;"));
  ASSERT_TRUE(db().exec("ROLLBACK TO a;"));
  EXPECT_EQ(content(), start);
  expect_intact();
  ASSERT_TRUE(db().exec("UPDATE t SET w = w + 1 WHERE id = 5; RELEASE a; COMMIT;"));
  expect_intact();
  auto w = query_int64(db(), "SELECT w FROM t WHERE id = 5;");
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(**w, 6);
}

}  // namespace
}  // namespace tovren::sqlite
