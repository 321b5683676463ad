// The activity feed, its entries' details, the members of a bulk approval
// and one export's record, over a small stand-in of the tables they read (no
// constraints, in memory), so that a fixture can store what the workspace's
// checks would refuse: a stamp of 28 characters, an identifier past 2^53 - 1,
// a bulk approval whose stored member count is wrong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/activity_feed.h"

namespace tovren::committed {
namespace {

using domain::ActivityFilter;
using domain::ActivityKind;
using J = json::Json;

// Integrity failures share the code PERSISTENCE_UNAVAILABLE with other failures, so the tests also
// look for this line on stderr to tell them apart. The text is matched exactly, with its closing
// newline, which lets a test compare the whole captured output with one copy of it.
constexpr std::string_view kNotice = "Tovren: activity integrity failure.\n";

// The account, import and transaction states that the feed reads are views here, not tables, so a
// fixture that voids an import or moves an occurrence changes them at once with no refresh step. A
// transaction is active only through an occurrence whose import is in committed_import and not in
// import_void. The partial index holds just the approval events that cannot be placed in the feed:
// a decided_at that gives no time or is not 29 characters long, or an event id outside 1 to 2^53 -
// 1.
constexpr const char* kActivityStandIn =
    "CREATE TABLE schema_version(version INTEGER,applied_at TEXT);"
    "CREATE TABLE workspace_state(singleton INTEGER,preview_revision INTEGER);"
    "CREATE TABLE account(account_id INTEGER,raw_d TEXT);"
    "CREATE TABLE account_label(account_id INTEGER,label TEXT);"
    "CREATE TABLE account_activation(activation_id INTEGER,account_id INTEGER,previous_activation_id INTEGER,"
    "kind TEXT,import_id INTEGER,activated_at TEXT);"
    "CREATE TABLE committed_import(import_id INTEGER,source_kind TEXT,filename TEXT,records_read INTEGER,"
    "new_transactions INTEGER,new_contacts INTEGER,duplicate_records INTEGER,committed_at TEXT);"
    "CREATE TABLE business_transaction(transaction_id INTEGER,account_id INTEGER,transaction_number TEXT);"
    "CREATE TABLE transaction_occurrence(import_id INTEGER,transaction_id INTEGER,classification TEXT);"
    "CREATE TABLE import_void(import_id INTEGER);"
    "CREATE VIEW active_business_transaction AS SELECT t.* FROM business_transaction t WHERE EXISTS(SELECT 1 FROM "
    "transaction_occurrence o WHERE o.transaction_id=t.transaction_id AND o.import_id IN (SELECT i.import_id FROM "
    "committed_import i WHERE NOT EXISTS(SELECT 1 FROM import_void v WHERE v.import_id=i.import_id)));"
    // The derived state as its recomputation gives it.
    "CREATE VIEW transaction_view_state AS SELECT transaction_id,account_id FROM active_business_transaction;"
    "CREATE VIEW import_view_account AS SELECT o.import_id,v.account_id,count(*) AS occurrences FROM "
    "transaction_occurrence o JOIN transaction_view_state v ON v.transaction_id=o.transaction_id WHERE "
    "o.classification<>'EmptyRow' GROUP BY o.import_id,v.account_id;"
    "CREATE VIEW account_view_count AS SELECT account_id,count(*) AS transactions FROM transaction_view_state GROUP BY "
    "account_id;"
    "CREATE TABLE contact(contact_id INTEGER);"
    "CREATE TABLE card_occurrence(import_id INTEGER,contact_id INTEGER);"
    "CREATE TABLE account_label_event(event_id INTEGER,account_id INTEGER,kind TEXT,label TEXT,previous_label TEXT,"
    "occurred_at TEXT);"
    "CREATE TABLE export_event(export_id INTEGER,scope_kind TEXT,layout TEXT,import_id INTEGER,row_count INTEGER,"
    "file_name TEXT,file_sha256 BLOB,file_size INTEGER,overwrote_existing INTEGER,recorded_by TEXT,exported_at TEXT,"
    "snapshot_revision INTEGER,rule_version TEXT,account_id INTEGER,filter_json TEXT);"
    "CREATE TABLE reevaluation(reevaluation_id INTEGER,trigger_kind TEXT,from_rule_version TEXT,to_rule_version TEXT,"
    "transactions_evaluated INTEGER,phones_evaluated INTEGER,finished_at TEXT,trigger_import_id INTEGER,"
    "trigger_resolution_event_id INTEGER);"
    "CREATE TABLE reevaluation_transaction_change(reevaluation_id INTEGER,transaction_id INTEGER);"
    "CREATE TABLE resolution_decision(decision_id INTEGER,selected_display_name TEXT,selected_contact_id INTEGER,"
    "active INTEGER DEFAULT 1);"
    "CREATE VIEW active_resolution_decision AS SELECT * FROM resolution_decision WHERE active=1;"
    "CREATE TABLE resolution_current(normalized_key TEXT,decision_id INTEGER);"
    "CREATE TABLE resolution_holder(decision_id INTEGER,contact_id INTEGER);"
    "CREATE TABLE resolution_event(event_id INTEGER,decision_id INTEGER,normalized_key TEXT,event_type TEXT,"
    "cause_code TEXT,occurred_at TEXT);"
    "CREATE TABLE instant_sale_review_event(event_id INTEGER,transaction_id INTEGER,kind TEXT,reason TEXT,"
    "batch_id TEXT,decided_at TEXT,underlying_status TEXT);"
    "CREATE INDEX ix_review_feed_unreadable ON instant_sale_review_event(event_id) WHERE "
    "CAST(strftime('%s',decided_at) AS INTEGER)*1000+CAST(substr(decided_at,21,3) AS INTEGER) IS NULL OR "
    "length(decided_at)<>29 OR (event_id IS NOT NULL AND (event_id<1 OR event_id>9007199254740991));"
    "CREATE TABLE instant_sale_batch(batch_id TEXT,created_at TEXT,member_count INTEGER);"
    "CREATE TABLE instant_sale_ignore(phone_key TEXT,ignored_at TEXT);"
    "CREATE TABLE contact_change_batch(batch_id INTEGER,kind TEXT,member_count INTEGER,occurred_at TEXT,"
    "import_id INTEGER);"
    "CREATE TABLE contact_change_event(batch_id INTEGER,kind TEXT,contact_id INTEGER,display_name TEXT);"
    "CREATE TABLE contact_evaluation_transaction_change(batch_id INTEGER,transaction_id INTEGER);";

// Two accounts (1 the previous, 2 the current, labelled), a contact import,
// an import of account 1, an import spanning both accounts, activations,
// a rename, an export, a rules run, a decision, approvals (one at the same
// instant as the rename), a bulk approval of account 1 with one member
// whose only occurrence is in a voided import (4), an ignored number and two contact change batches.
constexpr const char* kActivityHistory =
    "INSERT INTO schema_version VALUES(8,'2024-01-01 00:00:00'),(9,'2024-03-01 09:30:00');"
    "INSERT INTO workspace_state VALUES(1,7);"
    "INSERT INTO account VALUES(1,'ACC-1'),(2,'ACC-2'),(3,'ACC-3');"
    "INSERT INTO account_label VALUES(2,'main');"
    "INSERT INTO contact VALUES(1),(2);"
    "INSERT INTO committed_import VALUES"
    "(1,'ContactsVcf','c.vcf',2,0,2,0,'2024-03-01T10:00:00.000+02:00'),"
    "(2,'TransactionsXlsx','a.xlsx',3,3,0,0,'2024-03-01T10:05:00.000+02:00'),"
    "(3,'TransactionsXlsx','b.xlsx',2,2,0,0,'2024-03-01T10:10:00.000+02:00');"
    "INSERT INTO card_occurrence VALUES(1,1),(1,2);"
    "INSERT INTO business_transaction(transaction_id,account_id,transaction_number) VALUES"
    "(1,1,'T1'),(2,1,'T2'),(3,1,'T3'),(4,2,'T4');"
    "INSERT INTO transaction_occurrence VALUES(2,1,'New'),(2,2,'New'),(4,3,'New'),(3,2,'Duplicate'),(3,4,'New');"
    "INSERT INTO account_activation VALUES(1,1,NULL,'FirstImport',2,'2024-03-01T10:05:00.000+02:00'),"
    "(2,2,1,'Replacement',3,'2024-03-01T10:10:00.000+02:00');"
    "INSERT INTO account_label_event VALUES(1,2,'Set','main',NULL,'2024-03-01T11:00:00.000+02:00');"
    "INSERT INTO export_event VALUES(1,'FilteredResults','FilteredResults',NULL,3,'r.xlsx',zeroblob(32),100,0,"
    "'Export','2024-03-01T11:10:00.000+02:00',7,'v1',1,'{\"accounts\":[1]}');"
    "INSERT INTO reevaluation VALUES(1,'ExplicitRules','v1','v2',4,3,'2024-03-01T11:20:00.000+02:00',NULL,NULL),"
    "(2,'ContactImport','v1','v1',4,3,'2024-03-01T11:21:00.000+02:00',1,NULL);"
    "INSERT INTO reevaluation_transaction_change VALUES(1,4);"
    "INSERT INTO resolution_decision(decision_id,selected_display_name,selected_contact_id) VALUES(1,'Amal',1);"
    "INSERT INTO resolution_event VALUES(1,1,'0522222222','Activated','USER_RECONFIRM',"
    "'2024-03-01T11:30:00.000+02:00');"
    "INSERT INTO instant_sale_review_event VALUES"
    "(1,1,'Approved','ManualApproval',NULL,'2024-03-01T11:00:00.000+02:00','Unmatched'),"
    "(2,1,'Revoked','ManualRevocation',NULL,'2024-03-01T11:40:00.000+02:00','Unmatched'),"
    "(3,1,'Approved','BulkApproval','aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','2024-03-01T11:50:00.000+02:00','Unmatched'),"
    "(4,2,'Approved','BulkApproval','aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','2024-03-01T11:50:00.000+02:00','Unmatched'),"
    "(5,3,'Approved','BulkApproval','aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','2024-03-01T11:50:00.000+02:00',"
    "'NotMatchable');"
    "INSERT INTO instant_sale_batch VALUES('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','2024-03-01T11:50:00.000+02:00',3);"
    "INSERT INTO instant_sale_ignore VALUES('0544444444','2024-03-01T12:00:00.000+02:00');"
    "INSERT INTO contact_change_batch VALUES(1,'Single',1,'2024-03-01T12:10:00.000+02:00',NULL),"
    "(2,'RemoveAll',2,'2024-03-01T12:20:00.000+02:00',NULL),(3,'VcfRestore',1,'2024-03-01T10:00:00.000+02:00',1);"
    "INSERT INTO contact_change_event VALUES(1,'Rename',2,'Basel B');"
    "INSERT INTO import_void VALUES(4);";

// Each test gets its own in-memory database, filled with the same history, so a test may damage
// rows without affecting the next one. Most tests go through page, which calls the reader
// directly. The helper keys reduces a page to its entry keys for comparing order and selection,
// and failing reduces it to an error code and a notice count. The batch and export tests call
// their own readers on db_.
class ActivityFeed : public ::testing::Test {
 protected:
  // The tables must exist before the history is inserted, and both scripts are asserted, because a
  // script that stopped halfway would leave a shorter history and make later mismatches hard to
  // read.
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(opened.has_value());
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec(kActivityStandIn).has_value());
    ASSERT_TRUE(db_->exec(kActivityHistory).has_value());
  }
  // The assertion ends only this helper, not the test that called it. A failed statement is still
  // reported, with its SQL, but the calling test runs on against unchanged or partly changed data,
  // so the first failure in the output is the one to look at.
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql).has_value()) << sql; }

  // Without a key to continue after, the read starts at the newest entry. The default limit of 100
  // is well above the 15 entries of the history, so a caller that passes no limit sees its whole
  // selection on one page.
  std::expected<ActivityPage, domain::ViewError> page(const ActivityFilter& filter, std::uint32_t limit = 100,
                                                      const std::optional<domain::ActivityKey>& after = {}) {
    return read_activity_page(*db_, filter, after, limit);
  }
  // A failed read is reported here and gives an empty list. A test that expects no entries
  // therefore still fails if the read was refused, since the expectation inside this helper
  // catches it. EXPECT is used because an ASSERT cannot return from a function that has a result.
  std::vector<std::string> keys(const ActivityFilter& filter) {
    auto read = page(filter);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().code);
    std::vector<std::string> out;
    if (read) {
      for (const ActivityRow& row : read->rows) out.push_back(row.record.key);
    }
    return out;
  }
  // The error code and how many notices the call wrote.
  std::pair<std::string, int> failing(const ActivityFilter& filter) {
    ::testing::internal::CaptureStderr();
    // The read has to run between the start and the end of the capture. Nothing in between may
    // leave early, or stderr would stay captured for whatever runs next.
    auto read = page(filter);
    const std::string err = ::testing::internal::GetCapturedStderr();
    int notices = 0;
    // Counts every occurrence instead of testing for one, so that a failure which writes the
    // notice twice is caught as well.
    for (std::size_t at = err.find(kNotice); at != std::string::npos; at = err.find(kNotice, at + 1)) ++notices;
    return {read ? std::string("ok") : read.error().code, notices};
  }
  // The filter's members are, in order, scope, kinds, period and subject. Empty kinds, period and
  // subject mean that only the scope restricts the selection.
  static ActivityFilter account(std::int64_t id) { return ActivityFilter{domain::ActivityScopeAccount{id}, {}, {}, {}}; }
  static ActivityFilter workspace() { return ActivityFilter{domain::ActivityScopeWorkspace{}, {}, {}, {}}; }

  // Empty until SetUp has opened the connection. The readers borrow it by reference, so it has to
  // stay open for the whole test.
  std::optional<sqlite::Connection> db_;
};

