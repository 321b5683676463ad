// The statement row sink, the findings writer and the query-plan guard.
#include <gtest/gtest.h>

#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/row_sink_workbook.h"
#include "staging_helpers.h"

namespace tovren::staging::test {
namespace {

using domain::interpretation::StatementRow;

// Fixture for the sink tests: each test gets its own scratch database from ScratchFixture, one
// sink state over it and a context that the free functions take with every row. The tests call
// stage_statement_row for each row and commit_row_sink once at the end.
class RowSinkTest : public ScratchFixture {
 protected:
  void SetUp() override {
    ScratchFixture::SetUp();
    // The state is built from *db_, so the base SetUp has to run first; until then the optional
    // stays empty.
    state_.emplace(*db_);
    // The context only points at the state. state_ is declared before context_, so it is destroyed
    // after it and the pointer holds for the whole test.
    context_.state = &*state_;
    context_.rules = &domain::built_in_rule_set();
    // Every reported count is kept in order, so a test can check both when the sink reports and
    // what number it gives.
    context_.progress = [this](std::uint64_t n) { progress_.push_back(n); };
  }
  std::optional<SinkState> state_;
  SinkContext context_;
  SheetRowStats stats_;
  std::vector<std::uint64_t> progress_;
};

// 2500 rows make two full batches of 1000 and an open rest of 500. Row n is staged as sheet row n
// + 1, so the sheet rows run from 2 to 2501.
TEST_F(RowSinkTest, WritesBatchesOfAThousandRows) {
  for (std::uint32_t n = 1; n <= 2500; ++n) {
    ASSERT_TRUE(stage_statement_row(context_, clean_row(n + 1, id_of(n)), stats_).has_value());
    // SQLite leaves autocommit mode while a transaction is open. Finding it on straight after the
    // 1000th row shows that the call that filled the batch also committed it.
    if (n == 1000 || n == 2000) {
      EXPECT_TRUE(conn().is_autocommit()) << n;  // the batch was committed
    }
  }
  EXPECT_FALSE(conn().is_autocommit());  // the last 500 rows wait for commit_row_sink
  // The commit answers with the total over all batches, 2500, and not with the 500 rows it has
  // just written.
  EXPECT_EQ(commit_row_sink(*state_).value(), 2500u);
  EXPECT_TRUE(conn().is_autocommit());
  // Progress is reported for full batches only; the final commit of 500 rows adds no entry.
  EXPECT_EQ(progress_, (std::vector<std::uint64_t>{1000, 2000}));
  EXPECT_EQ(stats_.rows_seen, 2500u);
  // next_row is one past the last sheet row seen: 2501 + 1.
  EXPECT_EQ(stats_.next_row, 2502u);
  // Each valid row staged as a lone new row of its number, the values the
  // number groups keep where its group holds it alone.
  EXPECT_EQ(count("SELECT count(*) FROM transactions WHERE outcome = 0 AND related_committed_transaction_id IS NULL "
                  "AND first_staged_row IS NULL AND match_status = 4 AND match_conflict_state = 0 AND match_reason = "
                  "'TypeHasNoMatchingField' AND match_attributed_contact IS NULL AND match_holder_count = 0 AND "
                  "match_key IS NULL AND match_input_variant = 0 AND match_input_reason IS NULL AND match_input_key "
                  "IS NULL AND rowgen_hash IS NULL;"),
            2500);
  // Each transaction row has three phone rows, so the two loaded tables have to grow together in a
  // batch.
  EXPECT_EQ(count("SELECT count(*) FROM transaction_phones;"), 3 * 2500);
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT amount_minor FROM transactions WHERE source_row = 2;").value(), "2000");
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT interpreted_timestamp FROM transactions LIMIT 1;").value(),
            "05/03/2024 09:07");
  // The sort key is the timestamp's digits put in the order year, month, day, hour, minute. The
  // text is day first, so 05/03/2024 09:07 becomes 2024 03 05 09 07, and comparing the integers
  // compares the times.
  EXPECT_EQ(count("SELECT timestamp_sort_key FROM transactions LIMIT 1;"), 202403050907);
}

// Three rows that stage without an error yet do not become new transactions: the call returns
// success for a blocked row too, and the result is found in the outcome column and in the
// counters.
TEST_F(RowSinkTest, AbsentBlockingAndUnparsedRows) {
  StatementRow absent;
  absent.row_number = 8;
  absent.present = false;
  auto blocking = clean_row(9);
  blocking.cells[col::D] = "";
  blocking.cells[col::G] = "USD";  // a second blocking finding in the same row
  auto bad_time = clean_row(10);
  // The day, month and hour lack their leading zeros. The text is not repaired: the row gets
  // INVALID_DATE and no timestamp is stored.
  bad_time.cells[col::B] = "5/3/2024 9:07";
  for (const auto& row : {absent, blocking, bad_time}) ASSERT_TRUE(stage_statement_row(context_, row, stats_));
  ASSERT_TRUE(commit_row_sink(*state_));
  EXPECT_EQ(stats_.absent_rows, 1u);
  // The absent row is counted twice, once in absent_rows and once in empty_rows; rows 9 and 10
  // still have cells and count in neither.
  EXPECT_EQ(stats_.empty_rows, 1u);
  // The counter goes up once for each row, not for each finding: row 9 has two blocking findings
  // and row 10 one, which gives 2 and not 3.
  EXPECT_EQ(context_.blocking_rows, 2u);  // rows 9 and 10 (INVALID_DATE blocks too)
  EXPECT_EQ(count("SELECT outcome FROM transactions WHERE source_row = 8;"), 5);
  EXPECT_EQ(count("SELECT present FROM transactions WHERE source_row = 8;"), 0);
  EXPECT_EQ(count("SELECT outcome FROM transactions WHERE source_row = 9;"), 4);
  // Rows that are absent or blocked take no part in matching, so their match columns stay NULL. A
  // new row of outcome 0 has values there instead.
  EXPECT_EQ(count("SELECT count(*) FROM transactions WHERE source_row IN (8, 9) AND match_status IS NULL AND "
                  "match_reason IS NULL AND match_holder_count IS NULL AND match_input_variant IS NULL;"),
            2);
  // The timestamp and its sort key are both NULL; the schema refuses a timestamp that comes
  // without its key.
  EXPECT_EQ(count("SELECT count(*) FROM transactions WHERE source_row = 10 AND interpreted_timestamp IS NULL "
                  "AND timestamp_sort_key IS NULL;"),
            1);
  // The findings writer stores Warning and Info findings only, numbered from 1.
  ASSERT_EQ(write_statement_findings(*db_, {}, {}, domain::built_in_rule_set()), kFindingsDone);
  EXPECT_EQ(count("SELECT min(finding_id) FROM findings;"), 1);
  // The absent row 8 is reported as an empty row, under the same code as a row that is present
  // with no content.
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code = 'EMPTY_ROW_SKIPPED' AND row = 8 AND severity = 1;"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code IN ('MISSING_REQUIRED_FIELD', 'INVALID_DATE');"), 0);
  // The total for row 9 is compared with its findings of severity 0 and 1. This holds whether or
  // not the row also has findings that do not block, so the test does not depend on their number.
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE row = 9;"), count("SELECT count(*) FROM findings WHERE row = 9 "
                                                                          "AND severity IN (0, 1)"));
}

