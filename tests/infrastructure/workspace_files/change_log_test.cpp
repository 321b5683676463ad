// The change log: what the triggers record for each kind of change, how
// awkward names are quoted and which tables the digest cannot cover.
#include <gtest/gtest.h>

#include "base/sqlite_query.h"
#include "infrastructure/database/change_log.h"

namespace tovren::database {
namespace {

// Runs the change log on in-memory SQLite databases and compares what lands in its temporary
// tables with the changes made. memory_db() builds a schema, install_change_log() must follow it
// so that the tables exist, and rows() reads the logs back. A log table is numbered by its table's
// place in the list, and clearing it between statements keeps the images of one statement apart.
sqlite::Connection memory_db(std::string_view sql) {
  auto c = sqlite::Connection::open(":memory:", {sqlite::OpenAccess::ReadWriteCreate});
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->exec(sql).has_value()) << sql;
  return std::move(*c);
}

// A failed query is reported and yields an empty list, so a comparison with expected rows fails as
// well instead of reading a missing value.
std::vector<sqlite::Row> rows(sqlite::Connection& c, std::string_view sql) {
  auto r = sqlite::query_rows(c, sql);
  EXPECT_TRUE(r.has_value()) << sql;
  return r.value_or(std::vector<sqlite::Row>{});
}

TEST(ChangeLogTest, RecordsEveryImageOfInsertUpdateDeleteIncludingTriggeredRows) {
  auto c = memory_db(
      "CREATE TABLE b(x); CREATE TABLE a(id INTEGER PRIMARY KEY, v);"
      "CREATE TRIGGER a_copy AFTER INSERT ON a BEGIN INSERT INTO b VALUES(NEW.v); END;");
  auto logs = install_change_log(c);
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 2u);
  // Table b was created first, yet a gets log 0: the numbering does not follow the order of
  // creation.
  EXPECT_EQ((*logs)[0].table, "a");
  EXPECT_EQ((*logs)[0].log_table, "__r5_log_0");
  EXPECT_EQ((*logs)[1].log_table, "__r5_log_1");

  ASSERT_TRUE(c.exec("INSERT INTO a VALUES(4, 'x');"));
  // op 1 marks an image added and -1 an image removed. rid and v0 are both 4 because an INTEGER
  // PRIMARY KEY column is the rowid itself.
  EXPECT_EQ(rows(c, "SELECT op, rid, v0, v1 FROM temp.__r5_log_0"),
            (std::vector<sqlite::Row>{{std::int64_t{1}, std::int64_t{4}, std::int64_t{4}, std::string("x")}}));
  EXPECT_EQ(rows(c, "SELECT op, v0 FROM temp.__r5_log_1"),
            (std::vector<sqlite::Row>{{std::int64_t{1}, std::string("x")}}));
  ASSERT_TRUE(c.exec("DELETE FROM temp.__r5_log_0; UPDATE a SET v='y' WHERE id=4;"));
  // An update counts as the old image removed, then the new one added.
  EXPECT_EQ(rows(c, "SELECT op, v1 FROM temp.__r5_log_0 ORDER BY rowid"),
            (std::vector<sqlite::Row>{{std::int64_t{-1}, std::string("x")}, {std::int64_t{1}, std::string("y")}}));
  // SQLite can empty a table without visiting its rows when there is no WHERE, but not while the
  // table has delete triggers, so the row is still logged.
  ASSERT_TRUE(c.exec("DELETE FROM temp.__r5_log_0; DELETE FROM a;"));
  EXPECT_EQ(rows(c, "SELECT op, rid FROM temp.__r5_log_0"),
            (std::vector<sqlite::Row>{{std::int64_t{-1}, std::int64_t{4}}}));
  EXPECT_EQ(rows(c, "SELECT owned FROM temp.__r5_owner"), (std::vector<sqlite::Row>{{std::int64_t{1}}}));
}

TEST(ChangeLogTest, QuotesNamesAndPicksTheFreeRowidAlias) {
  auto c = memory_db(
      "CREATE TABLE \"we\"\"ird\"(\"co\"\"l\", rowid); CREATE TABLE plain(oid, _rowid_);"
      "INSERT INTO \"we\"\"ird\"(\"co\"\"l\", rowid) VALUES('q', 77);");
  auto tables = list_digest_tables(c);
  ASSERT_TRUE(tables.has_value());
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ((*tables)[0].name, "plain");
  // A column that bears one of SQLite's three rowid names hides the real rowid under that name.
  // Here oid and _rowid_ are taken, which leaves rowid.
  EXPECT_EQ((*tables)[0].rowid_name, "rowid");
  EXPECT_EQ((*tables)[1].name, "we\"ird");
  EXPECT_EQ((*tables)[1].rowid_name, "_rowid_");
  EXPECT_EQ((*tables)[1].columns, (std::vector<std::string>{"co\"l", "rowid"}));

  auto logs = install_change_log(c);
  ASSERT_TRUE(logs.has_value());
  ASSERT_TRUE(c.exec("INSERT INTO \"we\"\"ird\" VALUES('z', 5);"));
  // rid is the real rowid, not the column named rowid.
  auto logged = rows(c, "SELECT op, v0, v1 FROM temp.__r5_log_1");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], (sqlite::Row{std::int64_t{1}, std::string("z"), std::int64_t{5}}));
}

TEST(ChangeLogTest, RefusesTablesTheDigestCannotCover) {
  // The first table uses up all three rowid names, and OID counts because column names ignore
  // case. The second has no rowid to log.
  for (std::string_view sql : {"CREATE TABLE t(rowid, _rowid_, OID);",
                               "CREATE TABLE t(id INTEGER PRIMARY KEY, v) WITHOUT ROWID;"}) {
    auto c = memory_db(sql);
    auto tables = list_digest_tables(c);
    ASSERT_FALSE(tables.has_value()) << sql;
    EXPECT_EQ(tables.error(), R5Error::DigestUnsupportedSchema) << sql;
    auto logs = install_change_log(c);
    ASSERT_FALSE(logs.has_value());
    EXPECT_EQ(logs.error(), R5Error::DigestUnsupportedSchema);
  }
}

TEST(ChangeLogTest, RecursiveTriggersMustBeOn) {
  auto c = memory_db("PRAGMA recursive_triggers=OFF;");
  auto checked = check_recursive_triggers(c);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), R5Error::WorkspaceTampered);
  ASSERT_TRUE(c.exec("PRAGMA recursive_triggers=ON;"));
  EXPECT_TRUE(check_recursive_triggers(c).has_value());
}

}  // namespace
}  // namespace tovren::database
