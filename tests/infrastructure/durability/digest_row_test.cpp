// The digest row encoding on rows of a real SQLite statement: the exact bytes
// of each value class, negative rowids, rows read through a change-log shape
// (rowid in column 1) and through the table (rowid in column 0), and the
// refusals for a missing or non-integer rowid and too few columns.
#include "infrastructure/durability/digest_row.h"

#include <string>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sqlite_connection.h"

namespace tovren::durability {
namespace {

class DigestRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
  }

  // The item of the first row `sql` answers.
  std::expected<std::vector<std::uint8_t>, R5Error> encode(std::string_view sql, std::string_view table,
                                                          int rowid_column, std::uint64_t count) {
    auto statement = db_->prepare(sql);
    EXPECT_TRUE(statement);
    auto stepped = statement->step();
    EXPECT_TRUE(stepped && *stepped == sqlite::StepResult::Row);
    return encode_row_for_digest(table, *statement, rowid_column, count);
  }

  std::string hex_of(std::string_view sql, std::string_view table, int rowid_column, std::uint64_t count) {
    auto item = encode(sql, table, rowid_column, count);
    EXPECT_TRUE(item);
    return item ? hex_lower(*item) : std::string();
  }

  std::optional<sqlite::Connection> db_;
};

TEST_F(DigestRowTest, ARowWithoutValuesIsItsHeaderOnly) {
  EXPECT_EQ(hex_of("SELECT 1", "ab", 0, 0),
            "01" "0000000000000002" "6162" "0000000000000001" "0000000000000000");
  EXPECT_EQ(hex_of("SELECT -1", "ab", 0, 0),
            "01" "0000000000000002" "6162" "ffffffffffffffff" "0000000000000000");
}

TEST_F(DigestRowTest, EachValueClassHasItsTagLengthAndPayload) {
  EXPECT_EQ(hex_of("SELECT 5, NULL, -2, 1.5, 'hé', x'00ff', x'', ''", "t", 0, 7),
            "01" "0000000000000001" "74" "0000000000000005" "0000000000000007"
            "00" "0000000000000000"
            "01" "0000000000000008" "fffffffffffffffe"
            "02" "0000000000000008" "3ff8000000000000"
            "03" "0000000000000003" "68c3a9"
            "04" "0000000000000002" "00ff"
            "04" "0000000000000000"
            "03" "0000000000000000");
  // The text 1 and the integer 1 differ.
  EXPECT_NE(hex_of("SELECT 1, '1'", "t", 0, 1), hex_of("SELECT 1, 1", "t", 0, 1));
}

TEST_F(DigestRowTest, TheChangeLogAndTheTableGiveTheSameBytes) {
  ASSERT_TRUE(db_->exec("CREATE TABLE account(id INTEGER PRIMARY KEY, name TEXT, balance INTEGER, note BLOB);"
                        "INSERT INTO account VALUES (42, 'Salma', -700, x'0102');"
                        "CREATE TEMP TABLE account_log(op INTEGER, rid INTEGER, id, name, balance, note);"
                        "INSERT INTO account_log SELECT 1, rowid, * FROM account;"));
  const std::string from_table =
      hex_of("SELECT rowid, id, name, balance, note FROM main.account", "account", 0, 4);
  const std::string from_log = hex_of("SELECT * FROM temp.account_log", "account", 1, 4);
  EXPECT_EQ(from_table, from_log);
  EXPECT_FALSE(from_table.empty());
}

TEST_F(DigestRowTest, AMissingOrNonIntegerRowidOrTooFewColumnsIsRefused) {
  struct Case {
    const char* sql;
    int rowid_column;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"SELECT 'one', 2", 0, 1},           // text rowid
      {"SELECT 1.0, 2", 0, 1},             // real rowid
      {"SELECT NULL, 2", 0, 1},            // null rowid
      {"SELECT 1, 2", 0, 2},               // one column short
      {"SELECT 1, 2", 2, 0},               // rowid column beyond the row
      {"SELECT 1, 2", -1, 0},              // negative index
      {"SELECT 1, 2", 0, ~std::uint64_t{0}},  // a count that would wrap
      {"SELECT 0, 1, 2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto item = encode(c.sql, "t", c.rowid_column, c.count);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), R5Error::DigestReadFailed);
  }
}

}  // namespace
}  // namespace tovren::durability