TEST_F(RowSinkTest, UnreconciledBalanceStoresItsAmounts) {
  auto row = clean_row(2);
  // The balance cell is set one unit below what the other cells of the row lead to: 119.00 against
  // an expected 120.00.
  row.cells[col::I] = "119.00";
  ASSERT_TRUE(stage_statement_row(context_, row, stats_));
  ASSERT_TRUE(commit_row_sink(*state_));
  const domain::interpretation::RowFinding file_level{domain::FindingCode::HiddenContent, std::nullopt, {}};
  const domain::interpretation::RowFinding blocking{domain::FindingCode::MalformedFile, std::nullopt, {}};
  // The blocking finding comes first on purpose: only then does the id of the second one show
  // whether a skipped finding uses up a number.
  const domain::interpretation::RowFinding file_findings[] = {blocking, file_level};
  ASSERT_EQ(write_statement_findings(*db_, file_findings, {}, domain::built_in_rule_set()), kFindingsDone);
  // HIDDEN_CONTENT gets id 1 although it was second in the list, so ids are given only to findings
  // that are stored. A finding without a row is stored with row 0, not NULL.
  EXPECT_EQ(count("SELECT finding_id FROM findings WHERE code = 'HIDDEN_CONTENT' AND location_kind = 0 AND row = 0;"),
            1);
  auto rows = sqlite::query_rows(conn(), "SELECT expected_minor, actual_minor, field_ordinal FROM findings WHERE "
                                         "code = 'UNRECONCILED_BALANCE';")
                  .value();
  ASSERT_EQ(rows.size(), 1u);
  // Amounts are kept in minor units: 120.00 is stored as 12000 and 119.00 as 11900. Expected and
  // actual must not be swapped.
  EXPECT_EQ(std::get<std::string>(rows[0][0]), "12000");
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "11900");
  // The finding concerns the row's sums and not one cell, so field_ordinal is NULL, which the
  // query gives back as monostate.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][2]));
}

