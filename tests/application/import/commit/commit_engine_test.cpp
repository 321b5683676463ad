// The commit of sealed statement previews into real workspaces through the
// session's write transaction: a first import with every kind of row, new
// rows sharing a new key, a re-import of the same file, a second file that
// overlaps the first, and a token committed before.
#include <gtest/gtest.h>

#include "commit_fixture.h"
#include "base/sha256.h"
#include "domain/holder_set_fingerprint.h"

namespace tovren::import_commit::test {
namespace {

using sqlite::Row;

class CommitEngineTest : public CommitFixture {
 protected:
  // Every table the row passes and copies write, dumped in rowid order with
  // each value's storage class, as one hash: a change to how the commit writes
  // its rows (statements, batches, order) must leave these bytes alone.
  std::string stored_rows_hash() {
    static constexpr std::array<std::string_view, 15> kTables = {
        "account",         "account_activation", "business_transaction", "transaction_occurrence",
        "phone_entry",     "phone_evaluation",   "phone_key_generation", "phone_key_current",
        "match_result",    "import_finding",     "import_warning_ack",   "import_transaction_summary",
        "import_phone_summary", "import_header", "source_file"};
    std::string dump;
    for (std::string_view table : kTables) {
      dump += table;
      dump += '\n';
      for (const Row& row : workspace_rows("SELECT * FROM " + std::string(table) + " ORDER BY rowid")) {
        for (const sqlite::Value& value : row) {
          if (std::holds_alternative<std::monostate>(value)) {
            dump += "N;";
          } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            dump += "I" + std::to_string(*number) + ";";
          } else if (const auto* text = std::get_if<std::string>(&value)) {
            dump += "T" + std::to_string(text->size()) + ":" + *text + ";";
          } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
            dump += "B" + std::to_string(bytes->size()) + ":" + std::string(bytes->begin(), bytes->end()) + ";";
          } else {
            dump += "R;";
          }
        }
        dump += '\n';
      }
    }
    const Sha256Digest digest = sha256(dump);
    std::string hex;
    for (const std::uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
  }
};

TEST_F(CommitEngineTest, AFirstImportWritesEveryRowOnce) {
  const auto contacts = commit_contacts({{"Bob", {"0522222222"}}}, tovren::testing::source_file(3));
  StatementRaw with_phones = paid("T1", "0522222222");
  with_phones[25] = "0531111111";  // column Z
  StatementRaw unknown_key = paid("T2", "0541234567");
  StatementRaw no_phone = paid("T3", "");
  prepare({with_phones, unknown_key, no_phone, plain_statement_raw("T4"), plain_statement_raw("T4"), StatementRaw{}});
  if (HasFatalFailure()) return;
  const Footprint before = footprint();
  const std::int64_t scratch_findings = scratch_count("SELECT count(*) FROM findings");

  std::vector<std::uint64_t> reports;
  EngineInputs in = inputs();
  in.progress = [&](std::uint8_t stage, std::uint64_t count, std::uint64_t total) {
    EXPECT_EQ(stage, 3);
    // Six records, eight steps of one record each.
    EXPECT_EQ(total, 48U);
    reports.push_back(count);
  };
  const CommitWriteResult result = commit(in);
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed) << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  const EngineOutcome& outcome = *result.outcome;
  EXPECT_TRUE(outcome.newly_committed);
  EXPECT_EQ(outcome.import_id, before.imports + 1);
  EXPECT_EQ(outcome.records_read, 6);
  EXPECT_EQ(outcome.new_transactions, 4);
  EXPECT_EQ(outcome.in_file_duplicates, 1);
  EXPECT_EQ(outcome.empty_rows, 1);
  EXPECT_EQ(outcome.committed_at, "2024-03-05T11:01:40.456+02:00");
  EXPECT_FALSE(outcome.restoration);
  // The plan; the seal and rechecks; after the occurrence pass (each of the
  // three row passes counts every row); after the check of the rows, the
  // self-check and the import row. The write's own end is left: the count
  // stays below the total until the commit is settled.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 6, 24, 30, 36, 42}));

