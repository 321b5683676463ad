// The per-index checks against SQLite's own full check on one small table
// whose indexes take plain columns, an expression, a descending column and a
// unique key with NULLs, over values of every type, and on one whose indexes
// are partial (a condition of equality, of a value that is not NULL, of a
// comparison; one of them unique): a sound table passes both; an index
// rebuilt wrongly (an entry with another key, an entry missing, entries out
// of order, a duplicate in a unique key, an entry more than the table has
// rows) fails SQLite's check and never passes the quick check and the
// per-index checks together. Tables outside the plain cases get no plan.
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
    "CREATE INDEX t_n ON t(n);"
    "CREATE TABLE p(id INTEGER PRIMARY KEY, kind TEXT, k INTEGER, v BLOB) STRICT;"
    "CREATE INDEX p_k ON p(k, kind) WHERE kind='new';"
    "CREATE UNIQUE INDEX p_v ON p(v) WHERE v IS NOT NULL;"
    "CREATE INDEX p_len ON p(length(kind) DESC, k) WHERE k > 1;";

constexpr std::string_view kRows =
    "INSERT INTO t VALUES(1,'pear',3,x'01',1),(2,'apple',NULL,NULL,1.5),(3,'apple',2,x'02',2),"
    "(4,'fig',2,NULL,'two'),(5,'kiwi',-7,x'0300',NULL),(6,'apple',2,x'03',x'00'),"
    "(7,'banana',9223372036854775807,NULL,-2.5),(8,'',0,x'',2.0),(9,'pear',3,x'04',9007199254740993);"
    "INSERT INTO u SELECT * FROM t; INSERT INTO u VALUES(10,'zz',1,x'05',3);"
    "INSERT INTO p VALUES(1,'new',2,x'01'),(2,'new',NULL,x'06'),(3,'old',5,x'02'),(4,NULL,3,NULL),"
    "(5,'new',2,x'03'),(6,'new',-1,NULL),(7,'old',NULL,NULL),(8,'newer',9,x'04'),(9,'new',7,x'05');";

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

  // The stored definition of `index` (of table `owner`) is replaced by `built`
  // (on `table`) for a rebuild and then put back, so that only the entries
  // differ.
  void rebuild_as(std::string_view index, std::string_view built, std::string_view table = "t",
                  std::string_view owner = "t") {
    const auto literal = [](std::string_view text) {
      std::string quoted = "'";
      for (const char ch : text) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      return quoted + "'";
    };
    std::string definition;
    {
      auto c = open();
      definition = first_text(c, "SELECT sql FROM sqlite_schema WHERE name='" + std::string(index) + "'");
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" + literal(built) +
                         ", tbl_name='" + std::string(table) + "' WHERE name='" + std::string(index) + "';"));
    }
    {
      auto c = open();
      ASSERT_TRUE(c.exec("REINDEX " + std::string(index) + ";"));
    }
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" + literal(definition) +
                       ", tbl_name='" + std::string(owner) + "' WHERE name='" + std::string(index) + "';"));
  }

  // Whether the quick check and every per-index check of `table` pass.
  bool per_index_checks_pass(std::string_view table = "t") {
    auto c = open();
    if (first_text(c, "PRAGMA quick_check") != "ok") return false;
    auto plan = plan_index_checks(c, table, 2);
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

// A table of partial indexes: each is searched for the rows its condition
// holds for only, and scanned in order under its condition.
TEST_F(IndexEntryCheckTest, PartialIndexesPassLikeSqlitesOwnCheck) {
  auto c = open();
  EXPECT_EQ(first_text(c, "PRAGMA integrity_check(p)"), "ok");
  auto plan = plan_index_checks(c, "p", 2);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->lookups.size(), 2u);
  ASSERT_EQ(plan->orders.size(), 3u);
  for (const std::string& sql : plan->lookups) {
    EXPECT_TRUE(run_index_lookups(c, sql).has_value()) << sql;
    EXPECT_NE(sql.find(" AS w0"), std::string::npos) << sql;
  }
  for (const IndexOrderCheck& order : plan->orders) {
    EXPECT_NE(order.sql.find(" WHERE "), std::string::npos) << order.sql;
    EXPECT_TRUE(run_index_order(c, order).has_value()) << order.sql;
  }
  EXPECT_TRUE(per_index_checks_pass("p"));
}

struct Fault {
  const char* name;
  const char* index;
  const char* built;
  const char* table;
  const char* owner = "t";
};

