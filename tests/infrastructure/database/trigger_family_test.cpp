// Every trigger family tried on a real database: the forbidden change is made
// and the exact failure text checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_rows.h"
#include "schema_fixture.h"

namespace tovren::database {
namespace {

using testing::count_of;
using testing::exec_ok;
using testing::failure_text;
using testing::kClock;
using namespace testing::open_import;

// One attempted change and the exact text it must fail with. The SQL may hold several statements,
// as when a row must be inserted before its delete can be refused. The text is compared whole, so
// a change stopped by some other rule fails the case too.
struct TriggerCase {
  const char* name;
  std::string sql;
  const char* failure;  // "" when the statement must succeed
};

// Each case runs in a savepoint that is undone, so cases start from the same rows, can reuse the
// same ids and can stand in any order. An expected "" proves only that the statement ran: a
// deferred foreign key is checked at commit, which a case never reaches. A case must not contain
// COMMIT, which would release the savepoint.
void run_cases(sqlite::Connection& db, const std::vector<TriggerCase>& cases) {
  for (const TriggerCase& c : cases) {
    exec_ok(db, "SAVEPOINT probe;");
    EXPECT_EQ(failure_text(db, c.sql), c.failure) << c.name;
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE must
    // follow. Without an outer BEGIN that release also ends the transaction the savepoint opened.
    exec_ok(db, "ROLLBACK TO probe; RELEASE probe;");
  }
}

class TriggerFamilies : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the tests share no rows and can all
  // start numbering at 1.
  sqlite::Connection db = testing::fresh_workspace();
};

TEST_F(TriggerFamilies, ImmutableFactsAndPointers) {
  // SQLite triggers fire per row: on an empty table the updates and deletes below would change
  // nothing and succeed, so rows have to be there first.
  exec_ok(db, "BEGIN;" + testing::statement_import(true) + "COMMIT;");
  // Setting a column to its own value is still refused, as the guard looks at the attempt and not
  // at a difference. The two cases expecting "" show which columns of otherwise guarded rows may
  // change.
  run_cases(db, {
      {"update of a committed fact", "UPDATE rule_set SET parser_version=parser_version;", "IMMUTABLE_AUDIT_FACT"},
      {"delete of a committed fact", "DELETE FROM rule_set;", "IMMUTABLE_AUDIT_FACT"},
      {"update of a transaction", "UPDATE business_transaction SET amount_minor='5';", "IMMUTABLE_AUDIT_FACT"},
      {"update of a seal row", "UPDATE committed_import SET filename='x.xlsx';", "IMMUTABLE_AUDIT_FACT"},
      {"delete of an activation", "DELETE FROM account_activation;", "ACCOUNT_ACTIVATION_IMMUTABLE"},
      {"delete of the workspace state", "DELETE FROM workspace_state;", "IMMUTABLE_POINTER"},
      {"key of the workspace state", "UPDATE workspace_state SET singleton=2;", "IMMUTABLE_POINTER"},
      {"revision moves forward", "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;", ""},
      {"match result identity", "UPDATE match_result SET transaction_id=7;", "IMMUTABLE_DERIVED_IDENTITY"},
      {"cache marked stale", "UPDATE match_result SET explicitly_stale=1;", ""},
  });
}

TEST_F(TriggerFamilies, PhoneKeyPointerAndGenerations) {
  const std::string generation =
      "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, holder_set_fingerprint, "
      "holder_count, rule_version, created_at, holder_encoding) VALUES(1,'0501234567',zeroblob(32),zeroblob(32),0,"
      "'v1-reviewed','" + std::string(kClock) + "','tovren.holders.v2');";
  exec_ok(db, "BEGIN; INSERT INTO phone_key_current VALUES('0501234567',1);" + generation + "COMMIT;");
  // The refused inserts take generation_id 2 because 1 is stored. One leaves out holder_encoding;
  // the other has Z where the offset's sign belongs, which keeps the 29 characters of a clock such
  // as 2025-03-01T14:05:09.123+02:00, so a length test alone would let it in.
  run_cases(db, {
      {"delete of a pointer", "DELETE FROM phone_key_current;", "IMMUTABLE_POINTER"},
      {"key of a pointer", "UPDATE phone_key_current SET normalized_key='0521234567';", "IMMUTABLE_POINTER"},
      {"generation without the v2 encoding",
       "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, holder_set_fingerprint, "
       "holder_count, rule_version, created_at) VALUES(2,'0501234567',zeroblob(32),zeroblob(32),0,'v1-reviewed','" +
           std::string(kClock) + "');",
       "HOLDER_ENCODING_REQUIRED"},
      {"generation with a clock in Z",
       "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, holder_set_fingerprint, "
       "holder_count, rule_version, created_at, holder_encoding) VALUES(2,'0501234567',zeroblob(32),zeroblob(32),0,"
       "'v1-reviewed','2025-03-01T14:05:09.123Z00:00','tovren.holders.v2');",
       "CLOCK_SHAPE_INVALID"},
      {"update of a generation", "UPDATE phone_key_generation SET holder_count=1;", "IMMUTABLE_AUDIT_FACT"},
  });
}

TEST_F(TriggerFamilies, ClockAndLocalMinuteShapes) {
  // Only the clock varies between the annotations. The accepted first case shows that the rest of
  // the row is valid, so the later refusals come from the clock.
  auto annotation = [](std::string_view clock) {
    return "INSERT INTO annotation VALUES(1,1,NULL,'note','" + std::string(clock) + "',NULL);";
  };
  exec_ok(db, "BEGIN;" + testing::statement_import(true) + "COMMIT;");
  run_cases(db, {
      {"clock with offset", annotation(kClock), ""},
      {"clock ending in Z", annotation("2025-03-01T14:05:09.123Z"), "CLOCK_SHAPE_INVALID"},
      {"clock with a blank", annotation("2025-03-01 14:05:09.123+02:00"), "CLOCK_SHAPE_INVALID"},
      {"clock with letters", annotation("2025-03-01T14:05:09.12a+02:00"), "CLOCK_SHAPE_INVALID"},
      {"decision clock", "INSERT INTO resolution_decision VALUES(1,'0501234567',1,'Ann','yesterday','v1-reviewed',1,NULL);",
       "CLOCK_SHAPE_INVALID"},
      {"month 13", testing::transaction_insert(2, "T2", "2025-13-01 10:00", "1"), "LOCAL_MINUTE_SHAPE_INVALID"},
      {"T instead of blank", testing::transaction_insert(2, "T2", "2025-03-01T10:00", "1"), "LOCAL_MINUTE_SHAPE_INVALID"},
      {"minute 60", testing::transaction_insert(2, "T2", "2025-03-01 10:60", "1"), "LOCAL_MINUTE_SHAPE_INVALID"},
  });
}

TEST_F(TriggerFamilies, OccurrenceIdentityAndMoneyMapping) {
  exec_ok(db, "BEGIN;" + testing::statement_import(true) + "COMMIT;");
  // This transaction stays open to the end: the rows below belong to import 3, which this test
  // never seals, and the repeat checks need the first row to remain.
  exec_ok(db, "BEGIN;");
  // One minute away from the stored 2025-03-01 14:05, which is enough for a mismatch.
  testing::RawRow bad_b = row("1");
  bad_b.b = "01/03/2025 14:06";
  testing::RawRow reversal = row("1");
  reversal.ai = "x";
  // The stored time 2025-02-31 10:00 has the same parts in another order, so the two agree
  // although the calendar has no such day. These triggers compare the text and do not check the
  // length of the month.
  testing::RawRow feb31 = row("1");
  feb31.b = "31/02/2025 10:00";
  // Amounts are stored in hundredths: 12.5 gives 12 * 100 + 50 = 1250, and 007.10 gives 710
  // without its leading zeros. Cells .5 and 5. are refused even with the arithmetically right 50
  // and 500, because digits are needed on both sides of a point. An empty total must stay
  // unstored, and a total of 2 must be stored as 200.
  run_cases(db, {
      {"12.5 maps to 1250", new_row(row("12.5"), "2025-03-01 14:05", "1250"), ""},
      {"0.05 maps to 5", new_row(row("0.05"), "2025-03-01 14:05", "5"), ""},
      {"000 maps to 0", new_row(row("000"), "2025-03-01 14:05", "0"), ""},
      {"007.10 maps to 710", new_row(row("007.10"), "2025-03-01 14:05", "710"), ""},
      {"three decimals", new_row(row("1.234"), "2025-03-01 14:05", "1234"), "INVALID_MONEY_MAPPING_E"},
      {"leading point", new_row(row(".5"), "2025-03-01 14:05", "50"), "INVALID_MONEY_MAPPING_E"},
      {"no digit after the point", new_row(row("5."), "2025-03-01 14:05", "500"), "INVALID_MONEY_MAPPING_E"},
      {"wrong mapping", new_row(row("12.5"), "2025-03-01 14:05", "125"), "INVALID_MONEY_MAPPING_E"},
      {"empty total stored", new_row(row("1"), "2025-03-01 14:05", "100", "'100'"), "INVALID_MONEY_MAPPING_F"},
      {"total not stored", new_row(row("1", "2"), "2025-03-01 14:05", "100"), "INVALID_MONEY_MAPPING_F"},
      {"total mapped", new_row(row("1", "2"), "2025-03-01 14:05", "100", "'200'"), ""},
      {"time not from raw_b", new_row(bad_b, "2025-03-01 14:05", "100"), "RAW_INTERPRETATION_MISMATCH"},
      {"31 February passes", new_row(feb31, "2025-02-31 10:00", "100"), ""},
      {"reversal fields", new_row(reversal, "2025-03-01 14:05", "100"), "UNSUPPORTED_REVERSAL_FIELDS"},
  });
  // A repeat of the row in the same file must carry the same 37 cells.
  exec_ok(db, new_row(row("1"), "2025-03-01 14:05", "100"));
  testing::RawRow repeat = row("1");
  EXPECT_EQ(failure_text(db, testing::occurrence_insert(3, 3, 4, 2, "InFileDuplicate", repeat)), "");
  repeat.ak = "changed";
  // The accepted repeat was not rolled back, so this one needs a new occurrence id and the next
  // row number. A single differing cell, ak, is enough for the refusal.
  EXPECT_EQ(failure_text(db, testing::occurrence_insert(4, 3, 5, 2, "InFileDuplicate", repeat)), "TRANSACTION_ID_COLLISION");
  exec_ok(db, "ROLLBACK;");
}

TEST_F(TriggerFamilies, ImportSealAndVoid) {
  exec_ok(db, "BEGIN;");
  // One header short of the 37 a statement needs, so that the first seal is refused for the count
  // alone.
  exec_ok(db, "INSERT INTO source_file VALUES(1,zeroblob(32),100,'TransactionsXlsx',1);" + testing::headers(1, 36));
  EXPECT_EQ(failure_text(db, testing::statement_seal(1, 0, 0)), "IMPORT_SEAL_HEADER_CARDINALITY");
  exec_ok(db, "INSERT INTO import_header VALUES(1,37,'H');");
  // The same seal passes once header 37 is there: the refusal undid only its own statement and
  // left the transaction open. With no rows to seal, no account chain is asked for.
  EXPECT_EQ(failure_text(db, testing::statement_seal(1, 0, 0)), "");
  exec_ok(db, "COMMIT;");
  run_cases(db, {
      {"header after the seal", "INSERT INTO import_header VALUES(1,37,'H');", "SEALED_IMPORT"},
      {"finding after the seal",
       "INSERT INTO import_finding (finding_id, import_id, code, severity, item_count) VALUES(1,1,'X','Info',1);",
       "SEALED_IMPORT"},
      {"void of a missing import", "INSERT INTO import_void VALUES(9,'" + std::string(kClock) + "',0,0,0,0);",
       "IMPORT_NOT_VOIDABLE"},
  });
  // Run outside run_cases so that the void stays for the two checks after it. Import 1 is the only
  // import here, so no active one is left.
  exec_ok(db, "INSERT INTO import_void VALUES(1,'" + std::string(kClock) + "',0,0,0,0);");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM active_import"), 0);
  EXPECT_EQ(failure_text(db, "DELETE FROM import_void;"), "IMMUTABLE_IMPORT_VOID");
}

TEST_F(TriggerFamilies, SealOfAStatementWithRowsNeedsTheAccountChain) {
  exec_ok(db, "BEGIN;");
  std::string without = testing::statement_import(false);
  // The same rows without the account chain are accepted at schema version 4, as the upgrade tests
  // do; here the seal asks for the chain.
  EXPECT_EQ(failure_text(db, without), "ACCOUNT_SEAL_HEAD_REQUIRED");
  // The rollback clears whatever the refused import had already inserted, so the full import can
  // use the same ids.
  exec_ok(db, "ROLLBACK; BEGIN;" + testing::statement_import(true) + "COMMIT;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM active_business_transaction"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM match_freshness_base WHERE cache_exists=1"), 1);
}

TEST_F(TriggerFamilies, LaterMigrationsUseTheirOwnMessages) {
  // The first case needs its own insert, since the delete is refused only if there is a row to
  // delete.
  run_cases(db, {
      {"ignored key is final",
       "INSERT INTO instant_sale_ignore VALUES('0501234567','" + std::string(kClock) +
           "','v1-reviewed'); DELETE FROM instant_sale_ignore;",
       "INSTANT_SALE_IGNORE_IMMUTABLE"},
      {"label event id", "INSERT INTO account_label_event VALUES(2,1,NULL,'Set','Shop',NULL,'" + std::string(kClock) + "');",
       "ACCOUNT_LABEL_EVENT_ID_INVALID"},
      {"batch of 0 members", "INSERT INTO instant_sale_batch VALUES('" + std::string(32, 'a') + "','" +
                                 std::string(kClock) + "',1,0);",
       "INSTANT_SALE_BATCH_CARDINALITY"},
  });
}

}  // namespace
}  // namespace tovren::database
