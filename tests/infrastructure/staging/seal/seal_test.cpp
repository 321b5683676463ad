// The snapshot encoding over a scratch database, the stage summary, the
// acknowledgements and the seal, with the analysis outputs written directly.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "domain/staging/snapshot_encoder.h"
#include "infrastructure/staging/contact_card_writer.h"
#include "parser/vcf/byte_source.h"
#include "parser/vcf/rule_set_phones.h"
#include "infrastructure/staging/seal_snapshot.h"
#include "infrastructure/staging/stage_summary.h"
#include "infrastructure/staging/staged_acks.h"
#include "staging_helpers.h"

namespace tovren::staging::test {
namespace {

using domain::FindingCode;
using domain::staging::SnapshotProgress;
using domain::staging::StagingError;

// Checks that a staged import seals once and that its digest can be recomputed from the stored
// rows. Tests stage rows through the row sink, write the analysis results with SQL, insert the
// header and then encode, summarize or seal. The header must exist before core() or seal() can
// succeed, and the summary fills in its counters. Many tests change one stored value and encode
// again to see whether the digest moves or the encoder refuses. The pipeline tests leave the
// header insert, the clock reading and the seal to one call.
class SealTest : public ScratchFixture {
 protected:
  // Stages `n` clean rows (and one empty row) classified as New.
  void stage_new_rows(std::uint32_t n) {
    std::vector<domain::interpretation::StatementRow> rows;
    // Data rows take numbers 2 to n + 1 and the empty row n + 2, so n = 5 gives rows 2 to 6 and an
    // empty row 7. Tests rely on this when they address source_row = 2.
    for (std::uint32_t i = 1; i <= n; ++i) rows.push_back(clean_row(i + 1, id_of(i)));
    domain::interpretation::StatementRow empty;
    empty.row_number = n + 2;
    rows.push_back(empty);
    stage_rows(*db_, rows);
    // This must follow the staging, because it is an UPDATE over the stored transactions. It
    // passes over rows with outcome 5, which keeps the empty row out of the New count.
    classify_all_new(conn());
  }
  // A failed ASSERT here leaves only this helper and the test carries on, so later failures in the
  // same test can be a consequence of this one.
  void insert_header() { ASSERT_TRUE(insert_scratch_header(*db_, workbook_header())); }
  domain::staging::StagingResult<Sha256Digest> core() {
    // Each call starts its own progress, so neither a count nor a cancel callback carries over
    // between two encodings that are compared.
    SnapshotProgress progress;
    return encode_snapshot_core(conn(), progress);
  }
  // store_seal also runs the stage summary, so a test that seals need not call summarize_stage
  // first. The times are fixed, which keeps the final digest independent of the real clock.
  domain::staging::StagingResult<SealRecord> seal() {
    SnapshotProgress progress;
    return store_seal(*db_, seal_times(), progress);
  }
};

TEST_F(SealTest, SealsAndFreezesAndTheDigestsRecompute) {
  stage_new_rows(5);
  insert_header();
  auto record = seal();
  ASSERT_TRUE(record.has_value()) << static_cast<int>(record.error());
  // make_attempt fills the id with seed + i, and the default seed 1 gives the bytes 01 to 10 in
  // hexadecimal.
  EXPECT_EQ(record->attempt_id_text, "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(record->sealed_revision, 3u);
  // Counters and summaries written by the stage summary.
  EXPECT_EQ(count("SELECT txn_new FROM header;"), 5);
  EXPECT_EQ(count("SELECT empty_rows FROM header;"), 1);
  // Records read include the empty row: 5 new + 1 empty = 6.
  EXPECT_EQ(count("SELECT records_read FROM header;"), 6);
  EXPECT_EQ(count("SELECT record_count FROM txn_summaries;"), 5);
  // Each clean row has the amount 20.00, stored as 2000 minor units, so five rows sum to 10000.
  // Sums are stored as text, hence query_text.
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT amount_sum_minor FROM txn_summaries;").value(), "10000");
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT title FROM header;").value(), "Transactions");
  // workbook_header supplies cells for A and B only, so C is a column that the header insert had
  // to fill.
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT raw_header_c FROM header;").value(), "");
  // The commit's recomputation gives the sealed digests.
  EXPECT_EQ(core().value(), record->core_digest);
  auto stored = sqlite::query_rows(conn(), "SELECT core_digest, final_digest, confirmation_token FROM seal;").value();
  const auto& core_blob = std::get<std::vector<std::uint8_t>>(stored[0][0]);
  EXPECT_TRUE(std::equal(core_blob.begin(), core_blob.end(), record->core_digest.begin()));
  // The final digest is derived from the core digest plus the token, the attempt id and the times.
  // Those values therefore stay out of the core digest, which two attempts with equal content can
  // share.
  EXPECT_EQ(domain::staging::final_snapshot_digest(record->core_digest, record->confirmation_token,
                                                   record->attempt_id_text, record->times.started_at,
                                                   record->times.previewed_at),
            record->final_digest);
  // Any change to sealed data is refused; acknowledgements are not.
  EXPECT_NE(failure_of("UPDATE transactions SET raw_c = 'x' WHERE source_row = 2;").find("FROZEN_AFTER_SEAL"),
            std::string::npos);
  // There is a finding to delete because the empty row raised one while it was staged.
  EXPECT_NE(failure_of("DELETE FROM findings;").find("FROZEN_AFTER_SEAL"), std::string::npos);
  EXPECT_NE(failure_of("UPDATE header SET txn_new = 0;").find("FROZEN_AFTER_SEAL"), std::string::npos);
  // The assignment changes no value, yet it is refused: the seal row rejects the update itself,
  // under a message of its own.
  EXPECT_NE(failure_of("UPDATE seal SET sealed_at = sealed_at;").find("SEAL_IMMUTABLE"), std::string::npos);
  // A second seal finds the seal row.
  EXPECT_EQ(seal().error(), StagingError::AlreadySealed);
}

TEST_F(SealTest, CoreDigestIgnoresInsertionOrderAndUnencodedColumns) {
  stage_new_rows(3);
  insert_header();
  // These two follow the empty row's finding that stage_rows has already written. The second
  // attempt below inserts all three in exactly the opposite order.
  exec("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('ZERO_AMOUNT', 0, 1, 2, 1);");
  exec("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('ZERO_AMOUNT', 0, 1, 3, 1);");
  const auto first = core().value();

  // The same content inserted in the reverse order into another attempt.
  auto other = create_scratch_db(make_attempt(root_, 40), root_);
  ASSERT_TRUE(other.has_value());
  std::vector<domain::interpretation::StatementRow> rows;
  domain::interpretation::StatementRow empty;
  // With n = 3 the first attempt holds data rows 2, 3 and 4 and the empty row 5, so the same
  // numbers are used here, highest first.
  empty.row_number = 5;
  rows.push_back(empty);
  // The unsigned counter ends the loop on reaching 0, which fails i >= 1, so it never wraps.
  for (std::uint32_t i = 3; i >= 1; --i) rows.push_back(clean_row(i + 1, id_of(i)));
  {
    // The sink is driven directly because stage_rows would write the findings itself, and this
    // test has to choose their order.
    SinkState state(*other);
    SinkContext context;
    context.state = &state;
    context.rules = &domain::built_in_rule_set();
    SheetRowStats stats;
    for (const auto& row : rows) ASSERT_TRUE(stage_statement_row(context, row, stats));
    ASSERT_TRUE(commit_row_sink(state));
  }
  sqlite::Connection& c2 = *other->connection();
  ASSERT_TRUE(c2.exec("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES "
                      "('ZERO_AMOUNT', 0, 1, 3, 1), ('ZERO_AMOUNT', 0, 1, 2, 1);"));
  // Stands in for the finding that stage_rows wrote in the first attempt. Without it the two
  // attempts would differ in content and not just in order.
  ASSERT_TRUE(c2.exec("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES "
                      "('EMPTY_ROW_SKIPPED', 1, 1, 5, 1);"));
  classify_all_new(c2);
  ASSERT_TRUE(insert_scratch_header(*other, workbook_header()));
  SnapshotProgress progress;
  // The attempts have different ids, seed 40 against seed 1, so equal digests also show that the
  // id is not part of the core encoding.
  EXPECT_EQ(encode_snapshot_core(c2, progress).value(), first);

  // Columns that are not encoded do not change the digest.
  exec("UPDATE transactions SET timestamp_sort_key = timestamp_sort_key + 1 WHERE source_row = 2;");
  exec("UPDATE contact_cards SET search_name = 'x';");
  // A selection row whose second value is 0 and which has no candidates must digest like a stage
  // with no selection row.
  exec("INSERT INTO restoration_selection VALUES (1, 0, NULL, 0, zeroblob(32));");
  // 64 hexadecimal digits make a 32-byte blob, the same size as the zeroblob it replaces.
  exec("UPDATE restoration_selection SET candidate_digest = X'" + std::string(64, 'F') + "';");
  exec("INSERT INTO matching_prospective_contacts VALUES (1, 9);");
  EXPECT_EQ(core().value(), first);
  // An encoded value does.
  exec("UPDATE transactions SET raw_q = 'changed' WHERE source_row = 2;");
  EXPECT_NE(core().value(), first);
}

TEST_F(SealTest, EncodingFailures) {
  // Nothing has been inserted yet. The header is the row that is missed, since a header over an
  // otherwise empty stage can be encoded.
  EXPECT_EQ(core().error(), StagingError::MissingRow);
  stage_new_rows(2);
  insert_header();
  // Each case breaks one stored value and then puts it back. The undo must restore exactly what
  // clean_row and classify_all_new wrote, or the digest check after it fails.
  struct Case {
    const char* change;
    const char* undo;
    StagingError expected;
  };
  // Examples of what is refused: a missing row hash, 31 April as a date, a fraction in a
  // minor-unit amount, and NOTHING_NEW stored with severity 1 when the summary writes it with 0.
  // The last case announces three candidates without any candidate rows, so it reports a count
  // mismatch instead of an invalid value.
  const Case cases[] = {
      {"UPDATE transactions SET rowgen_hash = NULL WHERE source_row = 2;",
       "UPDATE transactions SET rowgen_hash = zeroblob(32) WHERE source_row = 2;", StagingError::InvalidStoredValue},
      {"UPDATE transactions SET interpreted_timestamp = '31/04/2024 10:00' WHERE source_row = 2;",
       "UPDATE transactions SET interpreted_timestamp = '05/03/2024 09:07' WHERE source_row = 2;",
       StagingError::InvalidStoredValue},
      {"UPDATE transactions SET amount_minor = '1.5' WHERE source_row = 2;",
       "UPDATE transactions SET amount_minor = '2000' WHERE source_row = 2;", StagingError::InvalidStoredValue},
      {"UPDATE transactions SET match_input_key = '0012345678' WHERE source_row = 2;",
       "UPDATE transactions SET match_input_key = raw_o WHERE source_row = 2;", StagingError::InvalidStoredValue},
      {"INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('NOTHING_NEW', 1, 0, 1);",
       "DELETE FROM findings WHERE code = 'NOTHING_NEW';", StagingError::InvalidStoredValue},
      {"INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('UNSUPPORTED_FILE', 0, 0, 1);",
       "DELETE FROM findings WHERE code = 'UNSUPPORTED_FILE';", StagingError::InvalidStoredValue},
      {"INSERT INTO phone_summaries VALUES (1, 1, 6, 1);", "DELETE FROM phone_summaries;",
       StagingError::InvalidStoredValue},
      {"INSERT INTO matching_shared_in_file_keys VALUES ('0521234567', 1);", "DELETE FROM matching_shared_in_file_keys;",
       StagingError::InvalidStoredValue},
      {"INSERT INTO restoration_selection VALUES (1, 2, 3, 3, zeroblob(32));",
       "DELETE FROM restoration_selection;", StagingError::RowCountMismatch},
  };
  const auto baseline = core();
  ASSERT_TRUE(baseline.has_value()) << static_cast<int>(baseline.error());
  for (const auto& c : cases) {
    exec(c.change);
    const auto result = core();
    // This has to be an ASSERT: reading error() from a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(result.has_value()) << c.change;
    EXPECT_EQ(result.error(), c.expected) << c.change;
    exec(c.undo);
    // Getting the baseline back shows that the case left nothing behind, so each later case fails
    // for its own change alone.
    EXPECT_EQ(core().value(), *baseline) << c.undo;
  }
  // Cancellation at the first multiple of 64 of the progress counter.
  SnapshotProgress progress;
  // Starting at 62 puts the boundary at 64 within reach of a stage with only a few rows.
  progress.done = 62;
  int polls = 0;
  // The first poll answers no and the second yes, so the encoder passes one poll and has to stop
  // at the next, with the counter at 64.
  progress.cancelled = [&] { return ++polls > 1; };
  EXPECT_EQ(encode_snapshot_core(conn(), progress).error(), StagingError::Cancelled);
  EXPECT_EQ(progress.done, 64u);
}

TEST_F(SealTest, MatchingEvidenceSection) {
  stage_new_rows(1);
  insert_header();
  const auto before = core().value();
  // One key gets holders and entries below, while the other stays bare until it receives a
  // decision.
  exec("INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) VALUES ('0521234567', 'v2', "
       "zeroblob(32)), ('0531234567', 'v2', zeroblob(32));");
  exec("INSERT INTO matching_per_key_holders VALUES ('0521234567', 0, 4, 'Name'), ('0521234567', 1, 2, 'Card');");
  exec("INSERT INTO matching_per_key_entries (key, holder_kind, holder_id, entry_kind, entry_id, property_ordinal, "
       "state, reason, raw_value, normalized_key) VALUES ('0521234567', 0, 4, 0, 8, 0, 0, 0, '052', '0521234567'), "
       "('0521234567', 1, 2, 1, 2, 3, 0, 0, '052', '0521234567');");
  exec("INSERT INTO matching_mat20_accounts VALUES (1, 0, 0, 0, 0, 0);");
  exec("INSERT INTO matching_shared_in_file_keys VALUES ('0521234567', 1), ('0521234567', 2);");
  exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0521234567', zeroblob(32), 5);");
  // The group is named by its key, content hash and first card. Both members, 5 and 7, repeat 5 as
  // the first card, which is the lowest of the two.
  exec("INSERT INTO matching_shared_ic_cards VALUES ('0521234567', zeroblob(32), 5, 5), ('0521234567', zeroblob(32), "
       "5, 7);");
  const auto with_evidence = core();
  ASSERT_TRUE(with_evidence.has_value()) << static_cast<int>(with_evidence.error());
  EXPECT_NE(*with_evidence, before);
  // A decision for a staged card, and an identical-content group whose first card is not the lowest.
  exec("UPDATE matching_per_key SET decision_id = 1, event_id = 1, state = 0, selected_contact_ref_kind = 1, "
       "selected_contact_id = 4, activated_at = '2024-01-01T00:00:00.000+02:00' WHERE key = '0531234567';");
  EXPECT_EQ(core().error(), StagingError::InvalidStoredValue);
  // Changing just the kind from 1 to 0 makes the encoding succeed, which proves that the other
  // decision values were acceptable.
  exec("UPDATE matching_per_key SET selected_contact_ref_kind = 0 WHERE key = '0531234567';");
  EXPECT_TRUE(core().has_value());
  // The same two cards again, now in a group that names 7 as its first card although 5 is lower.
  exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0521234567', zeroblob(32), 7);");
  exec("INSERT INTO matching_shared_ic_cards VALUES ('0521234567', zeroblob(32), 7, 5), ('0521234567', zeroblob(32), "
       "7, 7);");
  EXPECT_EQ(core().error(), StagingError::InvalidStoredValue);
}

// The matching evidence of keys with holders, entries and additional
// holders gives the same bytes as it always did: the snapshot's digest is
// stored with the seal and recomputed at the commit.
TEST_F(SealTest, MatchingEvidenceDigestIsStable) {
  stage_new_rows(1);
  insert_header();
  // The three keys cover different shapes: the first has holders, entries and additional holders,
  // the second only an additional holder, the third one holder with one entry.
  exec("INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) VALUES ('0521234567', 'v2', "
       "zeroblob(32)), ('0531234567', 'v2', zeroblob(32)), ('0541234567', 'v2', zeroblob(32));");
  exec("INSERT INTO matching_per_key_holders VALUES ('0521234567', 0, 4, 'Name'), ('0521234567', 1, 2, 'Card'), "
       "('0541234567', 0, 9, 'Other');");
  exec("INSERT INTO matching_per_key_entries (key, holder_kind, holder_id, entry_kind, entry_id, property_ordinal, "
       "state, reason, raw_value, normalized_key) VALUES ('0521234567', 0, 4, 0, 8, 0, 0, 0, '052', '0521234567'), "
       "('0521234567', 0, 4, 2, 9, 0, 0, 0, '+97252', '0521234567'), "
       "('0521234567', 1, 2, 1, 2, 3, 0, 0, '052', '0521234567'), "
       "('0541234567', 0, 9, 0, 11, 0, 0, 0, '054', '0541234567');");
  exec("INSERT INTO matching_per_key_additional_holders VALUES ('0521234567', 0, 6), ('0521234567', 0, 7), "
       "('0531234567', 1, 3);");
  const auto digest = core();
  ASSERT_TRUE(digest.has_value()) << static_cast<int>(digest.error());
  // This fixed value guards the byte encoding. If it changes, digests stored with existing seals
  // no longer match on recomputation. Editing an encoded value in clean_row, such as column Q,
  // changes it as well, so tell the two causes apart before replacing it.
  EXPECT_EQ(hex_lower(*digest), "3411d44b765ebcd65407306fffafad626a17d48e2c60e36749b91071a2f019a5");
}

TEST_F(SealTest, StageSummaryEdges) {
  std::vector<domain::interpretation::StatementRow> rows;
  auto late = clean_row(2, id_of(1));
  auto early = clean_row(3, id_of(2));
  // The dates are chosen so that text order is wrong: "05/03/2024" sorts before "28/02/2024" as a
  // string but is the later day. Only a comparison by time gives the expected earliest and latest
  // values.
  early.cells[col::B] = "28/02/2024 23:59";
  early.cells[col::AC] = "";
  rows = {late, early};
  stage_rows(*db_, rows);
  classify_all_new(conn());
  // One of the two rows loses its total, so the present count has to be 1 while both rows stay in
  // the summary.
  exec("UPDATE transactions SET total_minor = NULL WHERE source_row = 3;");
  insert_header();
  SnapshotProgress progress;
  ASSERT_TRUE(summarize_stage(conn(), progress).has_value());
  auto summary = sqlite::query_rows(conn(), "SELECT earliest_at, latest_at, total_present_count, fee_present_count, "
                                            "fee_sum_minor FROM txn_summaries;")
                     .value();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(std::get<std::string>(summary[0][0]), "28/02/2024 23:59");
  EXPECT_EQ(std::get<std::string>(summary[0][1]), "05/03/2024 09:07");
  EXPECT_EQ(std::get<std::int64_t>(summary[0][2]), 1);
  EXPECT_EQ(std::get<std::int64_t>(summary[0][3]), 0);
  EXPECT_EQ(std::get<std::string>(summary[0][4]), "0");
  // A second run recomputes and compares; a changed row fails it.
  ASSERT_TRUE(summarize_stage(conn(), progress).has_value());
  // The stored sum is 2000 + 2000 = 4000, but the rows now give 1 + 2000 = 2001. The rerun reports
  // the difference and does not overwrite the summary.
  exec("UPDATE transactions SET amount_minor = '1' WHERE source_row = 2;");
  EXPECT_EQ(summarize_stage(conn(), progress).error(), StagingError::InvalidStoredValue);
  exec("UPDATE transactions SET amount_minor = '2000' WHERE source_row = 2;");
  // A conflict state that disagrees with the status.
  exec("UPDATE transactions SET match_status = 2 WHERE source_row = 2;");
  EXPECT_EQ(summarize_stage(conn(), progress).error(), StagingError::InvalidStoredValue);
}

TEST_F(SealTest, NothingNewAndEligibility) {
  // Both rows keep their cells unset and count as empty, so there is nothing to classify and no
  // transaction summary is written.
  std::vector<domain::interpretation::StatementRow> rows(2);
  rows[0].row_number = 2;
  rows[1].row_number = 3;
  stage_rows(*db_, rows);
  insert_header();
  SnapshotProgress progress;
  ASSERT_TRUE(summarize_stage(conn(), progress).has_value());
  EXPECT_EQ(count("SELECT empty_rows FROM header;"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code = 'NOTHING_NEW' AND severity = 0;"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM txn_summaries;"), 0);
  // The skipped empty rows have findings too, but with severity 1. Only the severity 0 finding
  // added by the summary needs an acknowledgement.
  EXPECT_EQ(rebuild_required_acks(conn()).value(), (std::vector<std::string>{"NOTHING_NEW"}));
}

TEST_F(SealTest, RequiredAcksOrderAndStagedAcks) {
  stage_new_rows(1);
  // The codes go in out of alphabetical order and with one repeat, so the expected list shows both
  // the sorting and the removal of duplicates.
  for (const char* code : {"ZERO_AMOUNT", "POSSIBLE_DUPLICATE", "POSSIBLE_DUPLICATE", "PHONE_UNSUPPORTED",
                           "PHONE_AMBIGUOUS", "PHONE_INVALID"})
    exec(std::string("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('") + code +
         "', 0, 1, 2, 1);");
  // Severity 1 keeps this code off the required list, and acknowledging it later is refused.
  exec("INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('MATCHING_CONFLICT', 1, 1, 2, 1);");
  const auto acks = rebuild_required_acks(conn());
  ASSERT_TRUE(acks.has_value()) << static_cast<int>(acks.error());
  EXPECT_EQ(*acks, (std::vector<std::string>{"PHONE_AMBIGUOUS", "PHONE_INVALID", "PHONE_UNSUPPORTED",
                                             "POSSIBLE_DUPLICATE", "ZERO_AMOUNT"}));
  const std::string at = "2024-03-05T10:00:00.123+02:00";
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::ZeroAmount, at).error(), StagingError::NotSealed);
  insert_header();
  ASSERT_TRUE(seal().has_value());
  // The full timestamp has 29 characters. Cutting it to 28 drops the last digit of the zone
  // offset.
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::ZeroAmount, at.substr(0, 28)).error(), StagingError::BadTimestamp);
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::MatchingConflict, at).error(), StagingError::AckRefused);
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::HiddenContent, at).error(), StagingError::AckRefused);
  EXPECT_TRUE(insert_staged_ack(*db_, FindingCode::ZeroAmount, at).has_value());
  // A code can be acknowledged once; the repeat is refused and does not replace the first time.
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::ZeroAmount, at).error(), StagingError::AckRefused);
  // Required codes stay listed after they are acknowledged, so there are still five.
  EXPECT_EQ(read_required_acks(conn()).value().size(), 5u);
  db_->set_aborted();
  // PHONE_INVALID is required and not yet acknowledged, so the aborted state is the only reason
  // for this refusal.
  EXPECT_EQ(insert_staged_ack(*db_, FindingCode::PhoneInvalid, at).error(), StagingError::Unavailable);
}

