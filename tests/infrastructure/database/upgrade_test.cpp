// Older workspaces brought to version 19, with and without data, and the edge
// cases of the runner and of migration 7.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <utility>

#include <sqlite3.h>

#include "contact_rows.h"
#include "import_rows.h"
#include "infrastructure/database/account_summaries.h"
#include "infrastructure/database/migration7_rebuild.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/database/statement_row_checks.h"
#include "infrastructure/database/transaction_views.h"
#include "schema_fixture.h"
#include "temp_dir.h"

namespace tovren::database {
namespace {

using testing::count_of;
using testing::exec_ok;
using testing::failure_text;

DatabaseResult<void> upgrade(sqlite::Connection& db, std::int32_t from, std::int32_t to = 19) {
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(list.error());
  for (std::int32_t v = from + 1; v <= to; ++v) {
    if (auto r = apply_migration(db, (*list)[static_cast<std::size_t>(v - 1)]); !r) return r;
  }
  return {};
}

// Sets the counts beside the derived rows to the stored rows' own grouped
// counts. A test that changes derived rows by hand runs it after, so that the
// rows differ from their recomputation while the counts still follow the rows,
// which is what a write's settle finds (it alone writes the rows, and keeps the
// counts beside them in step).
constexpr const char* kCountTheStoredRows =
    "DELETE FROM account_view_count; INSERT INTO account_view_count SELECT account_id,transaction_type,direction,"
    "match_status,conflict_state,sale_ready,review_kind,is_current,is_break,count(*) FROM transaction_view_state "
    "GROUP BY 1,2,3,4,5,6,7,8,9; DELETE FROM import_view_account; INSERT INTO import_view_account SELECT o.import_id,"
    "v.account_id,count(*) FROM transaction_occurrence o JOIN transaction_view_state v ON "
    "v.transaction_id=o.transaction_id WHERE o.classification<>'EmptyRow' GROUP BY o.import_id,v.account_id;";

std::string describe(const DatabaseError& error) {
  return error.display_text() + (error.sqlite_source ? " / " + error.sqlite_source->message : "");
}

TEST(Upgrade, EveryOlderVersionReachesTheCurrentSchema) {
  sqlite::Connection fresh = testing::fresh_workspace();
  auto expected = schema_object_list(fresh);
  ASSERT_TRUE(expected.has_value());
  for (std::int32_t version = 1; version <= 12; ++version) {
    sqlite::Connection db = testing::database_at_version(version);
    auto upgraded = upgrade(db, version);
    ASSERT_TRUE(upgraded.has_value()) << "from " << version << ": " << describe(upgraded.error());
    // The same schema object list as a new workspace (which the verification
    // proves equal to the replay of all thirteen migrations).
    EXPECT_EQ(*schema_object_list(db), *expected) << "from " << version;
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 19) << "from " << version;
  }
}

TEST(Upgrade, ImportsCommittedBeforeMigration5And7KeepTheirRows) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + testing::contact_import(false) + "COMMIT;");
  auto upgraded = upgrade(db, 4);
  ASSERT_TRUE(upgraded.has_value()) << describe(upgraded.error());
  // One account: migration 5 starts the chain with a baseline at its import's commit.
  auto baseline = sqlite::query_rows(db, "SELECT activation_id, account_id, kind, import_id, activated_at FROM account_activation");
  ASSERT_TRUE(baseline.has_value());
  ASSERT_EQ(baseline->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*baseline)[0][2]), "MigrationBaseline");
  EXPECT_EQ(std::get<std::string>((*baseline)[0][4]), "2025-03-01T14:06:00.000+02:00");
  // Migration 7 rebuilt contact: every contact is an imported one, nothing lost.
  auto contact = sqlite::query_rows(db, "SELECT contact_id, display_name, origin, creation_batch_id FROM contact");
  ASSERT_TRUE(contact.has_value());
  ASSERT_EQ(contact->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*contact)[0][1]), "Ann");
  EXPECT_EQ(std::get<std::string>((*contact)[0][2]), "VcfImport");
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*contact)[0][3]));
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_retained_phone WHERE entry_kind='Imported' AND ordinal=1"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM phone_key_generation"), 0);
  EXPECT_EQ(*verify_schema_against_migrations(db), 19);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM temp.sqlite_master"), 0);
  EXPECT_EQ(count_of(db, "PRAGMA foreign_keys"), 1);
  // The rebuilt table keeps its guards.
  EXPECT_EQ(failure_text(db, "DELETE FROM contact;"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, "
                             "search_name, display_rule_version, content_warning_hash, origin) "
                             "VALUES(2,2,2,'B','b','v1-reviewed',zeroblob(32),'VcfImport');"),
            "SEALED_IMPORT");
}