TEST_F(RowSinkTest, CancellationStopsAndTheProbeLeavesTheDatabaseAborted) {
  for (std::uint32_t n = 1; n <= 1000; ++n) ASSERT_TRUE(stage_statement_row(context_, clean_row(n, id_of(n)), stats_));
  // Row 1001 opens the second batch. The cancellation below therefore arrives while a transaction
  // is open, which is the case this test needs.
  ASSERT_TRUE(stage_statement_row(context_, clean_row(1001, id_of(1001)), stats_));
  context_.cancelled = [] { return true; };
  EXPECT_FALSE(stage_statement_row(context_, clean_row(1002, id_of(1002)), stats_).has_value());
  // Cancelling and failing both make the call return an error; the flags tell them apart. stopped
  // is set in both views of a cancelled pass, failed stays false.
  EXPECT_TRUE(context_.was_cancelled);
  EXPECT_TRUE(context_.stopped);
  EXPECT_FALSE(context_.failed);
  // The pass sets the aborted flag itself when its batch is open.
  EXPECT_FALSE(conn().is_autocommit());
  db_->set_aborted();
  insert_probe_transaction(*db_);
  // Once the database is marked aborted, the open row 1001 can no longer be committed: the sink
  // answers Aborted instead of trying.
  EXPECT_EQ(commit_row_sink(*state_).error(), SinkFailure::Aborted);
  // The findings writer also refuses an aborted database, and reports it as a storage failure and
  // not as a cancellation.
  EXPECT_EQ(write_statement_findings(*db_, {}, {}, domain::built_in_rule_set()), kFindingsStorageFailure);
}

// Here the probe meets a database with no open batch. The flag is read before and after it, which
// shows that the probe itself causes the abort.
TEST_F(RowSinkTest, ProbeAfterACommittedBatchIsRefusedAndAborts) {
  for (std::uint32_t n = 1; n <= 1000; ++n) ASSERT_TRUE(stage_statement_row(context_, clean_row(n, id_of(n)), stats_));
  ASSERT_TRUE(conn().is_autocommit());
  EXPECT_FALSE(db_->aborted());
  insert_probe_transaction(*db_);
  EXPECT_TRUE(db_->aborted());
  EXPECT_EQ(count("SELECT count(*) FROM transactions WHERE source_row = 9999999;"), 0);
  // The refused probe leaves no row, and the batch committed before it stays complete. The total
  // would also reveal a probe row stored under another number.
  EXPECT_EQ(count("SELECT count(*) FROM transactions;"), 1000);
}

// The insert triggers of the two loaded tables are dropped for the load and
// come back with the schema's own text; a seal that appears between batches
// fails the next batch as the trigger would have refused its insert.
TEST_F(RowSinkTest, FreezeInsertTriggersReturnAfterTheLoad) {
  // The query reads the triggers' SQL as well as their names, so the comparison fails on a trigger
  // that came back with a changed text.
  const auto trigger_sql = [&] {
    return sqlite::query_rows(conn(), "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                      "('freeze_transactions_insert', 'freeze_transaction_phones_insert') "
                                      "ORDER BY name;")
        .value();
  };
  const auto before = trigger_sql();
  ASSERT_EQ(before.size(), 2u);
  // 1500 rows cover both ways a load can end: one full batch and one partial batch closed by
  // commit_row_sink.
  for (std::uint32_t n = 1; n <= 1500; ++n) ASSERT_TRUE(stage_statement_row(context_, clean_row(n, id_of(n)), stats_));
  ASSERT_TRUE(commit_row_sink(*state_));
  EXPECT_EQ(trigger_sql(), before);
  // The whole set is counted too, so a load that lost a freeze trigger of some other table would
  // show here.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'freeze_%';"), 86);
}