TEST_F(SealTest, RestorationSectionBytes) {
  exec("INSERT INTO contact_cards VALUES (1, 1, 0, NULL, 'No name', 'no name', zeroblob(32));");
  exec("INSERT INTO restoration_candidates VALUES (10, 1, zeroblob(32)), (12, 2, zeroblob(32));");
  // The fourth value is the candidate count and has to equal the two candidate rows inserted
  // above.
  exec("INSERT INTO restoration_selection VALUES (1, 1, 3, 2, zeroblob(32));");
  auto in = workbook_header();
  in.contact_file = true;
  in.workbook.reset();
  ASSERT_TRUE(insert_scratch_header(*db_, in));
  std::vector<std::uint8_t> t;
  SnapshotProgress progress;
  ASSERT_TRUE(encode_snapshot_core(conn(), progress, &t).has_value());
  // The core label opens the digest; the restoration section closes it.
  const std::string label = "tovren.snapshot.core.v2";
  // The opening is a 4-byte length and the 23 characters of the label, 27 bytes together; 23 is
  // the 0x17 checked below.
  ASSERT_GT(t.size(), 27u);
  EXPECT_EQ(std::vector<std::uint8_t>(t.begin(), t.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 0x17}));
  EXPECT_EQ(std::string(t.begin() + 4, t.begin() + 27), label);
  // Unlike the opening label, a section name has an 8-byte big-endian length, here 11 for
  // "restoration".
  std::vector<std::uint8_t> tail = {0, 0, 0, 0, 0, 0, 0, 11};
  for (char ch : std::string("restoration")) tail.push_back(static_cast<std::uint8_t>(ch));
  // The selection contributes two single bytes and then 3 and 2 as 8-byte big-endian integers.
  tail.insert(tail.end(), {1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2});
  // Each candidate adds 56 bytes: two 8-byte integers, an 8-byte length of 32 and the 32-byte
  // blob. The whole tail is 19 + 18 + 2 * 56 = 149 bytes.
  for (const auto& [contact, head] : {std::pair<std::uint8_t, std::uint8_t>{10, 1}, {12, 2}}) {
    tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0, contact});
    tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0, head});
    tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0, 32});
    tail.insert(tail.end(), 32, 0);
  }
  ASSERT_GT(t.size(), tail.size());
  EXPECT_EQ(std::vector<std::uint8_t>(t.end() - static_cast<std::ptrdiff_t>(tail.size()), t.end()), tail);
  // The selection's candidate digest and the derived phones are not encoded.
  const auto before = encode_snapshot_core(conn(), progress).value();
  exec("UPDATE restoration_selection SET candidate_digest = X'" + std::string(64, 'A') + "';");
  exec("INSERT INTO restoration_phones VALUES (10, 'App', 1, 1, '052', 'Valid', 'Eligible', '0521234567', 1);");
  EXPECT_EQ(encode_snapshot_core(conn(), progress).value(), before);
  // A count that the rows do not meet.
  exec("UPDATE restoration_selection SET candidate_count = 3;");
  EXPECT_EQ(encode_snapshot_core(conn(), progress).error(), StagingError::RowCountMismatch);
}