class IndexFaultTest : public IndexEntryCheckTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(IndexFaultTest, IsRefusedAsSqliteRefusesIt) {
  const Fault& fault = GetParam();
  rebuild_as(fault.index, fault.built, fault.table, fault.owner);
  {
    auto c = open();
    ASSERT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
  }
  EXPECT_FALSE(per_index_checks_pass(fault.owner));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexFaultTest,
    ::testing::Values(Fault{"EntryWithAnotherKey", "t_a", "CREATE INDEX t_a ON t(a, n)", "t"},
                      Fault{"ExpressionEntryWithAnotherValue", "t_len", "CREATE INDEX t_len ON t(length(a) + 1, b DESC)",
                            "t"},
                      Fault{"EntryMissing", "t_a", "CREATE INDEX t_a ON t(a, b) WHERE id != 3", "t"},
                      Fault{"EntriesOutOfOrder", "t_len", "CREATE INDEX t_len ON t(length(a), b)", "t"},
                      Fault{"EntryMoreThanRows", "t_n", "CREATE INDEX t_n ON u(n)", "u"},
                      Fault{"PartialEntryMissing", "p_k", "CREATE INDEX p_k ON p(k, kind) WHERE kind='new' AND id != 5",
                            "p", "p"},
                      Fault{"PartialEntryWithAnotherKey", "p_k", "CREATE INDEX p_k ON p(k, v) WHERE kind='new'",
                            "p", "p"},
                      Fault{"PartialExpressionEntriesOutOfOrder", "p_len",
                            "CREATE INDEX p_len ON p(length(kind), k) WHERE k > 1", "p", "p"}),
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
// definition is then put back. The same for a partial unique index.
TEST_F(IndexEntryCheckTest, DuplicateWrittenUnderAPlainDefinitionIsRefused) {
  struct Case {
    const char* table;
    const char* plain;
    const char* unique;
    const char* duplicate;
  };
  const std::vector<Case> cases = {
      {"t", "CREATE INDEX t_c ON t(c)", "CREATE UNIQUE INDEX t_c ON t(c)", "UPDATE t SET c=x'01' WHERE id=3;"},
      {"p", "CREATE INDEX p_v ON p(v) WHERE v IS NOT NULL", "CREATE UNIQUE INDEX p_v ON p(v) WHERE v IS NOT NULL",
       "UPDATE p SET v=x'01' WHERE id=2;"},
  };
  for (const Case& each : cases) {
    // Each case on a fresh copy of the tables.
    std::error_code ignored;
    fs::remove(db_, ignored);
    SetUp();
    const std::string index = std::string(each.table) + (std::string_view(each.table) == "t" ? "_c" : "_v");
    const auto set_definition = [&](const std::string& sql) {
      auto c = open();
      std::string quoted;
      for (const char ch : sql) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='" + quoted + "' WHERE name='" +
                         index + "';"));
    };
    set_definition(each.plain);
    {
      auto c = open();
      ASSERT_TRUE(c.exec(each.duplicate)) << each.table;
    }
    set_definition(each.unique);
    auto c = open();
    EXPECT_EQ(first_text(c, "PRAGMA quick_check"), "ok") << each.table;
    ASSERT_NE(first_text(c, "PRAGMA integrity_check"), "ok") << each.table;
    EXPECT_FALSE(per_index_checks_pass(each.table)) << each.table;
  }
}

TEST_F(IndexEntryCheckTest, TablesOutsideThePlainCasesGetNoPlan) {
  struct Case {
    const char* name;
    const char* schema;
  };
  const std::vector<Case> cases = {
      {"partial_collated", "CREATE TABLE s(a TEXT, b); CREATE INDEX s_a ON s(a COLLATE NOCASE) WHERE b > 0;"},
      {"nocase", "CREATE TABLE q(a TEXT); CREATE INDEX q_a ON q(a COLLATE NOCASE);"},
      {"without_rowid", "CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID; CREATE INDEX w_b ON w(b);"},
      {"rowid_column", "CREATE TABLE r(rowid TEXT, b); CREATE INDEX r_b ON r(b);"},
      {"no_index", "CREATE TABLE z(a);"},
  };
  auto c = open();
  for (const Case& each : cases) ASSERT_TRUE(c.exec(each.schema).has_value()) << each.name;
  for (const char* table : {"s", "q", "w", "r", "z", "missing"}) {
    EXPECT_FALSE(plan_index_checks(c, table, 2).has_value()) << table;
  }
}

}  // namespace
}  // namespace tovren::r5::test
