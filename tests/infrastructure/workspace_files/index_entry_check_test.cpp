// The per-index checks against SQLite's own full check on one small table
// whose indexes take plain columns, an expression, a descending column and a
// unique key with NULLs, over values of every type: a sound table passes
// both; an index rebuilt wrongly (an entry with another key, an entry
// missing, entries out of order, a duplicate in a unique key, an entry more
// than the table has rows) fails SQLite's check and never passes the quick
// check and the per-index checks together. Tables outside the plain cases get
// no plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "infrastructure/workspace_files/rowid_range.h"
#include "temp_dir.h"

namespace tovren::r5::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema =
    // The same rows and one more, for an index built from more rows (first in
    // the schema, so that an index may name it).
    "CREATE TABLE u(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c BLOB, n ANY) STRICT;"
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c BLOB, n ANY) STRICT;"
    "CREATE INDEX t_a ON t(a, b);"
    "CREATE INDEX t_len ON t(length(a), b DESC);"
    "CREATE UNIQUE INDEX t_c ON t(c);"
    "CREATE INDEX t_n ON t(n);";

constexpr std::string_view kRows =
    "INSERT INTO t VALUES(1,'pear',3,x'01',1),(2,'apple',NULL,NULL,1.5),(3,'apple',2,x'02',2),"
    "(4,'fig',2,NULL,'two'),(5,'kiwi',-7,x'0300',NULL),(6,'apple',2,x'03',x'00'),"
    "(7,'banana',9223372036854775807,NULL,-2.5),(8,'',0,x'',2.0),(9,'pear',3,x'04',9007199254740993);"
    "INSERT INTO u SELECT * FROM t; INSERT INTO u VALUES(10,'zz',1,x'05',3);";

class IndexEntryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = fs::canonical(dir_.path()) / "check.db";
    auto c = open();
    ASSERT_TRUE(c.exec(std::string(kSchema) + std::string(kRows)).has_value());
  }

  sqlite::Connection open() {
    auto c = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  static std::string first_text(sqlite::Connection& c, std::string_view sql) {
    auto statement = c.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
    if (!statement) return {};
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row) << sql;
    if (!row || *row != sqlite::StepResult::Row) return {};
    return std::string(statement->column_text(0));
  }

  // The stored definition of `index` is replaced by `built` (on `table`) for a
  // rebuild and then put back, so that only the entries differ.
  void rebuild_as(std::string_view index, std::string_view built, std::string_view table = "t") {
    std::string definition;
    {
      auto c = open();
      definition = first_text(c, "SELECT sql FROM sqlite_schema WHERE name='" + std::string(index) + "'");
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='" + std::string(built) +
                         "', tbl_name='" + std::string(table) + "' WHERE name='" + std::string(index) + "';"));
    }
    {
      auto c = open();
      ASSERT_TRUE(c.exec("REINDEX " + std::string(index) + ";"));
    }
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='" + definition +
                       "', tbl_name='t' WHERE name='" + std::string(index) + "';"));
  }

  // Whether the quick check and every per-index check of t pass.
  bool per_index_checks_pass() {
    auto c = open();
    if (first_text(c, "PRAGMA quick_check") != "ok") return false;
    auto plan = plan_index_checks(c, "t", 2);
    EXPECT_TRUE(plan.has_value());
    if (!plan) return false;
    for (const std::string& sql : plan->lookups) {
      if (!run_index_lookups(c, sql)) return false;
    }
    for (const IndexOrderCheck& order : plan->orders) {
      if (!run_index_order(c, order)) return false;
    }
    return true;
  }

  tovren::testing::TempDir dir_;
  fs::path db_;
};

TEST_F(IndexEntryCheckTest, SoundTablePassesLikeSqlitesOwnCheck) {
  auto c = open();
  EXPECT_EQ(first_text(c, "PRAGMA integrity_check(t)"), "ok");
  auto plan = plan_index_checks(c, "t", 3);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->table, "t");
  EXPECT_EQ(plan->lookups.size(), 2u);  // four indexes, three per scan
  ASSERT_EQ(plan->orders.size(), 4u);
  for (const std::string& sql : plan->lookups) EXPECT_TRUE(run_index_lookups(c, sql).has_value()) << sql;
  for (const IndexOrderCheck& order : plan->orders) {
    EXPECT_TRUE(run_index_order(c, order).has_value()) << order.sql;
  }
  EXPECT_TRUE(per_index_checks_pass());
}