TEST_F(SealTest, SummaryRefusesInconsistentStoredValues) {
  exec("INSERT INTO contact_cards VALUES (1, 1, 2, NULL, 'No name', 'no name', zeroblob(32));");
  auto in = workbook_header();
  in.contact_file = true;
  in.workbook.reset();
  ASSERT_TRUE(insert_scratch_header(*db_, in));
  EXPECT_EQ(count("SELECT commit_eligible FROM header;"), 0);
  // The only card has classification 2, so a header that claims the stage can be committed
  // contradicts it.
  exec("UPDATE header SET commit_eligible = 1;");
  SnapshotProgress progress;
  EXPECT_EQ(summarize_stage(conn(), progress).error(), StagingError::InvalidStoredValue);
  exec("UPDATE header SET commit_eligible = 0;");
  exec("UPDATE contact_cards SET classification = 0;");
  // A card with classification 0 counts as new, which a NOTHING_NEW finding denies.
  exec("INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('NOTHING_NEW', 0, 0, 1);");
  exec("UPDATE header SET commit_eligible = 1;");
  EXPECT_EQ(summarize_stage(conn(), progress).error(), StagingError::InvalidStoredValue);
}

TEST_F(SealTest, MisspelledFindingFailsTheSeal) {
  stage_new_rows(1);
  // The table accepts any text as a code, so the unknown name is caught only when the seal reads
  // the findings. The failed seal must leave no seal row.
  exec("INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('ZERO_AMOUNTS', 0, 0, 1);");
  insert_header();
  EXPECT_EQ(seal().error(), StagingError::InvalidStoredValue);
  EXPECT_EQ(count("SELECT count(*) FROM seal;"), 0);
}

