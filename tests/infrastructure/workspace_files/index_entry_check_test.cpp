// The per-index proof against SQLite's own full check on small tables: one
// whose indexes take plain columns, an expression, a descending column, the
// rowid's own column as a key and a unique key with NULLs, over values of
// every type and integers of every stored width, with keys long enough to
// spill onto overflow pages and enough rows for interior pages; and one whose
// indexes are partial (a condition of equality, of a value that is not NULL,
// of a comparison; one of them unique). A sound table's indexes read as
// exactly the entries its rows give; an index rebuilt wrongly (an entry with
// another key, with another rowid, missing, one more than the rows give, out
// of order, a duplicate in a unique key, a partial index holding a row
// outside its condition) is never proved, and each is refused by SQLite's
// check or, for the partial index's extra entry that SQLite does not look
// for, by SQLite's own counts. Tables outside the plain cases get no plan.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "infrastructure/workspace_files/rowid_range.h"
#include "temp_dir.h"

namespace tovren::r5::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema =
    // The same rows as t and one more, for an index built from more rows,
    // and the same rows with two rowids exchanged, for entries that point
    // at the wrong row (first in the schema, so that an index may name
    // them).
    "CREATE TABLE u(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c BLOB, n ANY) STRICT;"
    "CREATE TABLE s(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c BLOB, n ANY) STRICT;"
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c BLOB, n ANY) STRICT;"
    "CREATE INDEX t_a ON t(a, b);"
    "CREATE INDEX t_len ON t(length(a), b DESC);"
    "CREATE UNIQUE INDEX t_c ON t(c);"
    "CREATE INDEX t_n ON t(n);"
    "CREATE INDEX t_bid ON t(b, id);"
    "CREATE TABLE p(id INTEGER PRIMARY KEY, kind TEXT, k INTEGER, v BLOB) STRICT;"
    "CREATE INDEX p_k ON p(k, kind) WHERE kind='new';"
    "CREATE UNIQUE INDEX p_v ON p(v) WHERE v IS NOT NULL;"
    "CREATE INDEX p_len ON p(length(kind) DESC, k) WHERE k > 1;"
    // Enough rows for interior pages, each key long enough that some spill.
    "CREATE TABLE m(id INTEGER PRIMARY KEY, w TEXT);"
    "CREATE INDEX m_w ON m(w);";

constexpr std::string_view kRows =
    "INSERT INTO t VALUES(1,'pear',3,x'01',1),(2,'apple',NULL,NULL,1.5),(3,'apple',2,x'02',2),"
    "(4,'fig',2,NULL,'two'),(5,'kiwi',-7,x'0300',NULL),(6,'apple',2,x'03',x'00'),"
    "(7,'banana',9223372036854775807,NULL,-2.5),(8,'',0,x'',2.0),(9,'pear',3,x'04',9007199254740993),"
    // Integers of every stored width, both signs, and long keys.
    "(10,'w1',127,x'10',128),(11,'w2',-128,x'11',-129),(12,'w3',32767,x'12',32768),(13,'w4',-32769,x'13',8388607),"
    "(14,'w5',8388608,x'14',-8388609),(15,'w6',2147483647,x'15',2147483648),(16,'w7',-2147483649,x'16',"
    "140737488355327),(17,'w8',140737488355328,x'17',-9223372036854775808),"
    "(18,printf('%.3000c','l'),5,randomblob(5000),'long'),(19,printf('%.9000c','m'),6,randomblob(1500),zeroblob(1200));"
    "INSERT INTO u SELECT * FROM t; INSERT INTO u VALUES(100,'zz',1,x'05',3);"
    "INSERT INTO s SELECT CASE id WHEN 1 THEN 2 WHEN 2 THEN 1 ELSE id END,a,b,c,n FROM t;"
    "INSERT INTO p VALUES(1,'new',2,x'01'),(2,'new',NULL,x'06'),(3,'old',5,x'02'),(4,NULL,3,NULL),"
    "(5,'new',2,x'03'),(6,'new',-1,NULL),(7,'old',NULL,NULL),(8,'newer',9,x'04'),(9,'new',7,x'05');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
    "INSERT INTO m SELECT i, printf('%08d-%.92c', (i * 7919) % 3001, 'k') || CASE WHEN i % 97 = 0 THEN printf('%.2500c', 'x') "
    "ELSE '' END FROM n;";