TEST(Upgrade, TwoAccountsGetNoBaseline) {
  sqlite::Connection db = testing::database_at_version(4);
  std::string second = testing::statement_import(false);
  // The same import with a second account that only a finding-free second row
  // introduces is more than these tests need: an account without transactions
  // would be an orphan, so the second account comes with its own import.
  exec_ok(db, "BEGIN;" + second + "COMMIT;");
  exec_ok(db, "BEGIN; INSERT INTO source_file VALUES(3,randomblob(32),5,'TransactionsXlsx',3);"
              "INSERT INTO account VALUES(2,'Other',3);" +
                  [] {
                    std::string sql = testing::transaction_insert(2, "T2", "2025-03-01 14:05", "100");
                    // account 2, import 3, occurrence 2
                    std::size_t at = sql.find(",1,1,2,");
                    sql.replace(at, 7, ",2,3,2,");
                    testing::RawRow raw;
                    raw.a = "T2";
                    raw.d = "Other";
                    return sql + testing::occurrence_insert(2, 3, 3, 2, "New", raw);
                  }() +
                  "INSERT INTO match_result VALUES(2,NULL,NULL,NULL,NULL,NULL," + std::string(testing::kFingerprintV1) +
                  ",zeroblob(32),'v1-reviewed','NotApplicable',NULL,'TypeHasNoMatchingField',NULL,0,0,"
                  "'2025-03-01T14:05:09.123+02:00');" +
                  testing::headers(3, 37) +
                  "INSERT INTO import_transaction_summary VALUES(3,2,'New','Administration','دائن','NotApplicable',"
                  "'None',1,'2025-03-01 14:05','2025-03-01 14:05','100','0','0',0,0);" +
                  [] {
                    std::string seal = testing::statement_seal(3, 1, 1);
                    seal.replace(seal.find(",1,'TransactionsXlsx'"), 2, ",3");
                    return seal;
                  }() +
                  "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM account"), 2);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM account_activation"), 0);
}

// Migration 12 rebuilds the contact-change batch and its matching record with
// wider counts: the rows committed before it stay, every row that refers to a
// batch still has it, and the tables keep their guards.
TEST(Upgrade, ContactChangesCommittedBeforeMigration12KeepTheirRowsAndGuards) {
  namespace rows = testing::contact_rows;
  sqlite::Connection db = testing::database_at_version(11);
  exec_ok(db, "BEGIN;" + rows::create_bob() + "COMMIT;");
  exec_ok(db, "BEGIN;" + rows::create_second() + "COMMIT;");
  // The old bound refuses a recomputation of more than 50,000 transactions.
  const std::string wide = "INSERT INTO contact_change_evaluation VALUES(3,'ContactCorrection',NULL,'v1-reviewed',"
                           "'v1-reviewed'," + rows::kFp + "," + rows::kFp + "," + rows::kNow + "," + rows::kNow +
                           ",60000,60000);";
  exec_ok(db, "BEGIN;");
  EXPECT_NE(failure_text(db, wide).find("CHECK constraint failed"), std::string::npos);
  exec_ok(db, "ROLLBACK;");
  const std::string before = "SELECT group_concat(batch_id||':'||kind||':'||to_revision||':'||hex(request_id),',') FROM "
                             "(SELECT * FROM contact_change_batch ORDER BY batch_id)";
  auto batches = sqlite::query_text(db, before);
  ASSERT_TRUE(batches.has_value());

  auto upgraded = upgrade(db, 11);
  ASSERT_TRUE(upgraded.has_value()) << describe(upgraded.error());
  EXPECT_EQ(*verify_schema_against_migrations(db), 19);
  EXPECT_EQ(*sqlite::query_text(db, before), *batches);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_change_evaluation"), 2);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM temp.sqlite_master"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective"), 2);
  EXPECT_EQ(failure_text(db, "UPDATE contact_change_batch SET occurred_at=occurred_at;"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, "DELETE FROM contact_change_evaluation;"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, rows::evaluation(2)), "CONTACT_BATCH_SEALED");
  EXPECT_EQ(failure_text(db, "INSERT INTO contact_event_phone VALUES(2,2,'App',NULL,2);"), "CONTACT_BATCH_SEALED");
  // A batch is still sealed by its checks: a count without its audit rows.
  exec_ok(db, "BEGIN;");
  EXPECT_EQ(failure_text(db, rows::event(3, 1, 3, "1", "RemoveContact", "Bob", 1, 1) +
                                 "INSERT INTO contact_event_phone VALUES(3,1,'App',NULL,1);"
                                 "UPDATE contact_change_head SET event_id=3 WHERE contact_id=1;" +
                                 rows::evaluation(3) +
                                 "UPDATE workspace_state SET preview_revision=3 WHERE singleton=1;"
                                 "INSERT INTO contact_change_batch VALUES(3,randomblob(32),zeroblob(32),zeroblob(32),"
                                 "'Single',NULL,'v1-reviewed'," + rows::kFp + ",2,3," + rows::kNow +
                                 ",1,1,60000,0,0,0,0,0,1,NULL,NULL,NULL,NULL);"),
            "CONTACT_TRANSACTION_AUDIT_COUNT_INVALID");
  exec_ok(db, "ROLLBACK;");
  // The wider bounds: what a workspace can hold passes, a negative count or
  // one past 2^53 - 1 does not.
  exec_ok(db, "BEGIN;");
  EXPECT_EQ(failure_text(db, wide), "");
  exec_ok(db, "ROLLBACK;");
  for (const char* count : {"-1", "9007199254740992"}) {
    std::string refused = wide;
    refused.replace(refused.find(",60000,60000"), 12, std::string(",") + count + ",0");
    exec_ok(db, "BEGIN;");
    EXPECT_NE(failure_text(db, refused).find("CHECK constraint failed"), std::string::npos) << count;
    exec_ok(db, "ROLLBACK;");
  }
}

