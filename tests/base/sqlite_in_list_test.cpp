// "x IN (constant list)" in a CHECK constraint and in a trigger's WHEN clause
// compares x with each value in turn instead of building a temporary b-tree
// for every row, and answers what the same IN answers in a plain query (where
// the b-tree is built once) for every affinity, collation and NULL.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"

namespace tovren::sqlite {
namespace {

struct InCase {
  const char* column;  // the column's declaration after its name
  const char* list;
  const char* value;   // an SQL literal
};

// The answer of `lhs IN (list)` in a plain query over a row holding the
// value; nullopt for NULL. "c" keeps the column's affinity, as a CHECK
// constraint sees it; "+c" has none, as a trigger's NEW.c.
std::optional<std::int64_t> plain_query_answer(Connection& db, const InCase& c, const char* lhs) {
  const std::string table = std::string("CREATE TABLE plain(c ") + c.column + ");";
  EXPECT_TRUE(db.exec("DROP TABLE IF EXISTS plain;" + table + "INSERT INTO plain VALUES(" + c.value + ");"));
  auto rows = query_rows(db, std::string("SELECT ") + lhs + " IN (" + c.list + ") FROM plain;");
  EXPECT_TRUE(rows) << rows.error().message;
  if (!rows || rows->size() != 1 || (*rows)[0].empty()) return std::nullopt;
  const Value& cell = (*rows)[0][0];
  if (std::holds_alternative<std::monostate>(cell)) return std::nullopt;
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(cell));
  return std::holds_alternative<std::int64_t>(cell) ? std::get<std::int64_t>(cell) : -1;
}

TEST(SqliteInList, CheckConstraintsAndTriggersAnswerAsAPlainQuery) {
  const InCase cases[] = {
      {"TEXT", "'a', 'b', 'c'", "'b'"},
      {"TEXT", "'a', 'b', 'c'", "'d'"},
      {"TEXT", "'a', 'b', 'c'", "NULL"},
      {"TEXT", "'a', NULL, 'c'", "'d'"},
      {"TEXT", "'a', NULL, 'c'", "'c'"},
      {"TEXT COLLATE NOCASE", "'a', 'b', 'c'", "'B'"},
      {"TEXT COLLATE BINARY", "'a', 'b', 'c'", "'B'"},
      {"TEXT COLLATE RTRIM", "'a', 'b', 'c'", "'b  '"},
      {"INTEGER", "1, 2, 3", "'2'"},
      {"INTEGER", "1, 2, 3", "2.0"},
      {"INTEGER", "1, 2, 3", "'2.5'"},
      {"TEXT", "1, 2, 3", "2"},
      {"REAL", "1, 2, 3", "'3'"},
      {"", "1, 2, 3", "'3'"},
      {"", "'1', '2', '3'", "3"},
      {"BLOB", "'a', 'b', 'c'", "x'62'"},
      {"NUMERIC", "'1', '2', '3'", "'01'"},
  };
  auto opened = Connection::open(":memory:");
  ASSERT_TRUE(opened);
  Connection& db = *opened;
  for (const InCase& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " / (" + c.list + ") / " + c.value);
    const std::optional<std::int64_t> answer = plain_query_answer(db, c, "c");
    const std::optional<std::int64_t> bare = plain_query_answer(db, c, "+c");
    // CHECK: a row is refused only when the IN is false.
    ASSERT_TRUE(db.exec(std::string("DROP TABLE IF EXISTS checked; CREATE TABLE checked(c ") + c.column +
                        " CHECK(c IN (" + c.list + ")));"));
    const bool accepted = db.exec(std::string("INSERT INTO checked VALUES(") + c.value + ");").has_value();
    EXPECT_EQ(accepted, !answer || *answer != 0);
    // A trigger's WHEN fires only when the IN is true.
    ASSERT_TRUE(db.exec(std::string("DROP TABLE IF EXISTS fired; DROP TABLE IF EXISTS watched;"
                                    "CREATE TABLE fired(n); CREATE TABLE watched(c ") +
                        c.column + "); CREATE TRIGGER watch AFTER INSERT ON watched WHEN NEW.c IN (" + c.list +
                        ") BEGIN INSERT INTO fired VALUES(1); END;"));
    ASSERT_TRUE(db.exec(std::string("INSERT INTO watched VALUES(") + c.value + ");"));
    EXPECT_EQ(query_int64(db, "SELECT count(*) FROM fired").value(), bare && *bare == 1 ? 1 : 0);
  }
}

TEST(SqliteInList, CheckConstraintBuildsNoTemporaryTablePerRow) {
  auto opened = Connection::open(":memory:");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->exec("CREATE TABLE t(c TEXT CHECK(c IN ('a', 'b', 'c', 'd')));"));
  auto program = query_rows(*opened, "EXPLAIN INSERT INTO t VALUES('a');");
  ASSERT_TRUE(program) << program.error().message;
  for (const auto& row : *program) {
    ASSERT_GE(row.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<std::string>(row[1]));
    EXPECT_NE(std::get<std::string>(row[1]), "OpenEphemeral");
  }
}

}  // namespace
}  // namespace tovren::sqlite