constexpr std::array<std::uint8_t, kSipHashKeySize> kEntryKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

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

  // The rows' side of every index of `plan`, the rows read in `ranges`.
  static std::vector<EntrySum> rows_side(sqlite::Connection& c, const IndexCheckPlan& plan,
                                         const std::vector<RowidRange>& ranges, const EntryHasher& hasher) {
    auto tables = database::list_digest_tables(c);
    EXPECT_TRUE(tables.has_value());
    std::vector<EntrySum> sums(plan.indexes.size());
    if (!tables) return sums;
    for (const database::DigestTable& table : *tables) {
      if (table.name != plan.table) continue;
      const std::array<std::uint8_t, 32> row_key{};
      for (const RowidRange& range : ranges) {
        TableEntryProjection projection(plan, table.columns.size(), hasher);
        EXPECT_TRUE(compute_table_digest(c, row_key, table, range, &projection).has_value());
        for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += projection.sums()[i];
      }
    }
    return sums;
  }

  // Whether every index of `table` is proved equal to its rows.
  bool entries_proved(std::string_view table) {
    auto c = open();
    EXPECT_TRUE(c.exec("BEGIN;"));
    auto plan = plan_index_checks(c, table);
    EXPECT_TRUE(plan.has_value());
    auto geometry = read_page_geometry(c);
    EXPECT_TRUE(geometry.has_value());
    if (!plan || !geometry) return false;
    const EntryHasher hasher(kEntryKey);
    const std::vector<EntrySum> rows = rows_side(c, *plan, {RowidRange{}}, hasher);
    bool proved = true;
    for (std::size_t i = 0; i < plan->indexes.size(); ++i) {
      auto entries = scan_index_entries(c, plan->indexes[i], *geometry, hasher);
      if (!entries) {
        EXPECT_EQ(entries.error(), R5Error::RecoveryVerifyFailed) << plan->indexes[i].name;
        proved = false;
      } else if (*entries != rows[i]) {
        proved = false;
      }
    }
    EXPECT_TRUE(c.exec("ROLLBACK;"));
    return proved;
  }

  tovren::testing::TempDir dir_;
  fs::path db_;
};

TEST_F(IndexEntryCheckTest, SoundTablesAreProvedLikeSqlitesOwnCheck) {
  {
    auto c = open();
    for (const char* table : {"t", "p", "m"}) {
      EXPECT_EQ(first_text(c, "PRAGMA integrity_check(" + std::string(table) + ")"), "ok") << table;
    }
    auto plan = plan_index_checks(c, "t");
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->table, "t");
    ASSERT_EQ(plan->indexes.size(), 5u);
    // In the order of their names: t_a, t_bid, t_c, t_len, t_n.
    EXPECT_EQ(plan->indexes[3].name, "t_len");
    ASSERT_EQ(plan->indexes[3].keys.size(), 2u);
    EXPECT_EQ(plan->indexes[3].keys[0].expression, "length(a)");
    EXPECT_EQ(plan->indexes[3].keys[1].column, 2);
    EXPECT_TRUE(plan->indexes[3].keys[1].descending);
    EXPECT_TRUE(plan->indexes[2].unique);
    auto partial = plan_index_checks(c, "p");
    ASSERT_TRUE(partial.has_value());
    ASSERT_EQ(partial->indexes.size(), 3u);
    EXPECT_EQ(partial->indexes[0].condition, "kind='new'");
    EXPECT_EQ(partial->indexes[1].condition, "k > 1");
    EXPECT_EQ(partial->indexes[2].condition, "v IS NOT NULL");
    // A deep index: interior pages under its root, and entries that spill
    // in both kinds of page.
    EXPECT_GT(std::stoi(first_text(c, "SELECT count(*) FROM dbstat WHERE name='m_w' AND pagetype='internal'")), 1);
    EXPECT_GT(std::stoi(first_text(c, "SELECT count(*) FROM dbstat WHERE name='m_w' AND pagetype='overflow'")), 10);
  }
  for (const char* table : {"t", "p", "m"}) EXPECT_TRUE(entries_proved(table)) << table;
}