// Adds complete inputs for seal_scratch_db, which inserts the header itself. Tests here must not
// call insert_header first, because a second header insert fails.
class SealPipelineTest : public SealTest {
 protected:
  // Describes a workbook ready to be sealed, using the same file and rule values as
  // workbook_header. Each test then changes just the fields it is about.
  SealPipelineInputs inputs() {
    SealPipelineInputs in;
    in.attempt_state = kAttemptStateSealing;
    in.staged = in.verified = in.analysed = true;
    in.source_kind = SealSourceKind::StatementWorkbook;
    in.source_file_held = true;
    const auto header = workbook_header();
    in.file_name = header.file_name;
    in.byte_size = header.byte_size;
    in.sha256 = header.sha256;
    in.source_identity = std::optional<SeenSource>();
    in.rules = header.rules;
    in.sealed_revision = 3;
    in.workbook = header.workbook;
    in.started_at = "2024-03-05T09:07:00.000+02:00";
    // The reading is milliseconds since the Unix epoch plus a zone offset in minutes. It is
    // 09:00:00.123 UTC, and 120 minutes make it 11:00:00.123+02:00.
    in.clock = [] { return platform::ClockReading{1709629200123, 120}; };
    return in;
  }
};

TEST_F(SealPipelineTest, SealsAContinuedDuplicateAndAcknowledgesIt) {
  stage_new_rows(2);
  auto in = inputs();
  in.duplicate_continued = true;
  // The second number, 2, reappears as prior_import_count in the header.
  in.source_identity = std::optional<SeenSource>(SeenSource{4, 2});
  exec("INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('DUPLICATE_SOURCE_FILE', 0, 0, 1);");
  std::vector<std::uint64_t> reports;
  in.report = [&](std::uint8_t stage, std::uint64_t done, std::uint8_t unit, std::uint64_t total) {
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(unit, 1);
    EXPECT_EQ(total, 6u);
    reports.push_back(done);
  };
  auto record = seal_scratch_db(&*db_, in);
  ASSERT_TRUE(record.has_value()) << record.error().stage;
  EXPECT_EQ(record->times.sealed_at, "2024-03-05T11:00:00.123+02:00");
  EXPECT_EQ(record->times.previewed_at, record->times.sealed_at);
  // Exactly one progress report is expected, with done equal to the total.
  EXPECT_EQ(reports, std::vector<std::uint64_t>{6});
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code = 'DUPLICATE_SOURCE_FILE';"), 1);
  // Continuing with a duplicate counts as accepting it: the seal writes this acknowledgement
  // itself, with its own sealing time.
  EXPECT_EQ(sqlite::query_text(conn(), "SELECT acknowledged_at FROM staged_ack WHERE code = 'DUPLICATE_SOURCE_FILE';")
                .value(),
            record->times.sealed_at);
  EXPECT_EQ(count("SELECT prior_import_count FROM header;"), 2);
}