TEST_F(RowSinkTest, ASealBetweenBatchesStopsTheNextBatch) {
  for (std::uint32_t n = 1; n <= 1000; ++n) ASSERT_TRUE(stage_statement_row(context_, clean_row(n, id_of(n)), stats_));
  // The seal has to be inserted outside a transaction, between two batches; with a batch open the
  // test would check something else.
  ASSERT_TRUE(conn().is_autocommit());
  exec("INSERT INTO seal (singleton, sealed_at, confirmation_token, core_digest, final_digest) VALUES "
       "(1, '2024-03-05T10:00:00.000+02:00', zeroblob(32), zeroblob(32), zeroblob(32));");
  // Row 1001 is the first of the next batch, and the seal is noticed there, before the row is
  // stored.
  EXPECT_FALSE(stage_statement_row(context_, clean_row(1001, id_of(1001)), stats_).has_value());
  // Unlike a cancellation, this counts as a failure and marks the database aborted, while the 1000
  // committed rows remain.
  EXPECT_TRUE(context_.failed);
  EXPECT_TRUE(db_->aborted());
  EXPECT_EQ(count("SELECT count(*) FROM transactions;"), 1000);
}

// The findings the sink keeps give the writer exactly what a second read
// and interpretation of the stored rows gives: the same rows, codes, ids
// and order, across page boundaries and for the rows whose stored texts
// differ from what the reader handed over (content right of AK).
TEST_F(RowSinkTest, KeptFindingsWriteWhatTheStoredRowsGive) {
  KeptRowFindings kept;
  // Set before the first row is staged: findings of rows staged earlier would be missing from the
  // kept ones, and the two writes below would differ.
  context_.kept = &kept;
  std::vector<StatementRow> rows;
  for (std::uint32_t n = 2; n <= 1203; ++n) rows.push_back(clean_row(n, id_of(n)));
  // Rows start at number 2, so row n lies at index n - 2: row 3 is rows[1]. A number below 2 would
  // wrap around and index far outside the vector.
  const auto edit = [&](std::uint32_t number) -> StatementRow& { return rows[number - 2]; };
  edit(3).cells[col::I] = "119.00";                  // amounts
  edit(4).cells[col::D] = "";                        // blocking
  edit(5).cells = {};                                // empty
  edit(6).present = false;                           // skipped by the worksheet
  edit(6).cells = {};
  edit(7).cells = {};                                // only content right of AK: empty once stored
  edit(7).out_of_range_column = 40;
  edit(8).out_of_range_column = 39;                  // content right of AK besides its cells
  edit(501).cells[col::G] = "USD";                   // the first row of the second page
  edit(502).cells = {};
  edit(1201).cells[col::B] = "5/3/2024 9:07";
  for (const auto& row : rows) ASSERT_TRUE(stage_statement_row(context_, row, stats_));
  ASSERT_TRUE(commit_row_sink(*state_));
  ASSERT_TRUE(kept.usable());
  const domain::interpretation::RowFinding file_findings[] = {{domain::FindingCode::HiddenContent, std::nullopt, {}}};
  // All columns are read, finding_id included, so equal results mean equal ids and equal order and
  // not just the same set of findings.
  const auto findings = [&] {
    return sqlite::query_rows(conn(), "SELECT * FROM findings ORDER BY finding_id;").value();
  };
  ASSERT_EQ(write_statement_findings(*db_, file_findings, {}, domain::built_in_rule_set(), &kept), kFindingsDone);
  const auto from_kept = findings();
  // The table is emptied so that the second write starts from the same state and numbers its
  // findings from 1 again.
  exec("DELETE FROM findings;");
  ASSERT_EQ(write_statement_findings(*db_, file_findings, {}, domain::built_in_rule_set()), kFindingsDone);
  EXPECT_EQ(from_kept, findings());
  // Two empty results would be equal as well; this makes sure that the comparison had something to
  // compare.
  EXPECT_GT(from_kept.size(), 5u);
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code = 'EMPTY_ROW_SKIPPED';"), 4);  // rows 5, 6, 7, 502

  // Cancellation is asked before each row as before: the same rows are written.
  const auto cancel_after = [](int calls) {
    // Answers false for the first `calls` questions and true from then on. With 0 the first
    // question gives -1 and cancels at once; with 3 the answers are false, false, false, true.
    // Each writer run needs a new one, because the counter is used up.
    return [calls]() mutable { return --calls < 0; };
  };
  // The values cancel before the first row, among the edited rows and later in the sheet. All are
  // below the 1202 rows staged, so each run ends cancelled and not done.
  for (const int calls : {0, 1, 3, 502, 700}) {
    exec("DELETE FROM findings;");
    ASSERT_EQ(write_statement_findings(*db_, file_findings, cancel_after(calls), domain::built_in_rule_set(), &kept),
              kFindingsCancelled);
    const auto cancelled_kept = findings();
    exec("DELETE FROM findings;");
    ASSERT_EQ(write_statement_findings(*db_, file_findings, cancel_after(calls), domain::built_in_rule_set()),
              kFindingsCancelled);
    EXPECT_EQ(cancelled_kept, findings()) << calls;
  }
}