// The expected feed of the unchanged history under an empty filter. Some stored rows have no entry
// of their own: approvals 3 to 5 appear as their one bulk approval, while re-evaluation 2 and
// contact batch 3 belong to import 1 and appear in its detail. Three instants hold two entries
// each, at 11:00, 10:10 and 10:05, and there the order comes from the kind's rank: the approval
// before the rename, and an activation before its import.
const std::vector<std::string> kAll = {
    "ContactsChanged:2",     "ContactsChanged:1",
    "InstantSaleNumberIgnored:0544444444", "InstantSaleBulkApproved:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "InstantSaleRevoked:2",  "ConflictDecision:1",
    "ReevaluationRun:1",     "ExportSaved:1",
    "InstantSaleApproved:1", "AccountRenamed:1",
    "AccountActivated:2",    "ImportCommitted:3",
    "AccountActivated:1",    "ImportCommitted:2",
    "ImportCommitted:1",
};

// The same 15 entries are read in one page and then in pages of two, so the order used for sorting
// and the order used for continuing must agree, also where a page ends between two entries of one
// instant.
TEST_F(ActivityFeed, ListsEveryKindNewestFirstWithTiesByRankAndPagesByKey) {
  EXPECT_EQ(keys(ActivityFilter{}), kAll);
  // Pages of two, each continued after the last row's key, give the same
  // rows once each.
  std::vector<std::string> paged;
  std::optional<domain::ActivityKey> after;
  // Fifteen entries in pages of two take eight reads: seven full pages and a last one with a
  // single row, which ends the loop. The bound of 20 stops the test if a key failed to advance and
  // the same page kept coming back.
  for (int guard = 0; guard < 20; ++guard) {
    auto read = page(ActivityFilter{}, 2, after);
    ASSERT_TRUE(read.has_value());
    for (const ActivityRow& row : read->rows) paged.push_back(row.record.key);
    // The check for a short page comes before the last row is read, so back() is not reached on an
    // empty page. With an even number of entries the last read would return no rows at all.
    if (read->rows.size() < 2) break;
    after = read->rows.back().position;
  }
  EXPECT_EQ(paged, kAll);
  auto first = page(ActivityFilter{}, 1);
  ASSERT_TRUE(first.has_value());
  // The recording start is the applied_at of schema version 9, stored as '2024-03-01 09:30:00' and
  // given out in ISO form with a Z.
  EXPECT_EQ(first->rename_export_recording_started_at, "2024-03-01T09:30:00Z");
  EXPECT_EQ(first->rows[0].position.rank, 11);
  // 12:20 at +02:00 is 10:20 UTC. The day starts at 1709251200 seconds, and 37200 more make
  // 1709288400, here in milliseconds.
  EXPECT_EQ(first->rows[0].position.instant_ms, 1709288400000);  // 12:20 at +02:00
}