TEST_F(SealPipelineTest, FailuresAndTheirStages) {
  stage_new_rows(1);
  auto in = inputs();
  // The cases share one database and their order matters. This one and the missing rules stop
  // before the header is inserted, so the cancelled run after them can still get as far as the
  // store stage.
  in.attempt_state = kAttemptStateSealed;
  auto failure = seal_scratch_db(&*db_, in).error();
  EXPECT_EQ(failure.outcome, SealOutcome::InvalidState);
  EXPECT_EQ(failure.state, kAttemptStateSealed);
  EXPECT_TRUE(failure.stage.empty());
  in = inputs();
  in.rules.reset();
  EXPECT_EQ(seal_scratch_db(&*db_, in).error().outcome, SealOutcome::InternalError);
  EXPECT_EQ(count("SELECT count(*) FROM header;"), 0);
  // Cancelled during the store stage: no seal row.
  in = inputs();
  in.cancelled = [] { return true; };
  failure = seal_scratch_db(&*db_, in).error();
  EXPECT_EQ(failure.outcome, SealOutcome::ImportCancelled);
  EXPECT_EQ(failure.stage, "seal_store");
  // Cancelling leaves the header in place but no seal row, and that leftover header is what makes
  // the next run fail.
  EXPECT_EQ(count("SELECT count(*) FROM seal;"), 0);
  // The header exists now: a second attempt fails at its insert.
  in = inputs();
  failure = seal_scratch_db(&*db_, in).error();
  EXPECT_EQ(failure.stage, "insert_scratch_header");
}