// Migration 13 works out the committed views' derived state once from what
// the older schema holds; its check then proves it equal to the
// recomputation, and refuses it once any part of it is changed.
TEST(Upgrade, TransactionsCommittedBeforeMigration13GetTheirDerivedRows) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + testing::contact_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state"), 1);
  EXPECT_EQ(count_of(db, "SELECT sum(transactions) FROM account_view_count"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state JOIN transaction_view_source USING(transaction_id)"),
            1);
  ASSERT_TRUE(check_transaction_views(db).has_value());
  ASSERT_TRUE(check_transaction_view_rows(db, 1, 9).has_value());
  const char* corruptions[] = {
      "UPDATE transaction_view_state SET is_break=1-is_break;",
      "UPDATE transaction_view_state SET is_current=1-is_current;",
      "UPDATE transaction_view_state SET review_kind='Approved';",
      "DELETE FROM transaction_view_state;",
      "INSERT INTO transaction_view_state SELECT transaction_id+1,account_id,transaction_type,direction,match_status,"
      "conflict_state,sale_ready,review_kind,is_current,is_break FROM transaction_view_state;",
      "UPDATE account_view_count SET transactions=transactions+1;",
      "INSERT INTO view_pending_transaction VALUES(1);",
      "INSERT INTO view_pending_key VALUES('0521234567');",
      "INSERT INTO view_pending_every_transaction VALUES(1);",
  };
  for (const char* corruption : corruptions) {
    exec_ok(db, "BEGIN;");
    exec_ok(db, corruption);
    auto checked = check_transaction_views(db);
    ASSERT_FALSE(checked.has_value()) << corruption;
    EXPECT_EQ(checked.error(), TransactionViewsFailure::Mismatch) << corruption;
    exec_ok(db, "ROLLBACK;");
  }
  // The settle puts back what a write's marks name, and proves it.
  exec_ok(db, "BEGIN; UPDATE transaction_view_state SET is_current=1-is_current;" + std::string(kCountTheStoredRows) +
                  "INSERT INTO view_pending_transaction VALUES(1);");
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_TRUE(check_transaction_views(db).has_value());
  exec_ok(db, "ROLLBACK;");
}

// Each import's accounts (migration 14) are worked out once from the derived
// rows and then follow them: an occurrence of a transaction that has its row
// counts for its import at once, and a transaction that
// loses or gets its row takes its occurrences out of or into every import's
// count; the check proves the table against its recomputation.
TEST(Upgrade, EachImportsAccountsFollowTheDerivedRows) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4, 15).has_value());
  const auto accounts = [&db] {
    auto rows = sqlite::query_rows(db, "SELECT group_concat(import_id||':'||account_id||':'||occurrences,' ') FROM "
                                       "(SELECT * FROM import_view_account ORDER BY import_id,account_id)");
    EXPECT_TRUE(rows.has_value());
    if (!rows || rows->empty() || !std::holds_alternative<std::string>((*rows)[0][0])) return std::string();
    return std::get<std::string>((*rows)[0][0]);
  };
  EXPECT_EQ(accounts(), "1:1:1");
  ASSERT_TRUE(check_import_view_accounts(db).has_value());
  exec_ok(db, "BEGIN;" + testing::occurrence_insert(2, 2, 3, 1, "Duplicate", testing::RawRow{}) +
                  testing::occurrence_insert(3, 2, 4, 1, "InFileDuplicate", testing::RawRow{}));
  EXPECT_EQ(accounts(), "1:1:1 2:1:2");
  EXPECT_TRUE(check_import_view_accounts(db).has_value());
  exec_ok(db, "DELETE FROM transaction_view_state;");
  EXPECT_EQ(accounts(), "");
  EXPECT_TRUE(check_import_view_accounts(db).has_value());
  exec_ok(db, "INSERT INTO transaction_view_state SELECT * FROM transaction_view_source;");
  EXPECT_EQ(accounts(), "1:1:1 2:1:2");
  EXPECT_TRUE(check_import_view_accounts(db).has_value());
  exec_ok(db, "ROLLBACK;");
  const char* corruptions[] = {
      "UPDATE import_view_account SET occurrences=2;",
      "UPDATE import_view_account SET account_id=2;",
      "DELETE FROM import_view_account;",
      "INSERT INTO import_view_account VALUES(2,1,1);",
  };
  for (const char* corruption : corruptions) {
    exec_ok(db, "BEGIN;");
    exec_ok(db, corruption);
    auto checked = check_import_view_accounts(db);
    ASSERT_FALSE(checked.has_value()) << corruption;
    EXPECT_EQ(checked.error(), TransactionViewsFailure::Mismatch) << corruption;
    exec_ok(db, "ROLLBACK;");
  }
}

// From migration 16 the settle, the only writer of the derived rows, keeps
// the counts beside them: the rows a void takes away leave their buckets and
// their imports' accounts, a duplicate occurrence of a transaction with its
// row counts for its import once the import is marked (from migration 17 its
// seal's mark, not the occurrence itself, makes the settle count it), and the
// checks prove both tables against their recomputation after every settle.
TEST(Upgrade, TheSettleKeepsTheCountsBesideTheRows) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sqlite_schema WHERE type='trigger' AND tbl_name='transaction_view_state'"),
            0);
  const auto proved = [&db] {
    return check_transaction_views(db).has_value() && check_import_view_accounts(db).has_value();
  };
  ASSERT_TRUE(proved());
  exec_ok(db, "BEGIN;" + testing::occurrence_insert(2, 2, 3, 1, "Duplicate", testing::RawRow{}));
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM import_view_account WHERE import_id=2"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_transaction"), 0);
  exec_ok(db, "INSERT INTO summary_pending_import VALUES(2,1,0);");
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT sum(occurrences) FROM import_view_account WHERE import_id=2"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM summary_pending_import"), 0);
  EXPECT_TRUE(proved());
  exec_ok(db, "ROLLBACK;");
  exec_ok(db, "BEGIN; INSERT INTO import_void VALUES(1,'2025-03-01T14:07:00.000+02:00',1,0,0,0);");
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM account_view_count"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM import_view_account"), 0);
  EXPECT_TRUE(proved());
  exec_ok(db, "ROLLBACK;");
  // A row the settle gives takes its bucket and its import's account.
  exec_ok(db, "BEGIN; DELETE FROM transaction_view_state;" + std::string(kCountTheStoredRows) +
                  "INSERT INTO view_pending_transaction VALUES(1);");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM account_view_count"), 0);
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state"), 1);
  EXPECT_EQ(count_of(db, "SELECT sum(transactions) FROM account_view_count"), 1);
  EXPECT_EQ(count_of(db, "SELECT sum(occurrences) FROM import_view_account"), 1);
  EXPECT_TRUE(proved());
  exec_ok(db, "ROLLBACK;");
  EXPECT_TRUE(proved());
}