// A decision the active views hide is listed while it is the one in force on
// its key.
TEST_F(ActivityFeed, AHiddenDecisionIsListedWhileItIsInForce) {
  // The history leaves resolution_current empty, so until now the decision was listed through the
  // active view alone. Clearing the flag removes that reason, and the row inserted later in
  // resolution_current supplies the other one.
  exec("UPDATE resolution_decision SET active=0 WHERE decision_id=1");
  // Reads the feed again at each call, so the same check can be made before and after the decision
  // is put in force.
  auto decisions = [&] {
    std::vector<std::string> out;
    for (const std::string& key : keys(ActivityFilter{})) {
      if (key.starts_with("ConflictDecision:")) out.push_back(key);
    }
    return out;
  };
  EXPECT_EQ(decisions(), std::vector<std::string>{});
  exec("INSERT INTO resolution_current VALUES('0522222222',1)");
  EXPECT_EQ(decisions(), std::vector<std::string>{"ConflictDecision:1"});
}

TEST_F(ActivityFeed, EntriesOfOneKindAtOneInstantPageByTheirIdsBytes) {
  // The two numbers are stored with different offsets, but 10:00 at +00:00 and 12:00 at +02:00 are
  // one instant. Sorting by the stored text would put 0555555555 last, while comparing instants
  // makes all three tie.
  exec("INSERT INTO instant_sale_ignore VALUES('0566666666','2024-03-01T12:00:00.000+02:00'),"
       "('0555555555','2024-03-01T10:00:00.000+00:00');");  // the instant of 0544444444
  ActivityFilter ignored;
  ignored.kinds = {ActivityKind::InstantSaleNumberIgnored};
  // With instant and kind equal, the identifier decides, larger bytes first: 0566666666, then
  // 0555555555, then 0544444444.
  EXPECT_EQ(keys(ignored), (std::vector<std::string>{"InstantSaleNumberIgnored:0566666666",
                                                     "InstantSaleNumberIgnored:0555555555",
                                                     "InstantSaleNumberIgnored:0544444444"}));
  auto first = page(ignored, 1);
  ASSERT_TRUE(first.has_value());
  // All three rows share instant and rank, so a position without the identifier could not say
  // where to go on: the next page would repeat the first row or skip the other two.
  auto rest = page(ignored, 5, first->rows[0].position);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->rows.size(), 2u);
  EXPECT_EQ(rest->rows[0].record.key, "InstantSaleNumberIgnored:0555555555");
  EXPECT_EQ(rest->rows[0].position.instant_ms, first->rows[0].position.instant_ms);
}