  const std::string id = std::to_string(outcome.import_id);
  EXPECT_EQ(workspace_int("SELECT preview_revision FROM workspace_state"), before.revision + 1);
  EXPECT_EQ(workspace_rows("SELECT source_record, classification, transaction_id IS NOT NULL FROM "
                           "transaction_occurrence WHERE import_id=" + id + " ORDER BY occurrence_id"),
            (std::vector<Row>{{std::int64_t{3}, std::string("New"), std::int64_t{1}},
                              {std::int64_t{4}, std::string("New"), std::int64_t{1}},
                              {std::int64_t{5}, std::string("New"), std::int64_t{1}},
                              {std::int64_t{6}, std::string("New"), std::int64_t{1}},
                              {std::int64_t{7}, std::string("InFileDuplicate"), std::int64_t{1}},
                              {std::int64_t{8}, std::string("EmptyRow"), std::int64_t{0}}}));
  // The in-file duplicate is tied to the transaction of its first row.
  EXPECT_EQ(workspace_int("SELECT count(DISTINCT transaction_id) FROM transaction_occurrence WHERE import_id=" + id +
                          " AND raw_a='T4'"),
            1);
  EXPECT_EQ(workspace_rows("SELECT interpreted_at, direction FROM business_transaction WHERE transaction_number='T1'"),
            (std::vector<Row>{{std::string("2024-03-05 09:07"), tovren::testing::kCreditText}}));
  // Phones: O and Z of T1, O of T2; the new key got its first generation.
  EXPECT_EQ(workspace_rows("SELECT p.field_code, p.source_order, e.state, e.revision FROM phone_entry p JOIN "
                           "phone_evaluation e USING(phone_id) WHERE p.introduced_import_id=" + id +
                           " ORDER BY p.phone_id"),
            (std::vector<Row>{{std::string("O"), std::int64_t{15}, std::string("Valid"), std::int64_t{1}},
                              {std::string("Z"), std::int64_t{26}, std::string("Valid"), std::int64_t{1}},
                              {std::string("O"), std::int64_t{15}, std::string("Valid"), std::int64_t{1}}}));
  const auto empty_set = domain::holder_set_fingerprint("0541234567").value();
  EXPECT_EQ(workspace_rows("SELECT holder_count, holder_set_fingerprint, holder_encoding FROM phone_key_generation "
                           "g JOIN phone_key_current c USING(generation_id) WHERE c.normalized_key='0541234567'"),
            (std::vector<Row>{{std::int64_t{0}, std::vector<std::uint8_t>(empty_set.begin(), empty_set.end()),
                               std::string("tovren.holders.v2")}}));
  // Match results as sealed, with the row digests as input fingerprints.
  EXPECT_EQ(workspace_rows("SELECT t.transaction_number, m.status, m.reason, m.attributed_contact_id, "
                           "m.matching_field FROM match_result m JOIN business_transaction t USING(transaction_id) "
                           "WHERE t.introduced_import_id=" + id + " ORDER BY t.transaction_number"),
            (std::vector<Row>{{std::string("T1"), std::string("Matched"), std::string("UniqueHolder"),
                               contacts[0].contact_id, std::string("O")},
                              {std::string("T2"), std::string("Unmatched"), std::string("NoHolder"), std::monostate{},
                               std::string("O")},
                              {std::string("T3"), std::string("NotMatchable"), std::string("NoPhone"),
                               std::monostate{}, std::string("O")},
                              {std::string("T4"), std::string("NotApplicable"),
                               std::string("TypeHasNoMatchingField"), std::monostate{}, std::monostate{}}}));
  EXPECT_EQ(workspace_int("SELECT count(*) FROM match_result m JOIN business_transaction t USING(transaction_id) "
                          "WHERE t.introduced_import_id=" + id + " AND m.explicitly_stale=0"),
            4);
  // Findings, acknowledgements, summaries, header cells, account.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM import_finding WHERE import_id=" + id), scratch_findings);
  // A finding of a row sits on that row's occurrence of this import.
  const auto staged_findings =
      sqlite::query_rows(*scratch().connection(), "SELECT code, row FROM findings WHERE row >= 1 ORDER BY code, row")
          .value();
  EXPECT_FALSE(staged_findings.empty());
  EXPECT_EQ(workspace_rows("SELECT f.code, o.source_record FROM import_finding f JOIN transaction_occurrence o ON "
                           "o.occurrence_id=f.transaction_occurrence_id WHERE f.import_id=" + id +
                           " AND o.import_id=" + id + " ORDER BY f.code, o.source_record"),
            staged_findings);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM import_finding WHERE import_id=" + id +
                          " AND transaction_occurrence_id IS NULL"),
            scratch_count("SELECT count(*) FROM findings WHERE row = 0"));
  EXPECT_EQ(workspace_int("SELECT count(*) FROM import_warning_ack WHERE import_id=" + id),
            scratch_count("SELECT count(*) FROM staged_ack"));
  EXPECT_EQ(workspace_int("SELECT sum(record_count) FROM import_transaction_summary WHERE import_id=" + id), 5);
  EXPECT_EQ(workspace_int("SELECT sum(entry_count) FROM import_phone_summary WHERE import_id=" + id), 3);
  // The statement's day-first times in the workspace's year-first form.
  EXPECT_EQ(workspace_rows("SELECT DISTINCT earliest_at, latest_at FROM import_transaction_summary WHERE import_id=" +
                           id),
            (std::vector<Row>{{std::string("2024-03-05 09:07"), std::string("2024-03-05 09:07")}}));
  EXPECT_EQ(workspace_rows("SELECT DISTINCT owner_kind FROM import_phone_summary WHERE import_id=" + id),
            (std::vector<Row>{{std::string("Transaction")}}));
  EXPECT_EQ(workspace_rows("SELECT column_ordinal, raw_text FROM import_header WHERE import_id=" + id +
                           " AND column_ordinal IN (4, 5, 6) ORDER BY column_ordinal"),
            (std::vector<Row>{{std::int64_t{4}, std::string("H")}, {std::int64_t{5}, std::string("")},
                              {std::int64_t{6}, std::string("H")}}));
  EXPECT_EQ(workspace_rows("SELECT a.raw_d, v.kind, v.previous_activation_id FROM account_activation v JOIN account "
                           "a USING(account_id) WHERE v.import_id=" + id),
            (std::vector<Row>{{std::string("ACC-1"), std::string("FirstImport"), std::monostate{}}}));
}