// Migration 15 works out each account's kept money from the transactions a
// workspace of schema 14 holds; the check proves it equal to the
// recomputation and refuses it once it is changed. The triggers then mark
// the import a void voids, and the settle follows: the void takes the
// transaction's share away; an occurrence of an import not committed yet
// marks nothing.
TEST(Upgrade, EachAccountsMoneyIsKeptFromItsTransactionsFirstOccurrences) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4).has_value());
  auto kept = read_account_summary(db, 1);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->transactions, 1u);
  EXPECT_EQ(kept->incoming.rows, 1u);
  EXPECT_EQ(kept->incoming.amount.text(), "100");
  EXPECT_EQ(kept->balance_missing, 1u);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM summary_pending_import"), 0);
  ASSERT_TRUE(check_account_summaries(db).has_value());
  auto pieces = count_account_summaries(db, 1, 1);
  ASSERT_TRUE(pieces.has_value());
  EXPECT_TRUE(check_account_summaries(db, *pieces).has_value());
  const char* corruptions[] = {
      "UPDATE account_summary_state SET incoming_amount='101';",
      "UPDATE account_summary_state SET incoming_amount='0100';",
      "UPDATE account_summary_state SET balance_missing=0;",
      "UPDATE account_summary_state SET commission_k_present=1, commission_k='5';",
      "UPDATE account_summary_state SET account_id=2;",
      "DELETE FROM account_summary_state;",
      "INSERT INTO account_summary_state SELECT 2,transactions,balance_missing,refused,incoming_rows,incoming_amount,"
      "incoming_total,incoming_total_present,incoming_fee,incoming_fee_present,outgoing_rows,outgoing_amount,"
      "outgoing_total,outgoing_total_present,outgoing_fee,outgoing_fee_present,fee,fee_present,commission_j,"
      "commission_j_present,commission_k,commission_k_present,commission_l,commission_l_present,commission_m,"
      "commission_m_present FROM account_summary_state;",
      "INSERT INTO summary_pending_import VALUES(1,1,0);",
  };
  for (const char* corruption : corruptions) {
    exec_ok(db, "BEGIN;");
    exec_ok(db, corruption);
    auto checked = check_account_summaries(db);
    ASSERT_FALSE(checked.has_value()) << corruption;
    EXPECT_EQ(checked.error(), TransactionViewsFailure::Mismatch) << corruption;
    exec_ok(db, "ROLLBACK;");
  }

  exec_ok(db, "BEGIN; INSERT INTO import_void VALUES(1,'2025-03-01T14:07:00.000+02:00',1,0,0,0);");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM summary_pending_import WHERE committed=0 AND voided=1"), 1);
  ASSERT_TRUE(settle_account_summaries(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM account_summary_state"), 0);
  EXPECT_TRUE(check_account_summaries(db).has_value());
  exec_ok(db, "ROLLBACK;");
  // An occurrence of an import not committed yet changes no first
  // occurrence: nothing is marked until the import's own row goes in.
  exec_ok(db, "BEGIN;" + testing::occurrence_insert(2, 2, 3, 1, "Duplicate", testing::RawRow{}));
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM summary_pending_import"), 0);
  ASSERT_TRUE(settle_account_summaries(db).has_value());
  EXPECT_TRUE(check_account_summaries(db).has_value());
  exec_ok(db, "ROLLBACK;");
}

// Migration 16 brings a workspace of schema 15 to the single mark of every
// transaction: its derived state stays equal to its recomputation, no mark is
// left, and from then on a new classification writes that one mark and no
// other (a match result changed after it marks nothing), and the settle gives
// every transaction's row again, empties every mark, and proves the rows.
TEST(Upgrade, TheMarkOfEveryTransactionReplacesTheirMarks) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + testing::contact_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4, 15).has_value());
  const auto every_check = [&db] {
    return check_transaction_views(db).has_value() && check_import_view_accounts(db).has_value() &&
           check_account_summaries(db).has_value();
  };
  ASSERT_TRUE(every_check());
  const std::string rows = "SELECT group_concat(transaction_id||':'||match_status||':'||is_current||':'||is_break,' ') "
                           "FROM transaction_view_state";
  auto before = sqlite::query_text(db, rows);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(upgrade(db, 15, 16).has_value());
  EXPECT_EQ(*verify_schema_against_migrations(db), 16);
  EXPECT_EQ(*sqlite::query_text(db, rows), *before);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 0);
  EXPECT_TRUE(every_check());

  // A mark written before the mark of every transaction is emptied with it.
  exec_ok(db, "BEGIN; UPDATE match_result SET status=status; UPDATE workspace_state SET classified_fingerprint=NULL;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_transaction"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 1);
  exec_ok(db, "DELETE FROM view_pending_transaction; UPDATE match_result SET status=status;"
              "UPDATE workspace_state SET classified_fingerprint=NULL;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_transaction"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_key"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 1);
  // Rows the settle must give again: one changed, one gone.
  exec_ok(db, "UPDATE transaction_view_state SET is_break=1-is_break;" + std::string(kCountTheStoredRows) +
                  "INSERT INTO view_pending_transaction VALUES(1);");
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_transaction"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state WHERE is_current=1"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state"), 1);
  EXPECT_TRUE(every_check());
  exec_ok(db, "DELETE FROM transaction_view_state;" + std::string(kCountTheStoredRows) +
                  "INSERT INTO view_pending_every_transaction VALUES(1);");
  ASSERT_TRUE(settle_transaction_views(db).has_value());
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_view_state"), 1);
  EXPECT_TRUE(every_check());
  exec_ok(db, "ROLLBACK;");
  EXPECT_EQ(*sqlite::query_text(db, rows), *before);
  EXPECT_TRUE(every_check());
}