// Import 3 holds transaction 2 of account 1 as a duplicate and transaction 4 of account 2 as new,
// so both account scopes list it. That is why the three scopes give 7, 3 and 6 entries, 16 in all,
// for a feed of 15.
TEST_F(ActivityFeed, ScopesKindsAndPeriodSelect) {
  // Account 1: its import, the import spanning both accounts, its
  // activation, its export, its approvals and its bulk approval.
  EXPECT_EQ(keys(account(1)),
            (std::vector<std::string>{"InstantSaleBulkApproved:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                      "InstantSaleRevoked:2", "ExportSaved:1", "InstantSaleApproved:1",
                                      "ImportCommitted:3", "AccountActivated:1", "ImportCommitted:2"}));
  EXPECT_EQ(keys(account(2)),
            (std::vector<std::string>{"AccountRenamed:1", "AccountActivated:2", "ImportCommitted:3"}));
  EXPECT_EQ(keys(workspace()), (std::vector<std::string>{"ContactsChanged:2", "ContactsChanged:1",
                                                          "InstantSaleNumberIgnored:0544444444",
                                                          "ConflictDecision:1", "ReevaluationRun:1",
                                                          "ImportCommitted:1"}));
  // A filter that sets only the kinds keeps the widest scope, so imports of both accounts and the
  // contact import come back together with the export.
  ActivityFilter kinds;
  kinds.kinds = {ActivityKind::ImportCommitted, ActivityKind::ExportSaved};
  EXPECT_EQ(keys(kinds), (std::vector<std::string>{"ExportSaved:1", "ImportCommitted:3", "ImportCommitted:2",
                                                    "ImportCommitted:1"}));
  ActivityFilter period;
  // 11:00 at +02:00, exclusive.
  period.period = domain::ActivityPeriod{"2024-03-01T10:10:00.000+02:00", "2024-03-01T09:00:00.000+00:00"};
  EXPECT_EQ(keys(period), (std::vector<std::string>{"AccountActivated:2", "ImportCommitted:3"}));
  // Without an upper bound the period is open towards the newest entry.
  period.period->to.reset();
  // One millisecond past the ignored number's stamp of 12:00:00.000 is enough to leave it out, so
  // milliseconds count in the comparison.
  period.period->from = "2024-03-01T12:00:00.001+02:00";
  EXPECT_EQ(keys(period), (std::vector<std::string>{"ContactsChanged:2", "ContactsChanged:1"}));

  // Below schema version 9, renames, exports and contact changes are never
  // listed, and there is no recording start.
  exec("DELETE FROM schema_version WHERE version=9;");
  ActivityFilter renames;
  renames.kinds = {ActivityKind::AccountRenamed};
  auto empty = page(renames);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->rename_export_recording_started_at, std::nullopt);
  // The four entries that go are the rename, the export and contact batches 1 and 2, which leaves
  // 11.
  EXPECT_EQ(keys(ActivityFilter{}).size(), kAll.size() - 4);
}