// The rows' side read in ranges of their rowids adds up to one read of all
// of them, and every count is the number of entries the index holds.
TEST_F(IndexEntryCheckTest, RowsReadInRangesGiveTheSameEntries) {
  auto c = open();
  ASSERT_TRUE(c.exec("BEGIN;"));
  const EntryHasher hasher(kEntryKey);
  for (const char* table : {"t", "p", "m"}) {
    auto plan = plan_index_checks(c, table);
    ASSERT_TRUE(plan.has_value()) << table;
    const std::vector<EntrySum> whole = rows_side(c, *plan, {RowidRange{}}, hasher);
    for (std::size_t count : {2u, 3u, 9u}) {
      EXPECT_EQ(rows_side(c, *plan, split_rowids(table == std::string_view("m") ? 3000 : 19, count), hasher), whole)
          << table << " in " << count;
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(std::to_string(whole[i].count),
                first_text(c, "SELECT coalesce(sum(ncell),0) FROM dbstat WHERE name='" + plan->indexes[i].name + "'"))
          << plan->indexes[i].name;
    }
  }
  // Another key sums the same entries otherwise, the counts alike.
  auto plan = plan_index_checks(c, "t");
  ASSERT_TRUE(plan.has_value());
  std::array<std::uint8_t, kSipHashKeySize> other = kEntryKey;
  other[0] ^= 1;
  const EntryHasher rekeyed(other);
  const std::vector<EntrySum> a = rows_side(c, *plan, {RowidRange{}}, hasher);
  const std::vector<EntrySum> b = rows_side(c, *plan, {RowidRange{}}, rekeyed);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].count, b[i].count);
    EXPECT_NE(a[i].sum, b[i].sum);
  }
  ASSERT_TRUE(c.exec("ROLLBACK;"));
}

struct Fault {
  const char* name;
  const char* index;
  const char* built;
  const char* table;
  const char* owner = "t";
  // SQLite's full check refuses it; otherwise its counts of the partial
  // index show the entries more than its rows.
  bool sqlite_refuses = true;
};