// The tables of "main" that a statement's program opens to read (by the
// root pages of its OpenRead steps).
std::set<std::string> tables_read(sqlite::Connection& db, const std::string& sql) {
  std::map<std::int64_t, std::string> tables;
  auto schema = db.prepare("SELECT rootpage,tbl_name FROM main.sqlite_schema WHERE rootpage>0");
  EXPECT_TRUE(schema.has_value());
  while (schema && schema->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row) {
    tables[schema->column_int64(0)] = std::string(schema->column_text(1));
  }
  std::set<std::string> read;
  auto program = db.prepare("EXPLAIN " + sql);
  EXPECT_TRUE(program.has_value()) << sql;
  while (program && program->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row) {
    if (program->column_text(1) != "OpenRead" || program->column_int64(4) != 0) continue;
    const auto found = tables.find(program->column_int64(3));
    EXPECT_NE(found, tables.end()) << "root page " << program->column_int64(3);
    if (found != tables.end()) read.insert(found->second);
  }
  return read;
}

// The settle of a write that changed none of the listed inputs recomputes
// review_kind alone: every other column must be computed from those inputs
// (and workspace_state), and review_kind from the reviews, which nothing else
// reads.
TEST(TransactionViews, EveryColumnButTheReviewIsComputedFromTheListedInputs) {
  sqlite::Connection db = testing::database_at_version(4);
  ASSERT_TRUE(upgrade(db, 4).has_value());
  std::set<std::string> listed(transaction_view_inputs_but_reviews().begin(),
                               transaction_view_inputs_but_reviews().end());
  listed.insert("workspace_state");
  EXPECT_EQ(tables_read(db, "SELECT transaction_id,account_id,transaction_type,direction,match_status,conflict_state,"
                            "sale_ready,is_current,is_break FROM transaction_view_source"),
            listed);
  EXPECT_EQ(tables_read(db, "SELECT review_kind FROM transaction_view_source"),
            (std::set<std::string>{"business_transaction", "committed_import", "import_void", "instant_sale_review_event",
                                   "transaction_occurrence"}));
}

// The settle of the mark of every transaction works out every column again,
// but when the write's changes show that none of the chain's inputs changed,
// it keeps each stored chain break (its inputs are as they were when it was
// proved) and works out the rest, and when no review was written either, it
// keeps each stored review_kind too: a write that changed the chain's inputs
// gets its breaks recomputed, one that wrote a review its review kinds.
TEST(TransactionViews, TheMarkOfEveryTransactionKeepsTheBreaksOfAnUnchangedChain) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4).has_value());
  ASSERT_TRUE(check_transaction_views(db).has_value());
  const std::string row =
      "SELECT is_current||':'||is_break||':'||review_kind FROM transaction_view_state WHERE transaction_id=1";
  auto proved = sqlite::query_text(db, row);
  ASSERT_TRUE(proved.has_value() && proved->has_value());
  const std::string chain_tables = "business_transaction,committed_import,import_void,transaction_occurrence,"
                                   "business_transaction.balance_before_minor";
  const std::string review_tables = "instant_sale_review_event,instant_sale_review_event.kind";
  struct Case {
    bool chain_changed;
    bool reviews_changed;
    std::string asked;
    bool break_kept;
    bool review_kept;
  };
  const Case cases[] = {
      {true, false, chain_tables, false, false},
      {true, true, chain_tables, false, false},
      {false, true, chain_tables + "," + review_tables, true, false},
      {false, false, chain_tables + "," + review_tables, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked + (c.chain_changed ? " chain changed" : "") + (c.reviews_changed ? " reviews changed" : ""));
    std::string asked;
    WriteChanges changes;
    changes.changed = [&](std::span<const std::string_view> tables, std::string_view table,
                          std::string_view column) -> std::expected<bool, TransactionViewsFailure> {
      for (const std::string_view name : tables) asked += (asked.empty() ? "" : ",") + std::string(name);
      asked += "," + std::string(table) + "." + std::string(column);
      return table == "instant_sale_review_event" ? c.reviews_changed : c.chain_changed;
    };
    exec_ok(db, "BEGIN; UPDATE transaction_view_state SET is_current=1-is_current, is_break=1-is_break, "
                "review_kind='Stray';" + std::string(kCountTheStoredRows));
    ASSERT_TRUE(mark_every_transaction(db).has_value());
    ASSERT_TRUE(mark_every_transaction(db).has_value());
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 1);
    ASSERT_TRUE(settle_transaction_views(db, &changes).has_value());
    EXPECT_EQ(asked, c.asked);
    auto settled = sqlite::query_text(db, row);
    ASSERT_TRUE(settled.has_value() && settled->has_value());
    const std::string want = (*proved)->substr(0, 1) + ":" +
                             (c.break_kept ? std::string(1, (*proved)->at(2) == '0' ? '1' : '0') : (*proved)->substr(2, 1)) +
                             ":" + (c.review_kept ? std::string("Stray") : (*proved)->substr(4));
    EXPECT_EQ(**settled, want);
    if (!c.break_kept && !c.review_kept) {
      EXPECT_TRUE(check_transaction_views(db).has_value());
    }
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_every_transaction"), 0);
    exec_ok(db, "ROLLBACK;");
  }
}