// Rows out of row order make the kept findings unusable: the writer reads
// the table in row order instead.
TEST(KeptRowFindingsTest, RowsOutOfOrderAreNotUsable) {
  KeptRowFindings kept;
  const auto& rules = domain::built_in_rule_set();
  // The last number repeats and does not go back, so the row numbers have to rise strictly: a
  // duplicate already makes the kept findings unusable.
  for (const std::uint32_t n : {2u, 3u, 3u}) {
    const auto row = clean_row(n);
    kept.keep(row, domain::interpretation::interpret_statement_row(row, rules), rules);
  }
  EXPECT_FALSE(kept.usable());
}

// The metadata pass has its own context without a sink state: it interprets rows for the counters
// and stores nothing.
TEST_F(RowSinkTest, MetadataPassOnlyCounts) {
  MetadataContext meta;
  meta.rules = &domain::built_in_rule_set();
  auto blocking = clean_row(3);
  blocking.cells[col::E] = "";
  ASSERT_TRUE(count_metadata_row(meta, blocking, stats_));
  meta.cancelled = [] { return true; };
  EXPECT_FALSE(count_metadata_row(meta, clean_row(4), stats_));
  EXPECT_TRUE(meta.stopped);
  EXPECT_EQ(meta.blocking_rows, 1u);
  // The cancelled row 4 is still counted as seen, while blocking_rows stays at 1: a row is counted
  // before the pass asks about cancellation.
  EXPECT_EQ(stats_.rows_seen, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM transactions;"), 0);
}

using PlanGuardTest = ScratchFixture;

TEST_F(PlanGuardTest, EveryGuardedStatementOfTheSealPasses) {
  // The keys and ordinals are written as literals because check_query_plan refuses a statement
  // with a parameter.
  const char* statements[] = {
      "SELECT COUNT(*) FROM seal;",
      "SELECT COUNT(*) FROM header;",
      "SELECT COUNT(*) FROM transactions;",
      "SELECT COUNT(*) FROM contact_cards;",
      "SELECT COUNT(*) FROM findings;",
      "SELECT COUNT(*) FROM txn_summaries;",
      "SELECT COUNT(*) FROM phone_summaries;",
      "SELECT COUNT(*) FROM required_acks;",
      "SELECT COUNT(*) FROM matching_per_key;",
      "SELECT COUNT(*) FROM matching_mat20_transactions;",
      "SELECT COUNT(*) FROM matching_mat20_accounts;",
      "SELECT COUNT(DISTINCT key) FROM matching_shared_in_file_keys;",
      "SELECT COUNT(*) FROM matching_shared_staged_vs_committed_keys;",
      "SELECT COUNT(*) FROM matching_shared_identical_content_keys;",
      "SELECT * FROM transaction_phones WHERE source_row = 12 ORDER BY phone_column ASC;",
      "SELECT * FROM card_properties WHERE card_ordinal = 3 ORDER BY property_ordinal ASC;",
      "SELECT * FROM card_phone_entries WHERE card_ordinal = 3 ORDER BY property_ordinal ASC;",
      "SELECT code, severity FROM findings ORDER BY finding_id ASC;",
      "SELECT DISTINCT code FROM findings WHERE severity = 0 ORDER BY code ASC;",
      "SELECT COUNT(*) FROM matching_per_key_holders WHERE key = '0521234567';",
      "SELECT COUNT(*) FROM matching_per_key_additional_holders WHERE key = '0521234567';",
      "SELECT * FROM matching_per_key_holders WHERE key = '0521234567' ORDER BY holder_kind ASC, holder_id ASC;",
      "SELECT holder_kind, holder_id FROM matching_per_key_additional_holders WHERE key = '0521234567' ORDER BY "
      "holder_kind ASC, holder_id ASC;",
      "SELECT COUNT(*) FROM matching_per_key_entries WHERE key = '0521234567' AND holder_kind = 0 AND holder_id = 4;",
      "SELECT * FROM matching_per_key_entries WHERE key = '0521234567' AND holder_kind = 0 AND holder_id = 4 ORDER "
      "BY entry_kind ASC, entry_id ASC, property_ordinal ASC;",
      "SELECT COUNT(*) FROM matching_shared_in_file_keys WHERE key = '0521234567';",
      "SELECT card_ordinal FROM matching_shared_in_file_keys WHERE key = '0521234567' ORDER BY card_ordinal ASC;",
      "SELECT COUNT(*) FROM matching_shared_svc_cards WHERE key = '0521234567';",
      "SELECT card_ordinal FROM matching_shared_svc_cards WHERE key = '0521234567' ORDER BY card_ordinal ASC;",
      "SELECT contact_id FROM matching_shared_svc_contacts WHERE key = '0521234567' ORDER BY contact_id ASC;",
      "SELECT card_ordinal FROM matching_shared_ic_cards WHERE key = '0521234567' AND group_content_hash = X'00' AND "
      "lowest_card_ordinal = 2 ORDER BY card_ordinal ASC;",
      "SELECT contact_id FROM matching_shared_ic_contacts WHERE key = '0521234567' AND group_content_hash = X'00' "
      "AND lowest_card_ordinal = 2 ORDER BY contact_id ASC;",
      "SELECT COUNT(*) FROM matching_shared_ic_contacts WHERE key = '0521234567' AND group_content_hash = X'00' AND "
      "lowest_card_ordinal = 2;",
  };
  // The version the plans were checked against.
  EXPECT_EQ(sqlite::query_text(conn(), "PRAGMA cipher_version;").value().value().substr(0, 4), "4.14");
  // A statement passes if its plan reads the rows in the wanted order without a separate sort.
  // Changing an ORDER BY here, or an index in the schema, can break that.
  for (const char* sql : statements) EXPECT_TRUE(check_query_plan(conn(), sql).has_value()) << sql;
  // The ordered scans the sections prepare directly need no sort either.
  const char* scans[] = {
      "SELECT * FROM transactions ORDER BY source_row ASC;",
      "SELECT * FROM findings ORDER BY location_kind, row, ifnull(card_ordinal, 0), ifnull(property_ordinal, 0), "
      "ifnull(field_ordinal, 0), code, (reason_code IS NOT NULL), reason_code, (related_staged_row IS NOT NULL), "
      "related_staged_row, (related_committed_transaction_id IS NOT NULL), related_committed_transaction_id, "
      "(related_contact IS NOT NULL), related_contact, (account IS NOT NULL), account, severity, item_count, "
      "(expected_minor IS NOT NULL), expected_minor, (actual_minor IS NOT NULL), actual_minor, finding_id;",
      "SELECT * FROM txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, "
      "conflict ASC;",
      "SELECT DISTINCT key FROM matching_shared_in_file_keys ORDER BY key ASC;",
      "SELECT * FROM matching_shared_identical_content_keys ORDER BY key ASC, group_content_hash ASC, "
      "lowest_card_ordinal ASC;",
  };
  // SQLite can skip the sort for the long findings order only if an index has the same expressions
  // in the same order. Each pair such as (account IS NOT NULL), account puts the NULLs first
  // explicitly.
  for (const char* sql : scans) EXPECT_TRUE(check_query_plan(conn(), sql).has_value()) << sql;
}

TEST_F(PlanGuardTest, RefusedPlansAndParameters) {
  // No index delivers findings by account, so SQLite would have to sort, and the guard refuses the
  // plan.
  EXPECT_EQ(check_query_plan(conn(), "SELECT * FROM findings ORDER BY account;").error().kind,
            QueryPlanError::Kind::PlanRefused);
  // A plain scan of the whole table is allowed; it is the extra sorting that is refused, not the
  // reading of every row.
  EXPECT_TRUE(check_query_plan(conn(), "SELECT * FROM findings;").has_value());
  // DISTINCT without a fitting index needs a temporary structure too, even though the statement
  // has no ORDER BY.
  EXPECT_EQ(check_query_plan(conn(), "SELECT DISTINCT account FROM findings;").error().kind,
            QueryPlanError::Kind::PlanRefused);
  const auto parameter = check_query_plan(conn(), "SELECT * FROM transactions WHERE source_row = ?1;");
  ASSERT_FALSE(parameter.has_value());
  EXPECT_EQ(parameter.error().kind, QueryPlanError::Kind::DatabaseFailure);
  EXPECT_EQ(parameter.error().engine.error_class, 8);
  EXPECT_EQ(check_query_plan(conn(), "SELECT * FROM nowhere;").error().kind, QueryPlanError::Kind::DatabaseFailure);
  // prepare_guarded checks the plan, runs the statement and returns its single integer: 0 without
  // a seal, 1 after the insert below.
  EXPECT_EQ(prepare_guarded(conn(), "SELECT COUNT(*) FROM seal;").value(), 0);
  exec("INSERT INTO seal VALUES (1, '2024-01-01T00:00:00.000+02:00', zeroblob(32), zeroblob(32), zeroblob(32));");
  EXPECT_EQ(prepare_guarded(conn(), "SELECT COUNT(*) FROM seal;").value(), 1);
  // A count cannot be negative, so -1 is reported as an invalid stored value, while 0 above is
  // accepted.
  EXPECT_EQ(prepare_guarded(conn(), "SELECT -1;").error(), domain::staging::StagingError::InvalidStoredValue);
  // The caller of prepare_guarded does not see PlanRefused: a refused plan reaches it as
  // DatabaseFailure.
  EXPECT_EQ(prepare_guarded(conn(), "SELECT * FROM findings ORDER BY account;").error(),
            domain::staging::StagingError::DatabaseFailure);
}

}  // namespace
}  // namespace tovren::staging::test

