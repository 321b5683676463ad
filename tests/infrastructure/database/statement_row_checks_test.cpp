// The identity checks of a statement's rows run once per import: each rule
// the row triggers hold refuses the marked import's rows with the trigger's
// own code, the triggers still check every row the mark does not cover, and
// a mark cannot be committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_rows.h"
#include "infrastructure/database/statement_row_checks.h"
#include "schema_fixture.h"

namespace tovren::database::row_checks_test {
namespace {

using testing::exec_ok;
using testing::failure_text;
using testing::RawRow;
using namespace testing::open_import;

std::string phone_entry(int phone_id, int import_id, std::string_view field, int order, std::string_view value) {
  return "INSERT INTO phone_entry VALUES(" + std::to_string(phone_id) + "," + std::to_string(import_id) +
         ",NULL,NULL,2," + testing::sql_text(field) + "," + std::to_string(order) + "," + testing::sql_text(value) +
         ",'');";
}

struct RowCase {
  const char* name;
  std::string sql;
  const char* code;  // "" when the rows keep every rule
};

std::vector<RowCase> row_cases() {
  RawRow other_number = row("1");
  other_number.a = "T9";
  RawRow bad_b = row("1");
  bad_b.b = "01/03/2025 14:06";
  RawRow reversal = row("1");
  reversal.aj = "x";
  RawRow feb31 = row("1");
  feb31.b = "31/02/2025 10:00";
  RawRow changed = row("1");
  changed.ak = "changed";
  RawRow committed_changed;
  committed_changed.ak = "changed";
  RawRow with_phone = row("1");
  with_phone.o = "0521234567";
  const std::string plain = new_row(row("1"), "2025-03-01 14:05", "100");
  return {
      {"a new row as written", plain, ""},
      {"12.5 maps to 1250", new_row(row("12.5"), "2025-03-01 14:05", "1250"), ""},
      {"007.10 maps to 710", new_row(row("007.10"), "2025-03-01 14:05", "710"), ""},
      {"three decimals", new_row(row("1.234"), "2025-03-01 14:05", "1234"), "INVALID_MONEY_MAPPING_E"},
      {"leading point", new_row(row(".5"), "2025-03-01 14:05", "50"), "INVALID_MONEY_MAPPING_E"},
      {"wrong mapping", new_row(row("12.5"), "2025-03-01 14:05", "125"), "INVALID_MONEY_MAPPING_E"},
      {"empty total stored", new_row(row("1"), "2025-03-01 14:05", "100", "'100'"), "INVALID_MONEY_MAPPING_F"},
      {"total not stored", new_row(row("1", "2"), "2025-03-01 14:05", "100"), "INVALID_MONEY_MAPPING_F"},
      {"total mapped", new_row(row("1", "2"), "2025-03-01 14:05", "100", "'200'"), ""},
      {"time not from raw_b", new_row(bad_b, "2025-03-01 14:05", "100"), "RAW_INTERPRETATION_MISMATCH"},
      {"31 February passes", new_row(feb31, "2025-02-31 10:00", "100"), ""},
      {"reversal fields", new_row(reversal, "2025-03-01 14:05", "100"), "UNSUPPORTED_REVERSAL_FIELDS"},
      {"another transaction number", transaction_of(row("1"), "2025-03-01 14:05", "100") +
                                         testing::occurrence_insert(2, 3, 3, 2, "New", other_number),
       "TRANSACTION_ID_COLLISION"},
      {"introduced by another occurrence", transaction_of(row("1"), "2025-03-01 14:05", "100", "NULL", 7) +
                                               testing::occurrence_insert(2, 3, 3, 2, "New", row("1")),
       "INTRODUCING_OCCURRENCE_REQUIRED"},
      {"a duplicate of a committed transaction", testing::occurrence_insert(2, 3, 3, 1, "Duplicate", RawRow{}), ""},
      {"a duplicate with another cell", testing::occurrence_insert(2, 3, 3, 1, "Duplicate", committed_changed),
       "TRANSACTION_ID_COLLISION"},
      {"a duplicate of the import's own transaction",
       plain + testing::occurrence_insert(3, 3, 4, 2, "Duplicate", row("1")), "DUPLICATE_REQUIRES_COMMITTED_ROOT"},
      {"a repeat in the file", plain + testing::occurrence_insert(3, 3, 4, 2, "InFileDuplicate", row("1")), ""},
      {"a repeat with another cell", plain + testing::occurrence_insert(3, 3, 4, 2, "InFileDuplicate", changed),
       "TRANSACTION_ID_COLLISION"},
      {"a repeat before its first row",
       transaction_of(row("1"), "2025-03-01 14:05", "100") + testing::occurrence_insert(2, 3, 5, 2, "New", row("1")) +
           testing::occurrence_insert(3, 3, 4, 2, "InFileDuplicate", row("1")),
       "IN_FILE_DUPLICATE_REQUIRES_EARLIER_OCCURRENCE"},
      {"a phone entry of its cell",
       new_row(with_phone, "2025-03-01 14:05", "100") + phone_entry(10, 3, "O", 15, "0521234567"), ""},
      {"a phone entry of another text",
       new_row(with_phone, "2025-03-01 14:05", "100") + phone_entry(10, 3, "O", 15, "0529999999"),
       "PHONE_TRANSACTION_SOURCE_MISMATCH"},
      {"a phone entry of an empty cell", plain + phone_entry(10, 3, "P", 16, ""), "PHONE_TRANSACTION_SOURCE_MISMATCH"},
      {"a phone entry at another place",
       new_row(with_phone, "2025-03-01 14:05", "100") + phone_entry(10, 3, "O", 16, "0521234567"),
       "PHONE_TRANSACTION_SOURCE_MISMATCH"},
  };
}

class StatementRowChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_ok(db, "BEGIN;" + testing::statement_import(true) + "COMMIT;");
    exec_ok(db, "BEGIN;");
  }
  void TearDown() override { exec_ok(db, "ROLLBACK;"); }