// A write whose changed pages no longer fit the page cache (a cache of a few
// pages over a file) is settled like any other: the settle writes those
// pages out before it reads (also while reads beside the write keep its
// changed pages, as some already reached the file), proves the rows it gives
// against their recomputation, and leaves the transaction open, so that a
// rollback leaves the file as it was.
TEST(TransactionViews, ASettleAfterTheWritesPagesSpilledLeavesItsTransactionOpen) {
  for (const bool pages_kept : {false, true}) {
    SCOPED_TRACE(pages_kept ? "changed pages kept for reads beside the write" : "no reads beside the write");
    const tovren::testing::TempDir dir;
    const std::filesystem::path file = dir / "workspace.db";
    {
      sqlite::Connection memory = testing::database_at_version(4);
      exec_ok(memory, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
      ASSERT_TRUE(upgrade(memory, 4).has_value());
      exec_ok(memory, "VACUUM INTO " + testing::sql_text(file.string()) + ";");
    }
    auto opened = sqlite::Connection::open(file);
    ASSERT_TRUE(opened.has_value());
    sqlite::Connection& db = *opened;
    exec_ok(db, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=10;");
    const auto stored = [&db] {
      auto rows = sqlite::query_rows(db, "SELECT group_concat(transaction_id||':'||is_current||':'||is_break,' ') "
                                         "FROM transaction_view_state");
      EXPECT_TRUE(rows.has_value());
      if (!rows || rows->empty() || !std::holds_alternative<std::string>((*rows)[0][0])) return std::string();
      return std::get<std::string>((*rows)[0][0]);
    };
    const std::string before = stored();
    ASSERT_FALSE(before.empty());
    std::optional<ChangedPagesKept> kept;
    if (pages_kept) kept.emplace();
    // Phone keys no match result carries: their marks only fill pages.
    exec_ok(db, "BEGIN; UPDATE transaction_view_state SET is_current=1-is_current;" +
                    std::string(kCountTheStoredRows) +
                    "INSERT INTO view_pending_transaction VALUES(1); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                    "SELECT i+1 FROM n WHERE i<20000) INSERT INTO view_pending_key SELECT printf('059%07d',i) FROM n;");
    int spilled = 0;
    int unused = 0;
    ASSERT_EQ(sqlite3_db_status(db.native_handle(), SQLITE_DBSTATUS_CACHE_SPILL, &spilled, &unused, 0), SQLITE_OK);
    EXPECT_GT(spilled, 0);
    // A cache that holds the rest: only the settle's own release of the
    // changed pages left in it writes pages to the file now.
    exec_ok(db, "PRAGMA cache_size=-65536;");
    int written = 0;
    ASSERT_EQ(sqlite3_db_status(db.native_handle(), SQLITE_DBSTATUS_CACHE_WRITE, &written, &unused, 1), SQLITE_OK);
    ASSERT_TRUE(settle_transaction_views(db).has_value());
    ASSERT_EQ(sqlite3_db_status(db.native_handle(), SQLITE_DBSTATUS_CACHE_WRITE, &written, &unused, 0), SQLITE_OK);
    EXPECT_GT(written, 0);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM view_pending_key"), 0);
    EXPECT_TRUE(check_transaction_views(db).has_value());
    EXPECT_FALSE(db.is_autocommit());
    exec_ok(db, "UPDATE transaction_view_state SET is_break=1-is_break;");
    exec_ok(db, "ROLLBACK;");
    kept.reset();
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(check_transaction_views(db).has_value());
  }
}

TEST(Runner, TransactionControlInAMigrationLeavesNothing) {
  const std::string text = "CREATE TABLE extra_table (x INTEGER) STRICT; COMMIT; CREATE TABLE after_commit (y);";
  sqlite::Connection db = testing::database_at_version(0);
  auto applied = apply_migration(db, Migration{1, text});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, DatabaseErrorKind::TransactionControlInMigration);
  EXPECT_EQ(applied.error().version, 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 0);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sqlite_master WHERE name='extra_table'"), 0);
  EXPECT_TRUE(db.is_autocommit());
  for (const char* statement : {"SAVEPOINT s;", "ROLLBACK;", "BEGIN;", "RELEASE s;"}) {
    auto refused = apply_migration(db, Migration{1, std::string("CREATE TABLE t(x);") + statement});
    ASSERT_FALSE(refused.has_value()) << statement;
    EXPECT_EQ(refused.error().kind, DatabaseErrorKind::TransactionControlInMigration) << statement;
  }
}

TEST(Runner, OnASessionConnectionTransactionControlIsAPlainFailure) {
  sqlite::Connection db = testing::database_at_version(0);
  exec_ok(db, "CREATE TEMP TABLE __r5_owner(owned); INSERT INTO __r5_owner VALUES(2);");
  auto owned = is_r5_owned_connection(db);
  ASSERT_TRUE(owned.has_value());
  EXPECT_TRUE(*owned);
  // The session's own authorizer (here a stand-in that, like the workspace
  // authorizer in schema work, denies transaction control) stays in charge:
  // the runner installs none, so the refusal is a plain failure.
  exec_ok(db, "BEGIN;");
  ASSERT_TRUE(db.set_authorizer([](const sqlite::AuthorizerRequest& request) {
                  return request.action == sqlite::action::kTransaction ? sqlite::AuthorizerAnswer::Deny
                                                                        : sqlite::AuthorizerAnswer::Allow;
                }).has_value());
  auto applied = run_migration_sql(db, Migration{1, "CREATE TABLE t(x); COMMIT;"});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, DatabaseErrorKind::MigrationFailed);
  ASSERT_TRUE(db.set_authorizer({}).has_value());
  exec_ok(db, "ROLLBACK;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sqlite_master WHERE name='t'"), 0);
  // Marked but not owned: refused before anything runs.
  exec_ok(db, "UPDATE temp.__r5_owner SET owned=1;");
  auto refused = run_migration_sql(db, Migration{1, "CREATE TABLE u(x);"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DatabaseErrorKind::MigrationFailed);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sqlite_master WHERE name='u'"), 0);
}