// The records are compared in their encoded form, so these checks also fix the member names and
// the nulls that a reader of the JSON depends on.
TEST_F(ActivityFeed, RecordsCarryTheirAttributionAccountAndDetail) {
  auto all = page(ActivityFilter{});
  ASSERT_TRUE(all.has_value());
  std::map<std::string, J> by_key;
  // Indexing by key lets each check name its entry, independent of the feed's order, which another
  // test covers.
  for (const ActivityRow& row : all->rows) by_key[row.record.key] = encode_activity_record(row.record);
  EXPECT_EQ(by_key["ImportCommitted:3"]["attribution"], "MultipleAccounts");
  EXPECT_EQ(by_key["ImportCommitted:3"]["account"], nullptr);
  EXPECT_EQ(by_key["ImportCommitted:1"]["attribution"], "Workspace");
  // Contact batch 3 and re-evaluation 2 both name import 1 in the history. The import's detail
  // links to them, since neither is listed as an entry itself.
  EXPECT_EQ(by_key["ImportCommitted:1"]["detail"]["contact_batch_id"], 3);
  EXPECT_EQ(by_key["ImportCommitted:1"]["detail"]["linked_reevaluation_id"], 2);
  EXPECT_EQ(by_key["ImportCommitted:2"]["detail"]["activation_id"], 1);
  // Activation 2 replaced activation 1, which makes account 2 the current one and account 1 the
  // previous one. The label is the one stored in account_label.
  EXPECT_EQ(by_key["AccountActivated:2"]["account"],
            (J{{"account_id", 2}, {"account", "ACC-2"}, {"label", "main"}, {"role", "Current"}}));
  EXPECT_EQ(by_key["AccountActivated:2"]["detail"]["previous_account"]["role"], "Previous");
  EXPECT_EQ(by_key["AccountActivated:1"]["detail"]["previous_account"], nullptr);
  // The stored event_type is Activated. The cause USER_RECONFIRM is what turns the action into
  // Reconfirmed.
  EXPECT_EQ(by_key["ConflictDecision:1"]["detail"]["action"], "Reconfirmed");
  // The batch row stores 3 members, but transaction 3 has no active occurrence, so the record
  // counts only 2. The stored count is still checked against the events, as the test of bad stored
  // entries shows.
  EXPECT_EQ(by_key["InstantSaleBulkApproved:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]["detail"],
            (J{{"kind", "InstantSaleBulkApproved"}, {"batch_id", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
               {"member_count", 2}}));
  // A RemoveAll batch has no single contact to name, so change, contact_id and display_name are
  // present as null instead of being left out.
  EXPECT_EQ(by_key["ContactsChanged:2"]["detail"],
            (J{{"kind", "ContactsChanged"}, {"batch_id", 2}, {"batch_kind", "RemoveAll"}, {"change", nullptr},
               {"contact_id", nullptr}, {"display_name", nullptr}, {"member_count", 2}}));
  EXPECT_EQ(by_key["ContactsChanged:1"]["detail"]["display_name"], "Basel B");
  // The 32 stored bytes are given as text with two hexadecimal digits each, 64 characters.
  EXPECT_EQ(by_key["ExportSaved:1"]["detail"]["file_sha256"], std::string(64, '0'));
  // An approval of one account names its transaction under every scope.
  const J named = J{{"transaction_id", 1}, {"transaction_number", "T1"}};
  EXPECT_EQ(by_key["InstantSaleApproved:1"]["detail"]["transaction"], named);
  EXPECT_EQ(by_key["InstantSaleApproved:1"]["attribution"], "Account");
  EXPECT_EQ(by_key["InstantSaleApproved:1"]["key"], "InstantSaleApproved:1");
  EXPECT_EQ(by_key["InstantSaleApproved:1"]["occurred_at"], "2024-03-01T11:00:00.000+02:00");
  auto own = page(account(1));
  ASSERT_TRUE(own.has_value());
  // Row 3 is the single approval: under account 1 the bulk approval, the revocation and the export
  // come before it. A new entry of this account later than 11:00 in the history would shift this
  // index.
  const J approval = encode_activity_record(own->rows[3].record);
  EXPECT_EQ(approval["detail"]["transaction"], named);
}

// Covers the order of the checks first and the selection by subject afterwards. A subject that
// does not exist, or does not belong to the scope's account, is an error, whereas a valid subject
// with no matching entries gives an empty list.
TEST_F(ActivityFeed, SubjectsAreCheckedThenSelect) {
  struct Case {
    ActivityFilter filter;
    std::string code;
  };
  // Account 9 is refused as an account even when a transaction is named too, so the account is
  // checked first. Transaction 1 exists but belongs to account 1, not 2. Transaction 3 belongs to
  // account 1 but has no active occurrence, so it cannot be a subject. Contact 7 is not stored. A
  // period whose two bounds are equal would be empty and is refused.
  const std::vector<Case> refusals = {
      {account(9), "ACCOUNT_NOT_FOUND"},
      {{domain::ActivityScopeAccount{9}, {}, {}, domain::ActivitySubjectTransaction{9, 1}}, "ACCOUNT_NOT_FOUND"},
      {{domain::ActivityScopeAccount{2}, {}, {}, domain::ActivitySubjectTransaction{2, 1}}, "ACTIVITY_REF_UNKNOWN"},
      {{domain::ActivityScopeAccount{1}, {}, {}, domain::ActivitySubjectTransaction{1, 3}}, "ACTIVITY_REF_UNKNOWN"},
      {{domain::ActivityScopeAll{}, {}, {}, domain::ActivitySubjectContact{7}}, "ACTIVITY_REF_UNKNOWN"},
      {{domain::ActivityScopeAll{}, {}, domain::ActivityPeriod{"2024-03-01T10:00:00.000+02:00",
                                                               "2024-03-01T10:00:00.000+02:00"}, {}},
       "INVALID_FILTER"},
  };
  for (const Case& c : refusals) {
    auto read = page(c.filter);
    ASSERT_FALSE(read.has_value()) << c.code;
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_EQ(read.error().message, "The workspace query could not be completed.");
  }
  // A transaction as subject brings in entries the account's scope alone does not list:
  // re-evaluation 1 is an entry of the workspace, but it changed transaction 4. The rename and the
  // activation of account 2 do not concern the transaction and drop out.
  EXPECT_EQ(keys({domain::ActivityScopeAccount{2}, {}, {}, domain::ActivitySubjectTransaction{2, 4}}),
            (std::vector<std::string>{"ReevaluationRun:1", "ImportCommitted:3"}));
  // Contact 2 is reached through the rename in batch 1 and through its card in import 1. Batch 2
  // removed all contacts but has no event that names this one, so it is not listed.
  EXPECT_EQ(keys({domain::ActivityScopeAll{}, {}, {}, domain::ActivitySubjectContact{2}}),
            (std::vector<std::string>{"ContactsChanged:1", "ImportCommitted:1"}));
  // Contact 1 is the one selected by decision 1 and also has a card in import 1.
  EXPECT_EQ(keys({domain::ActivityScopeAll{}, {}, {}, domain::ActivitySubjectContact{1}}),
            (std::vector<std::string>{"ConflictDecision:1", "ImportCommitted:1"}));
  // The contact exists, so asking for a kind that has no entries about it is a valid question with
  // an empty answer.
  EXPECT_TRUE(keys({domain::ActivityScopeAll{}, {ActivityKind::AccountActivated}, {},
                    domain::ActivitySubjectContact{1}})
                  .empty());
  // A bound of the right shape on no calendar day writes the notice.
  ActivityFilter month13;
  // Only the lower bound is set, so the refusal comes from the month 13 and not from the order of
  // the bounds. The code blames the filter, unlike the one for a bad stored stamp.
  month13.period = domain::ActivityPeriod{"2024-13-01T10:00:00.000+02:00", std::nullopt};
  EXPECT_EQ(failing(month13), (std::pair<std::string, int>{"INVALID_FILTER", 1}));
}

// Each part stores one fault, checks which selections fail on it and then removes it, so that a
// later failure cannot come from an earlier fault. Whether a selection fails depends on its scope
// and kinds, not on its period or page.
TEST_F(ActivityFeed, OneBadStoredEntryFailsEveryPageOfItsSelectionWithOneNotice) {
  // A stamp of 28 characters, far outside the period asked for.
  exec("INSERT INTO instant_sale_ignore VALUES('0555555555','2020-01-01T00:00:00.000+02:0');");
  ActivityFilter late;
  // The bad stamp starts with 2020 and this period starts in March 2024, yet the read fails: a
  // stamp that cannot be read cannot be placed outside a period either.
  late.period = domain::ActivityPeriod{"2024-03-01T12:00:00.000+02:00", std::nullopt};
  EXPECT_EQ(failing(ActivityFilter{}), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 1}));
  EXPECT_EQ(failing(late), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 1}));
  EXPECT_EQ(failing(workspace()), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 1}));
  // Outside the selection it harms nothing.
  EXPECT_EQ(failing(account(1)), (std::pair<std::string, int>{"ok", 0}));
  ActivityFilter others;
  others.kinds = {ActivityKind::ImportCommitted};
  EXPECT_EQ(failing(others), (std::pair<std::string, int>{"ok", 0}));
  // Removes the first fault. Without this the workspace check below would fail for the old reason
  // and prove nothing about the identifier.
  exec("DELETE FROM instant_sale_ignore WHERE phone_key='0555555555';");

  // An id past 2^53 - 1; a bulk approval whose stored count is wrong (only
  // pages that may list bulk approvals see it).
  exec("INSERT INTO reevaluation VALUES(9007199254740992,'ExplicitRebuild','v2','v2',0,0,"
       "'2020-01-01T00:00:00.000+02:00',NULL,NULL);");
  EXPECT_EQ(failing(workspace()), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 1}));
  // A stored count of 2 equals the number of active members but not the three approval events of
  // the batch, and it is refused. The stored count is thus held against all events, the one of
  // transaction 3 included.
  exec("DELETE FROM reevaluation WHERE reevaluation_id>2; UPDATE instant_sale_batch SET member_count=2;");
  EXPECT_EQ(failing(ActivityFilter{}), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 1}));
  EXPECT_EQ(failing(others), (std::pair<std::string, int>{"ok", 0}));
  // A detail row gone missing is a failure without the notice.
  exec("UPDATE instant_sale_batch SET member_count=3; UPDATE account_label_event SET kind=NULL;");
  // The scope of account 2 contains the rename, whose kind is now null. The code is the same as
  // for the integrity failures above, so the notice count of 0 is what separates the two. The
  // batch count was set back to 3 first.
  EXPECT_EQ(failing(account(2)), (std::pair<std::string, int>{"PERSISTENCE_UNAVAILABLE", 0}));
}