struct Fault {
  const char* name;
  const char* index;
  const char* built;
  const char* table;
};

class IndexFaultTest : public IndexEntryCheckTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(IndexFaultTest, IsRefusedAsSqliteRefusesIt) {
  const Fault& fault = GetParam();
  rebuild_as(fault.index, fault.built, fault.table);
  {
    auto c = open();
    ASSERT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
  }
  EXPECT_FALSE(per_index_checks_pass());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexFaultTest,
    ::testing::Values(Fault{"EntryWithAnotherKey", "t_a", "CREATE INDEX t_a ON t(a, n)", "t"},
                      Fault{"ExpressionEntryWithAnotherValue", "t_len", "CREATE INDEX t_len ON t(length(a) + 1, b DESC)",
                            "t"},
                      Fault{"EntryMissing", "t_a", "CREATE INDEX t_a ON t(a, b) WHERE id != 3", "t"},
                      Fault{"EntriesOutOfOrder", "t_len", "CREATE INDEX t_len ON t(length(a), b)", "t"},
                      Fault{"EntryMoreThanRows", "t_n", "CREATE INDEX t_n ON u(n)", "u"}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

// The lookups read only the rows of the range bound to them: the missing
// entry of row 3 is found by every range that holds row 3, by no other, and
// by the ranges of a split together.
TEST_F(IndexEntryCheckTest, LookupsReadTheRowsOfTheirRange) {
  rebuild_as("t_a", "CREATE INDEX t_a ON t(a, b) WHERE id != 3");
  auto c = open();
  auto plan = plan_index_checks(c, "t", 4);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->lookups.size(), 1u);
  const std::string& sql = plan->lookups.front();
  struct Case {
    RowidRange rows;
    bool passes;
  };
  const std::vector<Case> cases = {
      {{}, false},      {{INT64_MIN, 2}, true}, {{3, 3}, false}, {{4, INT64_MAX}, true},
      {{1, 9}, false},  {{-5, 0}, true},        {{3, 2}, true},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(run_index_lookups(c, sql, each.rows).has_value(), each.passes)
        << each.rows.first << ".." << each.rows.last;
  }
  for (std::size_t count : {2u, 3u, 9u}) {
    int refused = 0;
    for (const RowidRange& range : split_rowids(9, count)) refused += run_index_lookups(c, sql, range) ? 0 : 1;
    EXPECT_EQ(refused, 1) << count;
  }
}

// Under a plain definition the duplicate is written to the index; the unique
// definition is then put back.
TEST_F(IndexEntryCheckTest, DuplicateWrittenUnderAPlainDefinitionIsRefused) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE INDEX t_c ON t(c)' "
                       "WHERE name='t_c';"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("UPDATE t SET c=x'01' WHERE id=3;"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE UNIQUE INDEX t_c ON t(c)' "
                       "WHERE name='t_c';"));
  }
  auto c = open();
  EXPECT_EQ(first_text(c, "PRAGMA quick_check"), "ok");
  ASSERT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(per_index_checks_pass());
}

TEST_F(IndexEntryCheckTest, TablesOutsideThePlainCasesGetNoPlan) {
  struct Case {
    const char* name;
    const char* schema;
  };
  const std::vector<Case> cases = {
      {"partial", "CREATE TABLE p(a, b); CREATE INDEX p_a ON p(a) WHERE b > 0;"},
      {"nocase", "CREATE TABLE q(a TEXT); CREATE INDEX q_a ON q(a COLLATE NOCASE);"},
      {"without_rowid", "CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID; CREATE INDEX w_b ON w(b);"},
      {"rowid_column", "CREATE TABLE r(rowid TEXT, b); CREATE INDEX r_b ON r(b);"},
      {"no_index", "CREATE TABLE z(a);"},
  };
  auto c = open();
  for (const Case& each : cases) ASSERT_TRUE(c.exec(each.schema).has_value()) << each.name;
  for (const char* table : {"p", "q", "w", "r", "z", "missing"}) {
    EXPECT_FALSE(plan_index_checks(c, table, 2).has_value()) << table;
  }
}

}  // namespace
}  // namespace tovren::r5::test