TEST(Runner, ApplyingAMigrationTwiceFailsAndChangesNothing) {
  sqlite::Connection db = testing::database_at_version(4);
  auto list = embedded_migration_list();
  ASSERT_TRUE(list.has_value());
  for (std::int32_t v : {1, 4}) {
    auto again = apply_migration(db, (*list)[static_cast<std::size_t>(v - 1)]);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, DatabaseErrorKind::MigrationFailed);
    EXPECT_EQ(again.error().display_text(), "Migration " + std::to_string(v) + " failed");
  }
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 4);
  ASSERT_TRUE(upgrade(db, 4).has_value());
  auto seventh = apply_migration(db, (*list)[6]);
  ASSERT_FALSE(seventh.has_value());
  EXPECT_EQ(seventh.error().phase, "predecessor-versions");
}

struct PreflightCase {
  const char* name;
  std::int32_t version;
  const char* change;  // SQL run on the database before migration 7
  DatabaseErrorKind kind;
  const char* phase;
};

TEST(Migration7, PreflightRefusesDatabasesThatAreNotExactlyAtVersion6) {
  const std::vector<PreflightCase> cases = {
      {"at version 5", 5, "", DatabaseErrorKind::RebuildPreflight, "predecessor-versions"},
      {"foreign keys off", 6, "PRAGMA foreign_keys=OFF;", DatabaseErrorKind::RebuildPreflight, "foreign-keys-on"},
      {"recursive triggers off", 6, "PRAGMA recursive_triggers=OFF;", DatabaseErrorKind::RebuildPreflight,
       "recursive-triggers"},
      {"one extra index", 6, "CREATE INDEX ix_extra ON account(raw_d);", DatabaseErrorKind::UnrecognizedExistingDatabase,
       ""},
  };
  auto list = embedded_migration_list();
  ASSERT_TRUE(list.has_value());
  for (const PreflightCase& c : cases) {
    sqlite::Connection db = testing::database_at_version(c.version);
    exec_ok(db, c.change);
    auto before = schema_object_list(db);
    auto applied = apply_migration(db, (*list)[6]);
    ASSERT_FALSE(applied.has_value()) << c.name;
    EXPECT_EQ(applied.error().kind, c.kind) << c.name;
    EXPECT_EQ(applied.error().phase, c.phase) << c.name;
    EXPECT_EQ(*schema_object_list(db), *before) << c.name;
  }
  sqlite::Connection db = testing::database_at_version(6);
  exec_ok(db, "CREATE INDEX ix_extra ON account(raw_d);");
  auto applied = apply_migration(db, (*list)[6]);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().unexpected_objects, std::vector<std::string>{"index ix_extra"});
  EXPECT_TRUE(applied.error().missing_objects.empty());
  EXPECT_TRUE(applied.error().mismatched_objects.empty());
}

sqlite::Connection file_database_at_version_6(const std::filesystem::path& path, std::string_view settings) {
  sqlite::OpenOptions options;
  options.access = sqlite::OpenAccess::ReadWriteCreate;
  auto db = sqlite::Connection::open(path, options);
  EXPECT_TRUE(db.has_value());
  exec_ok(*db, settings);
  EXPECT_TRUE(check_foreign_keys_and_triggers(*db).has_value());
  exec_ok(*db, kBootstrapTablesSql);
  EXPECT_TRUE(create_schema_version_table(*db).has_value());
  auto list = embedded_migration_list();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(apply_migration(*db, (*list)[i]).has_value());
  return std::move(*db);
}

TEST(Migration7, FileDatabasesNeedTheJournalAndSyncSettings) {
  tovren::testing::TempDir dir;
  auto list = embedded_migration_list();
  ASSERT_TRUE(list.has_value());
  struct FileCase {
    const char* settings;
    const char* phase;
  };
  for (const FileCase& c : {FileCase{"PRAGMA journal_mode=WAL;", "journal-mode"},
                            FileCase{"PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", "synchronous"},
                            FileCase{"PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;", ""}}) {
    const auto path = dir / (std::string(c.phase) + "x.db");
    sqlite::Connection db = file_database_at_version_6(path, c.settings);
    auto applied = apply_migration(db, (*list)[6]);
    if (*c.phase == '\0') {
      EXPECT_TRUE(applied.has_value()) << describe(applied.error());
    } else {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().phase, c.phase);
    }
  }
}