TEST_F(SealPipelineTest, ClockFailureAndBlockedRows) {
  std::vector<domain::interpretation::StatementRow> rows = {clean_row(2)};
  rows[0].cells[col::D] = "";
  stage_rows(*db_, rows);
  auto in = inputs();
  in.clock = [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(
                      std::unexpected(platform::ClockUnavailable{})); };
  EXPECT_EQ(seal_scratch_db(&*db_, in).error().stage, "seal_clock");
  // The header can be read here, so the clock is asked for only after the header insert.
  EXPECT_EQ(count("SELECT commit_eligible FROM header;"), 0);
}

TEST_F(SealPipelineTest, HeaderCellsAreCutOrFilledToThirtySeven) {
  auto in = inputs();
  in.workbook->header_cells.assign(40, "h");
  in.workbook->title = "Statement";
  ASSERT_TRUE(seal_scratch_db(&*db_, in).has_value());  // an empty source seals too
  // AK is the 37th column, 26 for A to Z plus 11 for AA to AK, so it holds the last of the 40
  // cells that is kept.
  EXPECT_EQ(count("SELECT count(*) FROM header WHERE raw_header_ak = 'h' AND title = 'Statement';"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM seal;"), 1);
}

TEST_F(SealPipelineTest, ContactFileFromTheCardWriterSeals) {
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nTEL;CELL:0521234567\r\nTEL:12\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:a;b;c;d;e\r\nEND:VCARD\r\n";
  {
    // The block ends the writer before the seal starts to use the same connection.
    ContactCardWriter writer(conn());
    vcf::MemoryByteSource source(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    vcf::RuleSetPhoneEvaluator phones;
    ASSERT_TRUE(vcf::read_vcf_cards(source, writer, phones, {}).has_value());
  }
  auto in = inputs();
  in.source_kind = SealSourceKind::ContactFile;
  auto record = seal_scratch_db(&*db_, in);
  ASSERT_TRUE(record.has_value()) << record.error().stage << " "
                                  << static_cast<int>(record.error().staging_error.value_or(StagingError::Unavailable));
  EXPECT_EQ(count("SELECT card_new + card_empty + card_invalid FROM header;"), 2);
  // Both TEL lines of the first card are counted, so the short number is summarized and not
  // dropped.
  EXPECT_EQ(count("SELECT sum(entry_count) FROM phone_summaries WHERE owner_kind = 0;"), 2);
  SnapshotProgress progress;
  EXPECT_EQ(encode_snapshot_core(conn(), progress).value(), record->core_digest);
}

TEST_F(SealPipelineTest, ContactFileHeader) {
  auto in = inputs();
  // The inputs still contain workbook metadata. The source kind decides, so the title and header
  // cells must be stored as NULL.
  in.source_kind = SealSourceKind::ContactFile;
  in.contact_counts = {3, 2, 1};
  exec("INSERT INTO contact_cards VALUES (1, 1, 0, NULL, 'No name', 'no name', zeroblob(32));");
  auto record = seal_scratch_db(&*db_, in);
  ASSERT_TRUE(record.has_value()) << record.error().stage;
  EXPECT_EQ(count("SELECT count(*) FROM header WHERE title IS NULL AND raw_header_a IS NULL AND folded_lines = 3 "
                  "AND hidden_columns = 0 AND card_new = 1;"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM required_acks;"), 0);
}

}  // namespace
}  // namespace tovren::staging::test