// The last argument holds the expected revision, the offset and the limit. Members are paged by
// offset, so the revision lets a caller notice that the data changed between two pages.
TEST_F(ActivityFeed, BatchMembersPageByOffsetForTheBatchsOwnAccount) {
  const std::string batch(32, 'a');
  // With no revision the read accepts whatever is current and returns it. The first of the two
  // active members fills the page, so the next offset is 1.
  auto first = read_batch_members_page(*db_, 1, batch, {std::nullopt, 0, 1});
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->rows.size(), 1u);
  EXPECT_EQ(first->rows[0].event_id, 3);
  EXPECT_EQ(first->rows[0].transaction_number, "T1");
  EXPECT_EQ(first->count, 2);  // the voided member is left out
  EXPECT_EQ(first->revision, "7");
  EXPECT_EQ(first->next_offset, 1u);
  // Asks for up to five rows from offset 1 at revision 7, the value stored in workspace_state. One
  // row is left, and the missing next offset marks the end.
  auto last = read_batch_members_page(*db_, 1, batch, {7, 1, 5});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->rows.size(), 1u);
  EXPECT_EQ(last->next_offset, std::nullopt);
  // An offset past the end is not an error: the page is empty but still carries the full count.
  auto beyond = read_batch_members_page(*db_, 1, batch, {7, 9, 5});
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->count, 2);

  struct Case {
    std::int64_t account;
    std::string batch;
    std::optional<std::int64_t> revision;
    std::string code;
  };
  // Together the rows fix the order of the checks: the account, then the revision, then the batch.
  // The same unknown batch gives VIEW_STALE with revision 6 and ACTIVITY_REF_UNKNOWN without one.
  // The last row asks for a real batch under an account that is not its own, and gets the same
  // code as for an unknown batch.
  const std::vector<Case> refusals = {
      {9, batch, std::nullopt, "ACCOUNT_NOT_FOUND"},
      {1, std::string(32, 'b'), 6, "VIEW_STALE"},  // before the batch is looked at
      {1, std::string(32, 'b'), std::nullopt, "ACTIVITY_REF_UNKNOWN"},
      {2, batch, std::nullopt, "ACTIVITY_REF_UNKNOWN"},
  };
  for (const Case& c : refusals) {
    auto read = read_batch_members_page(*db_, c.account, c.batch, {c.revision, 0, 10});
    ASSERT_FALSE(read.has_value()) << c.code;
    EXPECT_EQ(read.error().code, c.code);
  }
  // Transactions 1 and 2 lose their active occurrences: import 2 is voided
  // and the occurrence of 2 in import 3 moves to the voided import 4.
  exec("INSERT INTO import_void VALUES(2); UPDATE transaction_occurrence SET import_id=4 WHERE transaction_id=2;");
  // The batch row and its events are still stored, but no member is active any more. Such a batch
  // counts as unknown, unlike an offset past the end, which gives an empty page.
  auto gone = read_batch_members_page(*db_, 1, batch, {std::nullopt, 0, 10});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "ACTIVITY_REF_UNKNOWN");
}

