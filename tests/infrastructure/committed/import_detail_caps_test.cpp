// The two capped lists of an import's detail at and beyond their caps, over
// a small stand-in of the tables the detail reads (no constraints, in
// memory): 2,000 transaction summaries are all listed, 2,001 give the first
// 2,000 in their order with the flag set; the same for 500 and 501
// (severity, code) groups of findings, warnings first.
#include <gtest/gtest.h>

#include <string>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/import_history.h"

namespace tovren::committed {
namespace {

// Nothing is inserted into import_void, so the active_import view lets every import through.
// Account 1 has the single activation, which is what makes it the Current account in the checks
// below. The column order matters, because the inserts name no columns.
constexpr const char* kStandIn =
    "CREATE TABLE source_file(source_id INTEGER,sha256 BLOB,byte_size INTEGER);"
    "CREATE TABLE committed_import(import_id INTEGER,source_id INTEGER,source_kind TEXT,filename TEXT,"
    "started_at TEXT,previewed_at TEXT,committed_at TEXT,rule_version TEXT,records_read INTEGER,"
    "new_transactions INTEGER,new_contacts INTEGER,duplicate_records INTEGER,in_file_duplicates INTEGER,"
    "empty_rows INTEGER,empty_cards INTEGER,ignored_trailing_header_cells INTEGER,hidden_rows INTEGER,"
    "hidden_columns INTEGER);"
    "CREATE TABLE import_void(import_id INTEGER,voided_at TEXT);"
    "CREATE VIEW active_import AS SELECT * FROM committed_import i WHERE NOT EXISTS(SELECT 1 FROM import_void v "
    "WHERE v.import_id=i.import_id);"
    "CREATE TABLE business_transaction(transaction_id INTEGER,interpreted_at TEXT);"
    "CREATE TABLE transaction_occurrence(occurrence_id INTEGER,import_id INTEGER,transaction_id INTEGER);"
    "CREATE TABLE import_warning_ack(import_id INTEGER,warning_code TEXT,acknowledged_at TEXT);"
    "CREATE TABLE account(account_id INTEGER,raw_d TEXT);"
    "CREATE TABLE account_label(account_id INTEGER,label TEXT);"
    "CREATE TABLE account_activation(activation_id INTEGER,account_id INTEGER);"
    "CREATE TABLE import_transaction_summary(import_id INTEGER,account_id INTEGER,classification TEXT,"
    "transaction_type TEXT,direction TEXT,status TEXT,conflict_state TEXT,record_count INTEGER,earliest_at TEXT,"
    "latest_at TEXT,amount_sum_minor TEXT,total_sum_minor TEXT,fee_sum_minor TEXT,total_present_count INTEGER,"
    "fee_present_count INTEGER);"
    "CREATE TABLE import_phone_summary(import_id INTEGER,owner_kind TEXT,state TEXT,reason TEXT,entry_count INTEGER);"
    "CREATE TABLE import_finding(import_id INTEGER,severity TEXT,code TEXT,item_count INTEGER,"
    "transaction_occurrence_id INTEGER);"
    "INSERT INTO source_file VALUES(1,zeroblob(32),10);"
    "INSERT INTO account VALUES(1,'ACC-1');"
    "INSERT INTO account_activation VALUES(1,1);";

// Import `id` with `summaries` summary rows and `groups` finding groups
// (the odd ones Info, the even ones Warning).
std::string import_sql(int id, int summaries, int groups) {
  // Spliced into the SQL as a literal, since exec() runs several statements at once and takes no
  // bound values here.
  const std::string i = std::to_string(id);
  // Each recursive query yields k = 1 up to and including its limit, because k+1 is added while k
  // is still below it. The substr keeps the last four characters, so 7 becomes '0007' and 2000
  // stays '2000'; text order then equals number order, which the checks on first and last rows
  // need. A limit below 1 would still give one row.
  return "INSERT INTO committed_import VALUES(" + i +
         ",1,'TransactionsXlsx','f.xlsx','2024-03-06T09:00:00.000+02:00','2024-03-06T09:00:00.000+02:00',"
         "'2024-03-06T09:00:00.000+02:00','v2',0,0,0,0,0,0,0,0,0,0);"
         "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<" +
         std::to_string(summaries) + ") INSERT INTO import_transaction_summary SELECT " + i +
         ",1,'New','T'||substr('0000'||k,-4),'Credit','Matched','None',1,'2024-03-06T09:00','2024-03-06T09:00',"
         "'1234','0','-5',1,0 FROM n;"
         "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<" +
         std::to_string(groups) + ") INSERT INTO import_finding SELECT " + i +
         ",CASE k%2 WHEN 1 THEN 'Info' ELSE 'Warning' END,'C'||substr('0000'||k,-4),2,k FROM n;";
}

TEST(ImportDetailCaps, TheLongListsAreCutOneRowPastTheirCaps) {
  auto opened = sqlite::Connection::open(":memory:");
  ASSERT_TRUE(opened.has_value());
  sqlite::Connection& c = *opened;
  // Import 1 sits exactly at both caps and import 2 one past them. They share the tables, so a
  // read that forgot to filter by import would find 4,001 summaries for import 1 and wrongly raise
  // its flag.
  ASSERT_TRUE(c.exec(std::string(kStandIn) + import_sql(1, 2000, 500) + import_sql(2, 2001, 501)).has_value());
  const struct {
    int import_id;
    bool cut;
  } cases[] = {{1, false}, {2, true}};
  for (const auto& k : cases) {
    // The 7 is handed in by the caller and comes back as the text "7" in revision.
    auto detail = read_import_detail(c, k.import_id, 7);
    ASSERT_TRUE(detail.has_value()) << k.import_id << " " << detail.error().code;
    EXPECT_EQ(detail->historical_summaries.size(), 2000u);
    EXPECT_EQ(detail->historical_summaries_truncated, k.cut);
    EXPECT_EQ(detail->historical_summaries.front().transaction_type, "T0001");
    // The same last row in both cases: for import 2 it is T2001, the last in order, that falls
    // away.
    EXPECT_EQ(detail->historical_summaries.back().transaction_type, "T2000");
    // Sums are stored as text in minor units: '1234' reads as 12.34 and '-5' as -0.05, with the
    // sign kept and the missing digits filled with zeros.
    EXPECT_EQ(detail->historical_summaries.front().amount_sum, "12.34");
    EXPECT_EQ(detail->historical_summaries.front().fee_sum, "-0.05");
    EXPECT_EQ(detail->historical_summaries.front().role, domain::AccountRole::Current);
    EXPECT_EQ(detail->finding_counts.size(), 500u);
    EXPECT_EQ(detail->finding_counts_truncated, k.cut);
    // Warnings (the even codes) first, each severity by code.
    EXPECT_EQ(detail->finding_counts.front().severity, "Warning");
    EXPECT_EQ(detail->finding_counts.front().code, "C0002");
    EXPECT_EQ(detail->finding_counts.front().items, 2);
    // Of 500 codes 250 are even, so warnings fill places 0 to 249 and place 250 is the first Info.
    // With 501 codes there are still 250 warnings; the extra group is the Info C0501, which is cut
    // from the end.
    EXPECT_EQ(detail->finding_counts[250].severity, "Info");
    EXPECT_EQ(detail->finding_counts[250].code, "C0001");
    EXPECT_EQ(detail->revision, "7");
    // Both imports carry identical times and the same source, so the higher import id decides
    // which one is the latest.
    EXPECT_EQ(detail->row.is_latest_statement, k.import_id == 2);
  }
  // Import 3 was never inserted. An unknown id is an error, not a detail with empty lists.
  EXPECT_EQ(read_import_detail(c, 3, 7).error().code, "NOT_FOUND");
}

}  // namespace
}  // namespace tovren::committed