TEST_F(CommitEngineTest, NewRowsShareAFirstKeyGenerationAndOnlyMatchingTypesCarryTheirKey) {
  const std::int64_t generations_before = workspace_int("SELECT count(*) FROM phone_key_generation");
  StatementRaw administration = plain_statement_raw("A1");
  administration[14] = "0541234567";  // a valid key on a type without a matching field
  StatementRaw invalid = paid("P3", "05x");
  prepare({administration, paid("P1", "0557654321"), paid("P2", "0557654321"), invalid});
  if (HasFatalFailure()) return;
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));

  // Both new keys got one first generation each, with no holder.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_key_generation"), generations_before + 2);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_key_generation WHERE normalized_key='0557654321' AND "
                          "holder_count=0"),
            1);
  // P1 and P2 refer to the same generation; A1 keeps no key in its match;
  // the invalid phone of P3 is referred to with revision 1 but without key.
  EXPECT_EQ(workspace_rows("SELECT t.transaction_number, m.matching_field, m.phone_id IS NOT NULL, m.phone_revision, "
                           "m.normalized_key, m.key_generation_id = (SELECT generation_id FROM phone_key_current WHERE "
                           "normalized_key='0557654321') FROM match_result m JOIN business_transaction t "
                           "USING(transaction_id) WHERE t.introduced_import_id=" +
                           std::to_string(result.outcome->import_id) + " ORDER BY t.transaction_number"),
            (std::vector<Row>{{std::string("A1"), std::monostate{}, std::int64_t{0}, std::monostate{}, std::monostate{},
                               std::monostate{}},
                              {std::string("P1"), std::string("O"), std::int64_t{1}, std::int64_t{1},
                               std::string("0557654321"), std::int64_t{1}},
                              {std::string("P2"), std::string("O"), std::int64_t{1}, std::int64_t{1},
                               std::string("0557654321"), std::int64_t{1}},
                              {std::string("P3"), std::string("O"), std::int64_t{1}, std::int64_t{1},
                               std::monostate{}, std::monostate{}}}));
  EXPECT_EQ(workspace_rows("SELECT e.state, e.normalized_key FROM phone_evaluation e JOIN phone_entry p "
                           "USING(phone_id) JOIN business_transaction t USING(transaction_id) WHERE "
                           "t.transaction_number IN ('A1', 'P3') ORDER BY t.transaction_number"),
            (std::vector<Row>{{std::string("Valid"), std::string("0541234567")},
                              {std::string("Invalid"), std::monostate{}}}));
}