// The third argument asks for the stored filter and the fourth names the account the caller
// expects the export to belong to.
TEST_F(ActivityFeed, ExportRecordWithOrWithoutItsFilter) {
  // Without the filter, no account has to be named to read the record.
  auto plain = read_export_event(*db_, 1, false, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->account->account, "ACC-1");
  EXPECT_EQ(plain->filter, std::nullopt);
  EXPECT_EQ(plain->snapshot_revision, "7");
  auto with_filter = read_export_event(*db_, 1, true, 1);
  ASSERT_TRUE(with_filter.has_value());
  // The stored text comes back as parsed JSON, not as a string.
  EXPECT_EQ(*with_filter->filter, (J{{"accounts", {1}}}));
  const J encoded = encode_export_detail(*with_filter);
  // The member count and the first key fix the encoded form. A member without a value, such as
  // import_id here, is written as null and still counts.
  EXPECT_EQ(encoded.size(), 15u);
  EXPECT_EQ(encoded.begin().key(), "export_id");
  EXPECT_EQ(encoded["import_id"], nullptr);
  // An export of an import, recorded without an account.
  exec("INSERT INTO export_event VALUES(2,'ImportOccurrences','ImportOccurrences',2,3,'o.xlsx',zeroblob(32),100,1,"
       "'StartupRecovery','2024-03-01T11:15:00.000+02:00',7,'v1',NULL,NULL);");
  // This export has no account, so asking for its filter without naming one matches and is
  // allowed.
  auto unbound = read_export_event(*db_, 2, true, std::nullopt);
  ASSERT_TRUE(unbound.has_value());
  EXPECT_EQ(unbound->account, std::nullopt);
  EXPECT_TRUE(unbound->overwrote_existing);
  // In turn: an account named for an export that has none, the wrong account, no account named
  // although the filter is asked for and the export has one, and an export that is not stored. All
  // give the same code, so the answer does not reveal which of them it was.
  for (const auto& [id, include, expected] :
       std::vector<std::tuple<std::int64_t, bool, std::optional<std::int64_t>>>{
           {2, true, 1}, {1, true, 2}, {1, true, std::nullopt}, {3, false, std::nullopt}}) {
    auto read = read_export_event(*db_, id, include, expected);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, "ACTIVITY_REF_UNKNOWN");
  }
  // 9007199254740992 is 2^53, one past the largest identifier allowed. It sits inside the stored
  // filter, so the check has to reach into that JSON and not only into the table's columns.
  exec("UPDATE export_event SET filter_json='{\"account_id\":9007199254740992}' WHERE export_id=1;");
  ::testing::internal::CaptureStderr();
  auto out_of_range = read_export_event(*db_, 1, true, 1);
  // Fetching the text also ends the capture, so it comes before the assertion that could leave the
  // test. Comparing the whole output proves that exactly one notice was written.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNotice);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().code, "PERSISTENCE_UNAVAILABLE");
  // The export row remains, but below schema version 9 it is treated as unknown, in line with the
  // feed, which does not list exports there.
  exec("DELETE FROM schema_version WHERE version=9;");
  auto old = read_export_event(*db_, 1, false, std::nullopt);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().code, "ACTIVITY_REF_UNKNOWN");
}