namespace tovren::staging::test {
namespace {

TEST_F(RowSinkTest, WorkbookReaderAdapterCopiesTheViewsAndCountsForTheReader) {
  const auto clean = clean_row(3);
  xlsx::StatementRow view;
  for (std::size_t i = 0; i < 37; ++i) view.cells[i] = clean.cells[i];
  view.row = 3;
  view.hidden = true;
  view.trailing_content = true;
  view.trailing_column = 40;
  const auto copied = to_statement_row(view);
  EXPECT_EQ(copied.cells, clean.cells);
  // The reader's flag and column become one optional: trailing content in column 40 gives 40.
  EXPECT_EQ(copied.out_of_range_column, std::optional<std::uint32_t>(40));
  EXPECT_TRUE(copied.hidden);

  StagingRowSink sink(context_);
  xlsx::StatementSheetState state;
  ASSERT_TRUE(sink.accept_row(view, state).has_value());
  // accept_row also keeps the reader's own state up to date: one record, one hidden row, and the
  // next row expected is 3 + 1.
  EXPECT_EQ(state.records, 1u);
  EXPECT_EQ(state.hidden_rows, 1u);
  EXPECT_EQ(state.next_row, 4u);
  // The adapter counts in its own stats and not in the fixture's stats_, so they are read through
  // sink.stats().
  EXPECT_EQ(sink.stats().out_of_range_rows, 1u);
  // MALFORMED_TRANSACTION blocks the row.
  ASSERT_TRUE(commit_row_sink(*state_));
  // The cells are those of a clean row, so outcome 4 comes from the content in column 40 alone.
  EXPECT_EQ(count("SELECT outcome FROM transactions WHERE source_row = 3;"), 4);
  // A cancelled pass answers "sink_abort" and reports itself cancelled.
  context_.cancelled = [] { return true; };
  view.row = 4;
  const auto stopped = sink.accept_row(view, state);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is_reason("sink_abort"));
  // The reader sees the same kind of error for every stop; its caller has to ask cancelled() and
  // failed() to learn the cause.
  EXPECT_TRUE(sink.cancelled());
  EXPECT_FALSE(sink.failed());
}

}  // namespace
}  // namespace tovren::staging::test