class IndexFaultTest : public IndexEntryCheckTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(IndexFaultTest, IsNeverProvedAndIsRefused) {
  const Fault& fault = GetParam();
  rebuild_as(fault.index, fault.built, fault.table, fault.owner);
  EXPECT_FALSE(entries_proved(fault.owner));
  auto c = open();
  if (fault.sqlite_refuses) {
    EXPECT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
    return;
  }
  EXPECT_EQ(first_text(c, "PRAGMA integrity_check"), "ok");
  auto plan = plan_index_checks(c, fault.owner);
  ASSERT_TRUE(plan.has_value());
  bool more_entries = false;
  for (const PlannedIndex& index : plan->indexes) {
    auto counts = count_partial_index(c, fault.owner, index);
    ASSERT_EQ(counts.has_value(), !index.condition.empty()) << index.name;
    if (counts && counts->entries > counts->rows) more_entries = true;
  }
  EXPECT_TRUE(more_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexFaultTest,
    ::testing::Values(Fault{"EntryWithAnotherKey", "t_a", "CREATE INDEX t_a ON t(a, n)", "t"},
                      Fault{"ExpressionEntryWithAnotherValue", "t_len", "CREATE INDEX t_len ON t(length(a) + 1, b DESC)",
                            "t"},
                      // The rowid's own column, stored in the entry beside the
                      // rowid that ends it.
                      Fault{"RowidColumnWithAnotherValue", "t_bid", "CREATE INDEX t_bid ON t(b, length(a))", "t"},
                      Fault{"EntriesPointingAtAnotherRow", "t_a", "CREATE INDEX t_a ON s(a, b)", "s"},
                      Fault{"EntryMissing", "t_a", "CREATE INDEX t_a ON t(a, b) WHERE id != 3", "t"},
                      Fault{"EntriesOutOfOrder", "t_len", "CREATE INDEX t_len ON t(length(a), b)", "t"},
                      Fault{"EntryMoreThanRows", "t_n", "CREATE INDEX t_n ON u(n)", "u"},
                      Fault{"LongEntryWithAnotherKey", "m_w", "CREATE INDEX m_w ON m(w || 'x')", "m", "m"},
                      Fault{"PartialEntryMissing", "p_k", "CREATE INDEX p_k ON p(k, kind) WHERE kind='new' AND id != 5",
                            "p", "p"},
                      Fault{"PartialEntryWithAnotherKey", "p_k", "CREATE INDEX p_k ON p(k, v) WHERE kind='new'",
                            "p", "p"},
                      Fault{"PartialExpressionEntriesOutOfOrder", "p_len",
                            "CREATE INDEX p_len ON p(length(kind), k) WHERE k > 1", "p", "p"},
                      Fault{"PartialHoldingARowOutsideItsCondition", "p_k",
                            "CREATE INDEX p_k ON p(k, kind) WHERE kind='new' OR id=3", "p", "p", false},
                      Fault{"PartialUniqueHoldingARowOutsideItsCondition", "p_v",
                            "CREATE UNIQUE INDEX p_v ON p(v) WHERE v IS NOT NULL OR id=4", "p", "p", false}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

// Under a plain definition the duplicate is written to the index; the unique
// definition is then put back. The same for a partial unique index.
TEST_F(IndexEntryCheckTest, DuplicateWrittenUnderAPlainDefinitionIsNeverProved) {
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
    {
      auto c = open();
      EXPECT_EQ(first_text(c, "PRAGMA quick_check"), "ok") << each.table;
      ASSERT_NE(first_text(c, "PRAGMA integrity_check"), "ok") << each.table;
    }
    EXPECT_FALSE(entries_proved(each.table)) << each.table;
  }
}

TEST_F(IndexEntryCheckTest, TablesOutsideThePlainCasesGetNoPlan) {
  struct Case {
    const char* name;
    const char* schema;
  };
  const std::vector<Case> cases = {
      {"partial_collated", "CREATE TABLE q1(a TEXT, b); CREATE INDEX q1_a ON q1(a COLLATE NOCASE) WHERE b > 0;"},
      {"nocase", "CREATE TABLE q2(a TEXT); CREATE INDEX q2_a ON q2(a COLLATE NOCASE);"},
      {"real_column", "CREATE TABLE q3(a REAL, b TEXT); CREATE INDEX q3_a ON q3(b, a);"},
      {"without_rowid", "CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID; CREATE INDEX w_b ON w(b);"},
      {"rowid_column", "CREATE TABLE r(rowid TEXT, b); CREATE INDEX r_b ON r(b);"},
      {"no_index", "CREATE TABLE z(a);"},
  };
  auto c = open();
  for (const Case& each : cases) ASSERT_TRUE(c.exec(each.schema).has_value()) << each.name;
  for (const char* table : {"q1", "q2", "q3", "w", "r", "z", "missing"}) {
    EXPECT_FALSE(plan_index_checks(c, table).has_value()) << table;
  }
  // A REAL column in an expression is computed as the entry stores it.
  ASSERT_TRUE(c.exec("CREATE INDEX q3_b ON q3(b); DROP INDEX q3_a; CREATE INDEX q3_e ON q3(a + 0);"));
  EXPECT_TRUE(plan_index_checks(c, "q3").has_value());
}

}  // namespace
}  // namespace tovren::r5::test