// Calls the check directly on small JSON values, without a database, to fix its limits and its
// depth.
TEST(ActivityIdentifiers, EveryIdMemberAtAnyDepthIsAnIntegerInRange) {
  struct Case {
    J value;
    bool ok;
  };
  // The largest accepted value is 2^53 - 1, and zero, negative numbers and 2^53 are refused. A
  // text identifier such as a batch_id passes, but 4.0 does not, although its value is whole,
  // because it is stored as a floating-point number. The last two rows place the bad value inside
  // nested objects and in the second element of an array, so a check that stopped at the top level
  // or at the first element would miss them.
  const std::vector<Case> cases = {
      {{{"import_id", 9007199254740991LL}}, true},
      {{{"batch_id", "aaaa"}}, true},
      {{{"id", 0}}, true},  // too short a key to be an identifier
      {{{"import_id", 0}}, false},
      {{{"import_id", -3}}, false},
      {{{"import_id", 9007199254740992LL}}, false},
      {{{"import_id", 4.0}}, false},
      {{{"detail", {{"previous_account", {{"account_id", 9007199254740992ULL}}}}}}, false},
      {{{"rows", J::array({J{{"transaction_id", 2}}, J{{"transaction_id", -1}}})}}, false},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Each case has its own capture, so a notice is charged to the value that caused it.
    const bool ok = check_json_identifiers(c.value).has_value();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.value.dump();
    // A refusal writes the notice exactly once, and an accepted value writes nothing at all.
    EXPECT_EQ(err, c.ok ? "" : std::string(kNotice)) << c.value.dump();
  }
}

}  // namespace
}  // namespace tovren::committed