TEST_F(CommitEngineTest, AReimportOfTheSameFileAddsOnlyItsOccurrences) {
  const std::vector<StatementRaw> rows = {plain_statement_raw("T1"), plain_statement_raw("T2"), StatementRaw{}};
  prepare(rows);
  if (HasFatalFailure()) return;
  const CommitWriteResult first = commit();
  ASSERT_EQ(first.kind, CommitWriteResult::Kind::Committed);
  const std::int64_t source = workspace_int("SELECT source_id FROM committed_import WHERE import_id=" +
                                            std::to_string(first.outcome->import_id));

  fresh_attempt(0x21, source_);
  prepare(rows);
  if (HasFatalFailure()) return;
  EXPECT_EQ(scratch_count("SELECT source_identity FROM header"), 1);
  const CommitWriteResult again = commit();
  ASSERT_EQ(again.kind, CommitWriteResult::Kind::Committed) << static_cast<int>(again.error.value_or(CommitError::Unmapped));
  const std::string id = std::to_string(again.outcome->import_id);
  EXPECT_EQ(again.outcome->new_transactions, 0);
  EXPECT_EQ(again.outcome->duplicate_records, 2);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction"), 2);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM source_file"), 1);
  EXPECT_EQ(workspace_int("SELECT source_id FROM committed_import WHERE import_id=" + id), source);
  EXPECT_EQ(workspace_rows("SELECT classification FROM transaction_occurrence WHERE import_id=" + id +
                           " ORDER BY occurrence_id"),
            (std::vector<Row>{{std::string("Duplicate")}, {std::string("Duplicate")}, {std::string("EmptyRow")}}));
  // The account is current already: no second activation.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM account_activation"), 1);
}

TEST_F(CommitEngineTest, ASecondFileThatOverlapsTiesItsRepeatsToTheEarlierTransactions) {
  prepare({plain_statement_raw("T1"), plain_statement_raw("T2")});
  if (HasFatalFailure()) return;
  const CommitWriteResult first = commit();
  ASSERT_EQ(first.kind, CommitWriteResult::Kind::Committed);
  const std::int64_t t2 = workspace_int("SELECT transaction_id FROM business_transaction WHERE transaction_number='T2'");

  fresh_attempt(0x22, tovren::testing::source_file(0x33));
  prepare({plain_statement_raw("T2"), plain_statement_raw("T3")});
  if (HasFatalFailure()) return;
  const CommitWriteResult second = commit();
  ASSERT_EQ(second.kind, CommitWriteResult::Kind::Committed) << static_cast<int>(second.error.value_or(CommitError::Unmapped));
  const std::string id = std::to_string(second.outcome->import_id);
  EXPECT_EQ(second.outcome->new_transactions, 1);
  EXPECT_EQ(second.outcome->duplicate_records, 1);
  EXPECT_EQ(workspace_rows("SELECT raw_a, classification, transaction_id FROM transaction_occurrence WHERE "
                           "import_id=" + id + " ORDER BY source_record"),
            (std::vector<Row>{{std::string("T2"), std::string("Duplicate"), t2},
                              {std::string("T3"), std::string("New"), t2 + 1}}));
  EXPECT_EQ(workspace_int("SELECT count(*) FROM source_file"), 2);
}