TEST(Migration7, AFailedRebuildRollsBackToVersion6) {
  // The text is cut into the same phases, but the copy changes a name: the
  // copy check refuses it and the transaction is rolled back.
  std::string text(migration_text(7));
  const std::string good = "SELECT contact_id,introduced_import_id,introducing_card_id,display_name,";
  text.replace(text.find(good), good.size(),
               "SELECT contact_id,introduced_import_id,introducing_card_id,display_name||'x',");
  sqlite::Connection db = testing::database_at_version(6);
  exec_ok(db, "BEGIN;" + testing::contact_import(false) + "COMMIT;");
  auto before = schema_object_list(db);
  auto applied = apply_migration(db, Migration{7, text});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, DatabaseErrorKind::RebuildValidation);
  EXPECT_EQ(applied.error().phase, "copy-values");
  EXPECT_EQ(*schema_object_list(db), *before);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 6);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM temp.sqlite_master"), 0);
  EXPECT_EQ(count_of(db, "PRAGMA foreign_keys"), 1);
  // A guard line that differs from what the database stores is refused too.
  std::string guard(migration_text(7));
  const std::string line = "CREATE INDEX ix_contact_search ON contact(search_name, contact_id);";
  guard.replace(guard.find(line), line.size(), "CREATE INDEX ix_contact_search ON contact(search_name,  contact_id);");
  auto refused = apply_migration(db, Migration{7, guard});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().phase, "final-schema");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 6);
}

TEST(Migration7, PhasesAreFoundInEitherLineEnding) {
  const std::string crlf(migration_text(7));
  std::string lf = crlf;
  for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
  auto a = split_migration7_phases(crlf);
  auto b = split_migration7_phases(lf);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(a->size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ((*a)[i].name, (*b)[i].name);
    std::string body((*a)[i].body);
    for (std::size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at)) body.erase(at, 1);
    EXPECT_EQ(body, (*b)[i].body);
  }
  struct SplitCase {
    const char* from;
    const char* to;
    const char* phase;
  };
  for (const SplitCase& c : {SplitCase{"-- M7-CHUNK: replace", "-- M7-CHUNK: replaces", "rebuild-chunks"},
                             SplitCase{"-- M7-CHUNK: replace", "-- M7-CHUNK:   replace  ", ""},
                             SplitCase{"-- M7-CHUNK: replace", "-- M7-CHUNK: indexes-and-guards", "rebuild-chunks"}}) {
    std::string text = lf;
    text.replace(text.find(c.from), std::strlen(c.from), c.to);
    auto split = split_migration7_phases(text);
    if (*c.phase == '\0') {
      EXPECT_TRUE(split.has_value()) << c.to;
    } else {
      ASSERT_FALSE(split.has_value()) << c.to;
      EXPECT_EQ(split.error().phase, c.phase);
    }
  }
  std::string blank_replace = lf;
  const std::size_t start = blank_replace.find("-- M7-CHUNK: replace\n") + std::strlen("-- M7-CHUNK: replace\n");
  const std::size_t end = blank_replace.find("-- M7-CHUNK: indexes-and-guards");
  blank_replace.replace(start, end - start, "\n  \n\n");
  auto split = split_migration7_phases(blank_replace);
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().phase, "rebuild-chunk-empty");
  EXPECT_EQ(split_migration7_phases("").error().phase, "rebuild-chunks");
}

// From migration 18 a statement's rows are checked once per import: a
// workspace of version 17 keeps its rows, gets the empty table of marks, and
// its triggers still refuse a row of an unmarked import as it is inserted,
// while a marked import's rows wait for the one check.
TEST(Upgrade, StatementRowsAreCheckedOncePerImportFromMigration18) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4, 17).has_value());
  ASSERT_TRUE(upgrade(db, 17, 18).has_value());
  EXPECT_EQ(*verify_schema_against_migrations(db), 18);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM transaction_occurrence"), 1);
  EXPECT_EQ(*statement_rows_marked(db), false);
  testing::RawRow repeat;
  repeat.ak = "changed";
  const std::string duplicate = testing::occurrence_insert(2, 3, 3, 1, "Duplicate", repeat);
  exec_ok(db, "BEGIN;");
  EXPECT_EQ(failure_text(db, duplicate), "TRANSACTION_ID_COLLISION");
  ASSERT_TRUE(mark_statement_rows(db, 3, 1).has_value());
  EXPECT_EQ(failure_text(db, duplicate), "");
  auto checked = check_marked_statement_rows(db, 3);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "TRANSACTION_ID_COLLISION");
  exec_ok(db, "ROLLBACK;");
}

// From migration 19 the rows an import introduced are found through an index
// of their import, in a workspace brought up from 18 with its rows as in a
// new one, so an import's seal and checks do not read the whole tables.
TEST(Upgrade, AnImportsRowsAreFoundByTheImportFromMigration19) {
  sqlite::Connection db = testing::database_at_version(4);
  exec_ok(db, "BEGIN;" + testing::statement_import(false) + "COMMIT;");
  ASSERT_TRUE(upgrade(db, 4, 18).has_value());
  ASSERT_TRUE(upgrade(db, 18, 19).has_value());
  EXPECT_EQ(*verify_schema_against_migrations(db), 19);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM business_transaction INDEXED BY ix_tx_introduced_import "
                         "WHERE introduced_import_id=1"),
            1);
  const std::pair<const char*, const char*> lookups[] = {
      {"business_transaction", "ix_tx_introduced_import"},
      {"phone_entry", "ix_phone_introduced_import"},
      {"contact", "ix_contact_introduced_import"},
  };
  for (const auto& [table, index] : lookups) {
    SCOPED_TRACE(table);
    auto plan = sqlite::query_rows(db, std::string("EXPLAIN QUERY PLAN SELECT count(*) FROM ") + table +
                                           " WHERE introduced_import_id=3");
    ASSERT_TRUE(plan.has_value());
    std::string details;
    for (const auto& row : *plan) details += std::get<std::string>(row[3]) + "\n";
    EXPECT_NE(details.find(index), std::string::npos) << details;
  }
}

}  // namespace
}  // namespace tovren::database