  sqlite::Connection db = testing::fresh_workspace();
};

// Every rule, both ways: row by row through the triggers of an unmarked
// import, and once over the marked import's rows (which the triggers let
// in), with the same code.
TEST_F(StatementRowChecks, RefuseTheMarkedImportWithTheTriggersCodes) {
  for (const RowCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    exec_ok(db, "SAVEPOINT probe;");
    EXPECT_EQ(failure_text(db, c.sql), c.code) << "row by row";
    exec_ok(db, "ROLLBACK TO probe;");
    ASSERT_TRUE(mark_statement_rows(db, 3, 10).has_value());
    EXPECT_EQ(failure_text(db, c.sql), "") << "marked";
    auto checked = check_marked_statement_rows(db, 3);
    if (*c.code == '\0') {
      EXPECT_TRUE(checked.has_value());
      EXPECT_EQ(testing::count_of(db, "SELECT count(*) FROM statement_rows_unchecked"), 0);
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().failure, StatementRowCheckFailure::Refused);
      EXPECT_EQ(checked.error().code, c.code);
    }
    exec_ok(db, "ROLLBACK TO probe; RELEASE probe;");
  }
}

// The mark covers only its import's rows, and of its phone entries only
// those from the marked identifier on: the triggers refuse the others as
// they are inserted.
TEST_F(StatementRowChecks, LeaveEveryOtherRowToTheTriggers) {
  RawRow other_number = row("1");
  other_number.a = "T9";
  ASSERT_TRUE(mark_statement_rows(db, 4, 10).has_value());
  EXPECT_EQ(failure_text(db, transaction_of(row("1"), "2025-03-01 14:05", "100") +
                                 testing::occurrence_insert(2, 3, 3, 2, "New", other_number)),
            "TRANSACTION_ID_COLLISION");
  exec_ok(db, "ROLLBACK; BEGIN;");
  ASSERT_TRUE(mark_statement_rows(db, 3, 10).has_value());
  exec_ok(db, new_row(row("1"), "2025-03-01 14:05", "100"));
  EXPECT_EQ(failure_text(db, phone_entry(9, 3, "P", 16, "")), "PHONE_TRANSACTION_SOURCE_MISMATCH");
  EXPECT_TRUE(check_marked_statement_rows(db, 3).has_value());
  // Once the mark is gone the triggers check the import's rows again.
  EXPECT_EQ(failure_text(db, phone_entry(10, 3, "P", 16, "")), "PHONE_TRANSACTION_SOURCE_MISMATCH");
  EXPECT_FALSE(check_marked_statement_rows(db, 3).has_value());
}

// A write cannot keep the mark: its COMMIT fails while the mark is there,
// and succeeds once the check removed it.
TEST_F(StatementRowChecks, CannotBeCommittedWithTheMark) {
  ASSERT_TRUE(mark_statement_rows(db, 3, 10).has_value());
  EXPECT_EQ(failure_text(db, "COMMIT;"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(*statement_rows_marked(db), true);
  ASSERT_TRUE(check_marked_statement_rows(db, 3).has_value());
  EXPECT_EQ(*statement_rows_marked(db), false);
  exec_ok(db, "COMMIT; BEGIN;");
  EXPECT_EQ(failure_text(db, "INSERT INTO statement_rows_unchecked VALUES(3,10,3);"), "CHECK constraint failed: unchecked_until_removed = -import_id");
}

}  // namespace
}  // namespace tovren::database::row_checks_test