TEST_F(CommitEngineTest, ATokenCommittedBeforeIsAnsweredFromItsRowAndWritesNothing) {
  prepare({plain_statement_raw("T1")});
  if (HasFatalFailure()) return;
  const CommitWriteResult first = commit();
  ASSERT_EQ(first.kind, CommitWriteResult::Kind::Committed);
  const Footprint after_first = footprint();

  const CommitWriteResult again = commit();
  ASSERT_EQ(again.kind, CommitWriteResult::Kind::Committed);
  EXPECT_FALSE(again.outcome->newly_committed);
  EXPECT_EQ(again.outcome->import_id, first.outcome->import_id);
  EXPECT_EQ(again.outcome->committed_at, first.outcome->committed_at);
  EXPECT_EQ(again.outcome->records_read, 1);
  EXPECT_EQ(footprint(), after_first);
}

// A first import of several hundred rows: matching and other types, one to
// four phone cells, keys shared between rows, in-file duplicates and empty
// rows. The rows it stores are pinned byte for byte.
TEST_F(CommitEngineTest, ALongImportStoresExactlyThePinnedRows) {
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 200; ++i) {
    if (i % 61 == 60) {
      rows.push_back(StatementRaw{});
      continue;
    }
    if (i % 50 == 49) {
      rows.push_back(rows[static_cast<std::size_t>(i - 7)]);
      continue;
    }
    const std::string number = "N" + std::to_string(1000 + i);
    if (i % 7 == 3) {
      rows.push_back(plain_statement_raw(number));
      continue;
    }
    StatementRaw raw = paid(number, "05" + std::to_string(40000000 + i % 37));
    if (i % 3 == 0) raw[15] = "0531111111";               // column P
    if (i % 4 == 1) raw[25] = "05" + std::to_string(20000000 + i);  // column Z
    if (i % 11 == 2) raw[30] = "not a phone";            // column AE
    rows.push_back(std::move(raw));
  }
  prepare(rows);
  if (HasFatalFailure()) return;
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  EXPECT_EQ(result.outcome->records_read, 200);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM transaction_occurrence"), 200);
  EXPECT_EQ(stored_rows_hash(), "0d9365253e88e0c2e6c0d73270dda1f4f769cf9beb2614e26b72bbe8df32a4d8");
}

// A commit whose settle folds the change log into the digest while it writes
// the derived rows (every 32 rows here, every 50,000 as the program runs):
// the digest the write's anchor records is the one the next unlock computes
// over the whole file, and the derived rows equal their recomputation.
TEST_F(CommitEngineTest, ASettleThatFoldsItsChangeLogAsItGoesLeavesTheDigestOfTheFile) {
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(paid("F" + std::to_string(1000 + i), "05" + std::to_string(40000000 + i)));
  prepare(rows);
  if (HasFatalFailure()) return;
  EngineInputs in = inputs();
  r5::WriteOptions options;
  options.settle_fold_rows = 32;
  const CommitWriteResult result = commit(in, options);
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  close_session();
  ASSERT_TRUE(reopen_session()) << "the digest of the file is not the one the anchor records";
  EXPECT_EQ(workspace_int("SELECT count(*) FROM transaction_view_state"), 300);
}

}  // namespace
}  // namespace tovren::import_commit::test
