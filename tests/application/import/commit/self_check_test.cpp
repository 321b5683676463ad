// The self-check inside the commit's write transaction: clean statement
// commits of every kind pass it; for every step, a change made inside the
// write body to exactly what that step compares (a row the commit wrote, or
// the sealed scratch data it is compared with) makes the commit roll back
// with that step's answer and its cause, and leaves the workspace as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "application/import/commit/self_check_steps.h"
#include "application/import/commit/self_check_test_hook.h"
#include "commit_fixture.h"

namespace tovren::import_commit::test {
namespace {

// Installs a hook for one commit and removes it on every path.
class HookGuard {
 public:
  // The hook is kept outside this object, and the tests' lambdas capture locals by reference.
  // Declare the guard after those locals, so that it is destroyed first and no hook outlives what
  // it refers to.
  explicit HookGuard(SelfCheckHook hook) { set_self_check_hook(std::move(hook)); }
  // Sets an empty hook instead of putting back an earlier one, so guards must not be nested: the
  // inner one would leave the outer without its hook.
  ~HookGuard() { set_self_check_hook({}); }
  // A copy's destructor would clear the hook while the first guard still counts on it.
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;
};

// A failed ASSERT returns from this function only. The test is marked as failed, but the hook that
// called it runs on with its next statement.
void run(sqlite::Connection& connection, const std::string& sql) {
  auto done = connection.exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << (done ? std::string() : done.error().message);
}

// Changes a sealed scratch table: its freeze triggers go first.
void change_scratch(const SelfCheckContext& c, const std::string& table, const std::string& sql) {
  // Each table has one trigger per event, such as freeze_transactions_update. IF EXISTS lets one
  // hook change the same table more than once, when the triggers are already gone.
  for (const char* event : {"insert", "update", "delete"}) {
    run(c.scratch, "DROP TRIGGER IF EXISTS freeze_" + table + "_" + event + ";");
  }
  run(c.scratch, sql);
}

std::string id_of(const SelfCheckContext& c) { return std::to_string(c.import_id); }

// The business transaction the commit wrote for number `number`.
std::string transaction_of(const SelfCheckContext& c, const std::string& number) {
  // Runs on the context's own workspace connection, inside the open write transaction, where the
  // rows of the unfinished commit can be seen. If the number is not found, the test fails and "0"
  // is returned, which keeps the caller's SQL well formed.
  auto id = sqlite::query_int64(c.workspace,
                                "SELECT transaction_id FROM business_transaction WHERE transaction_number='" + number + "'");
  EXPECT_TRUE(id.has_value() && id->has_value()) << number;
  return id && *id ? std::to_string(**id) : "0";
}

// The quotes belong to the value: it is pasted into SQL text as a complete literal.
constexpr const char* kAt = "'2024-03-05T11:01:40.456+02:00'";

class SelfCheckTest : public CommitFixture {
 protected:
  // A workspace with two contacts and one committed transaction T0, and a
  // staged file with every kind of row: New rows matched, unmatched and of a
  // type without a matching field, an in-file duplicate, a duplicate of T0
  // and an empty row.
  void prepare_mixed_file() {
    // The contacts are committed before the file is staged, so that 0522222222 already has Bob as
    // its holder when T1 is matched. Carol's number is on no staged row, which makes her a wrong
    // contact for any match of this file.
    const auto contacts = commit_contacts({{"Bob", {"0522222222"}}, {"Carol", {"0533333333"}}},
                                          tovren::testing::source_file(3));
    carol_ = contacts.at(1).contact_id;
    // T0 has to be in the workspace before the staging below, or its row there would be New
    // instead of a duplicate.
    commit_statement({plain_statement_raw("T0")}, tovren::testing::source_file(4));
    StatementRaw t1 = paid("T1", "0522222222");
    // Raw cells are indexed from 0, so A is 0 and Z is 25. This gives T1 a second phone text
    // beside the number it is matched by.
    t1[25] = "0531111111";  // column Z
    // In order: T1 matched to Bob, T2 with a number nobody holds, T3 as New, T3 again as the
    // in-file duplicate, T0 as the duplicate and an empty row. The corruptions below find these
    // rows by raw_a or by outcome and count on T1 coming first and the empty row last.
    prepare({t1, paid("T2", "0541234567"), plain_statement_raw("T3"), plain_statement_raw("T3"),
             plain_statement_raw("T0"), StatementRaw{}});
  }

  // Zero until prepare_mixed_file() has run; the corruption tests pass it to their change.
  std::int64_t carol_ = 0;
};

TEST_F(SelfCheckTest, ACleanCommitOfEveryKindOfRowPasses) {
  prepare_mixed_file();
  // A fatal failure inside prepare_mixed_file() returns only from the helper, so the test has to
  // stop itself before it commits a half-prepared file.
  if (HasFatalFailure()) return;
  int calls = 0;
  HookGuard hook([&](const SelfCheckContext&) { ++calls; });
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  EXPECT_EQ(calls, 1);
  // One occurrence is written for each of the six staged rows, the duplicates and the empty row
  // included.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM transaction_occurrence WHERE import_id=" +
                          std::to_string(result.outcome->import_id)),
            6);
}

// The steps run on their own, as the benchmark times them: each answers
// what it answers inside the driver, which walks the staged rows once for
// several of them.
TEST_F(SelfCheckTest, EachStepOnItsOwnAnswersAsInTheDriver) {
  prepare_mixed_file();
  if (HasFatalFailure()) return;
  using Step = std::uint8_t (*)(const SelfCheckContext&);
  // These steps share one signature, so a table can hold them. check_import_references() takes the
  // connection and the import id instead and is called separately, hence the size plus one in the
  // expected vector.
  const Step steps[] = {check_classification_counts, check_account_totals,       check_transaction_ownership,
                        check_duplicate_raw_texts,   check_record_classifications, check_card_occurrences,
                        check_duplicate_cards,       check_restoration_choice,    check_phone_entries,
                        check_transaction_summaries, check_phone_summaries,       check_key_generations,
                        check_match_outcomes,        check_match_provenance,      check_unlinked_rows,
                        check_import_record,         check_warning_acknowledgements, check_activation_chain};
  // Collected as int because gtest prints a std::uint8_t as a character, which would make a failed
  // comparison unreadable.
  std::vector<int> clean;
  std::vector<int> changed;
  bool inside = false;  // the whole check below runs the hook again
  HookGuard hook([&](const SelfCheckContext& c) {
    // commit_self_check() below calls the hook again. Without this return the hook would start
    // another whole check from within each one and never end.
    if (inside) return;
    inside = true;
    // All steps have to run before the change below: they compare the same scratch tables, and the
    // change is not undone.
    for (const Step step : steps) clean.push_back(step(c));
    clean.push_back(check_import_references(c.workspace, c.import_id));
    // A New row staged as a duplicate: the ownership walk alone finds it.
    change_scratch(c, "transactions",
                   "UPDATE transactions SET outcome=1, related_committed_transaction_id=1 WHERE raw_a='T1';");
    // T1 is New in the workspace but now staged as a duplicate. The step alone and the whole check
    // must both answer 1, which shows that sharing the walk does not alter the answer.
    changed.push_back(check_transaction_ownership(c));
    changed.push_back(commit_self_check(c));
    inside = false;
  });
  // The scratch data is still changed when the hook returns, so the check that called it finds the
  // same difference and the commit has to fail.
  ASSERT_EQ(commit().kind, CommitWriteResult::Kind::Failed);
  // Success is compared with the constant and not with zero, since 0 is itself the answer for a
  // count that differs, as the first corruptions below show.
  EXPECT_EQ(clean, std::vector<int>(std::size(steps) + 1, kSelfCheckPassed));
  EXPECT_EQ(changed, (std::vector<int>{1, 1}));
}

// Statement files that must commit through every step: only empty rows, a
// re-import of the same file, sums that no 64-bit integer holds.
TEST_F(SelfCheckTest, CleanStatementFilesOfOtherShapesPass) {
  {
    SCOPED_TRACE("only empty rows");
    prepare({StatementRaw{}, StatementRaw{}});
    if (HasFatalFailure()) return;
    const CommitWriteResult result = commit();
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
        << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  }
  {
    SCOPED_TRACE("amounts whose sum has 22 digits");
    // The block before has committed its attempt, so each further commit starts with an attempt
    // and a seed of its own.
    fresh_attempt(0x51, tovren::testing::source_file(0x51));
    StatementRaw big = plain_statement_raw("B1");
    // In minor units this is 999999999999999999999, which has 21 digits, while the largest signed
    // 64-bit integer has 19. Adding the other row's 0.01, one minor unit, carries through every
    // digit and gives 1000000000000000000000.
    big[4] = big[5] = "9999999999999999999.99";
    big[7] = "0.00";
    big[8] = "9999999999999999999.99";
    StatementRaw cent = plain_statement_raw("B2");
    cent[4] = cent[5] = "0.01";
    cent[7] = "0.00";
    cent[8] = "0.01";
    prepare({big, cent});
    if (HasFatalFailure()) return;
    const CommitWriteResult result = commit();
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
        << static_cast<int>(result.error.value_or(CommitError::Unmapped));
    // The sum is read and compared as text, because no SQLite integer could hold it. A single
    // result row also shows that both transactions fell into one summary group.
    EXPECT_EQ(workspace_rows("SELECT amount_sum_minor FROM import_transaction_summary WHERE import_id=" +
                             std::to_string(result.outcome->import_id)),
              (std::vector<sqlite::Row>{{std::string("1000000000000000000000")}}));
  }
  {
    SCOPED_TRACE("the same file again");
    // One source file serves two attempts, 0x52 and 0x53, so the second is a true re-import and
    // not merely a file with equal rows.
    const tovren::testing::SourceFile same = tovren::testing::source_file(0x52);
    fresh_attempt(0x52, same);
    prepare({plain_statement_raw("R1"), paid("R2", "0541234567")});
    if (HasFatalFailure()) return;
    ASSERT_EQ(commit().kind, CommitWriteResult::Kind::Committed);
    fresh_attempt(0x53, same);
    prepare({plain_statement_raw("R1"), paid("R2", "0541234567")});
    if (HasFatalFailure()) return;
    const CommitWriteResult again = commit();
    ASSERT_EQ(again.kind, CommitWriteResult::Kind::Committed)
        << static_cast<int>(again.error.value_or(CommitError::Unmapped));
    // R1 and R2 are both found in the workspace, so the second import commits although it adds no
    // transaction of its own.
    EXPECT_EQ(again.outcome->duplicate_records, 2);
  }
}

// A key held by several contacts, or under a resolution, must pass with the
// outcome the holders and the resolution give.
TEST_F(SelfCheckTest, SharedAndResolvedKeysPass) {
  const auto contacts = commit_contacts({{"Bob", {"0522222222", "0566666666"}}, {"Eve", {"0522222222"}},
                                         {"Dan", {"0533333333"}}, {"Amy", {"0577777777"}}},
                                        tovren::testing::source_file(3));
  activate_resolution("0522222222", contacts.at(1).contact_id);  // shared, resolved to Eve
  activate_resolution("0533333333", contacts.at(2).contact_id);  // one holder, resolved to it
  activate_resolution("0577777777", contacts.at(3).contact_id);
  // Amy is still the only holder of her key, but the resolution now waits for review. S3 must
  // therefore end as a conflict without a contact, while S2, with one holder and an active
  // resolution, is matched.
  move_resolution("0577777777", "NeedsReview", "NeedsReview");
  prepare({paid("S1", "0522222222"), paid("S2", "0533333333"), paid("S3", "0577777777"), paid("S4", "0566666666")});
  if (HasFatalFailure()) return;
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  // S1 keeps the status Conflict with two holders, yet is attributed to Eve through the
  // resolution. S4 goes to Bob as a plain match: that he shares his other number does not affect
  // this key. A std::monostate stands for NULL.
  EXPECT_EQ(workspace_rows("SELECT t.transaction_number, m.status, m.conflict_state, m.attributed_contact_id, "
                           "m.holder_count FROM match_result m JOIN business_transaction t USING(transaction_id) "
                           "ORDER BY t.transaction_number"),
            (std::vector<sqlite::Row>{
                {std::string("S1"), std::string("Conflict"), std::string("Resolved"), contacts.at(1).contact_id,
                 std::int64_t{2}},
                {std::string("S2"), std::string("Matched"), std::monostate{}, contacts.at(2).contact_id,
                 std::int64_t{1}},
                {std::string("S3"), std::string("Conflict"), std::string("NeedsReview"), std::monostate{},
                 std::int64_t{1}},
                {std::string("S4"), std::string("Matched"), std::monostate{}, contacts.at(0).contact_id,
                 std::int64_t{1}}}));
}

// A statement bringing back the transactions of a voided import whose keys
// changed holders since (V1's number gained a second holder, V2's its
// first), or whose match was decided under other rules and marked stale
// (V3, as a rules re-evaluation leaves a hidden transaction): the commit
// matches them as the workspace stands and the self-check holds them to it,
// the outcome (9) and the provenance (10) alike, as it holds New rows.
TEST_F(SelfCheckTest, TransactionsBroughtBackAreMatchedAnewAndChecked) {
  commit_contacts({{"Bob", {"0522222222"}}}, tovren::testing::source_file(3));
  const std::int64_t voided =
      commit_statement({paid("V1", "0522222222"), paid("V2", "0541234567"), paid("V3", "0551234567")},
                       tovren::testing::source_file(4));
  // The void is written straight into its table. It covers all three transactions, so staging the
  // same rows later brings them back instead of counting them as duplicates of visible ones.
  write("INSERT INTO import_void(import_id,voided_at,transactions_hidden,transactions_kept_shared,notes_hidden,"
        "resolutions_hidden) VALUES(" + std::to_string(voided) + "," + kAt + ",3,0,0,0)");
  // The older version is stored together with its own fingerprint from rule_set, so the match is
  // consistent in itself and differs from a current one by its rules and its stale mark.
  write("UPDATE match_result SET rule_version='v1-reviewed',matching_fingerprint=(SELECT matching_fingerprint FROM "
        "rule_set WHERE rule_version='v1-reviewed'),explicitly_stale=1 WHERE transaction_id=(SELECT transaction_id "
        "FROM business_transaction WHERE transaction_number='V3')");
  // Eve becomes the second holder of V1's key and Fay the first of V2's, so the matches stored
  // with the voided import no longer fit either key.
  const auto later = commit_contacts({{"Eve", {"0522222222"}}, {"Fay", {"0541234567"}}}, tovren::testing::source_file(5));
  const std::int64_t fay = later.at(1).contact_id;
  const std::vector<StatementRaw> rows = {paid("V1", "0522222222"), paid("V2", "0541234567"),
                                          paid("V3", "0551234567")};
  struct Case {
    const char* name;
    std::uint8_t answer;
    std::function<void(const SelfCheckContext&)> change;
  };
  // The first case gives V2 the lowest contact id, which is not Fay's, and so breaks the outcome.
  // The second leaves V1's outcome alone but points it to the generation from before Eve held the
  // key, which only the provenance step objects to.
  const Case corrupted[] = {
      {"a match attributed to a contact that does not hold the key", 9,
       [](const SelfCheckContext& c) {
         run(c.workspace, "UPDATE match_result SET attributed_contact_id=(SELECT min(contact_id) FROM contact) WHERE "
                          "transaction_id=" + transaction_of(c, "V2") + ";");
       }},
      {"a match on an earlier generation of its key", 10,
       [](const SelfCheckContext& c) {
         run(c.workspace, "UPDATE match_result SET key_generation_id=(SELECT min(generation_id) FROM "
                          "phone_key_generation WHERE normalized_key='0522222222') WHERE transaction_id=" +
                              transaction_of(c, "V1") + ";");
       }},
  };
  std::uint8_t seed = 0x60;
  // Every corrupted commit rolls back, so the transactions stay hidden and the same rows can be
  // staged again. Each round takes a new seed, 0x60 and 0x61, and the clean commit after the loop
  // uses 0x62.
  for (const Case& c : corrupted) {
    SCOPED_TRACE(c.name);
    fresh_attempt(seed, tovren::testing::source_file(seed));
    ++seed;
    prepare(rows);
    if (HasFatalFailure()) return;
    // The guard lives for one round only, so the commit after the loop runs without a hook.
    HookGuard hook([&](const SelfCheckContext& context) { c.change(context); });
    const CommitWriteResult result = commit();
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(static_cast<int>(*result.error), static_cast<int>(map_engine_error(static_cast<CommitError>(c.answer))));
  }
  fresh_attempt(seed, tovren::testing::source_file(seed));
  prepare(rows);
  if (HasFatalFailure()) return;
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << static_cast<int>(result.error.value_or(CommitError::Unmapped));
  // V1 had one holder and is now an unresolved conflict between two, V2 had none and now belongs
  // to Fay. V3 still has no holder, but its stale mark is cleared, which shows that it was matched
  // again and not just kept.
  EXPECT_EQ(workspace_rows("SELECT t.transaction_number, m.status, m.conflict_state, m.attributed_contact_id, "
                           "m.holder_count, m.explicitly_stale FROM match_result m JOIN business_transaction t "
                           "USING(transaction_id) ORDER BY t.transaction_number"),
            (std::vector<sqlite::Row>{
                {std::string("V1"), std::string("Conflict"), std::string("Unresolved"), std::monostate{},
                 std::int64_t{2}, std::int64_t{0}},
                {std::string("V2"), std::string("Matched"), std::monostate{}, fay, std::int64_t{1}, std::int64_t{0}},
                {std::string("V3"), std::string("Unmatched"), std::monostate{}, std::monostate{}, std::int64_t{0},
                 std::int64_t{0}}}));
  // V3's row was set to v1-reviewed above, so a count of three proves that it was rewritten under
  // the running rules.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM match_result WHERE rule_version='v2-reviewed'"), 3);
  // Nothing is left for a re-evaluation.
  EXPECT_EQ(workspace_int("SELECT classified_fingerprint IS NOT NULL FROM workspace_state"), 1);
}

// One corruption: what is changed inside the write body, and the answer the
// commit must end with.
struct Corruption {
  // Also becomes the test's name, with every character other than a letter or digit turned into an
  // underscore, so two names must differ in more than punctuation.
  const char* name;
  std::uint8_t answer;  // a step's mismatch value, 29 or 31
  // Carol's id comes as an argument because the table of corruptions is built before any fixture
  // exists and cannot capture it.
  std::function<void(const SelfCheckContext&, std::int64_t carol)> change;
};

class SelfCheckCorruptionTest : public SelfCheckTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(SelfCheckCorruptionTest, RollsTheCommitBackWithTheStepsAnswer) {
  const Corruption& corruption = GetParam();
  prepare_mixed_file();
  if (HasFatalFailure()) return;
  // Taken after the preparation, which writes to the workspace itself, so the comparison at the
  // end covers the commit alone.
  const Footprint before = footprint();
  const std::int64_t phones_before = workspace_int("SELECT count(*) FROM phone_entry");
  const std::int64_t generations_before = workspace_int("SELECT count(*) FROM phone_key_generation");
  // Shows that the commit got as far as the hook. Without it, a commit that failed earlier for
  // another reason could be taken for one stopped by the check.
  bool changed = false;
  HookGuard hook([&](const SelfCheckContext& c) {
    corruption.change(c, carol_);
    changed = true;
  });
  const CommitWriteResult result = commit();
  ASSERT_TRUE(changed);
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed) << corruption.name;
  ASSERT_TRUE(result.error);
  // The step's number goes through the same mapping as in the commit, so the table can list plain
  // answers instead of mapped errors.
  const CommitError expected = map_engine_error(static_cast<CommitError>(corruption.answer));
  EXPECT_EQ(static_cast<int>(*result.error), static_cast<int>(expected)) << corruption.name;
  const domain::ImportError body = commit_error_message(*result.error);
  EXPECT_EQ(body.code, "IMPORT_ROLLED_BACK");
  // Answers below 16 are differences found by a step. Of the two others in the table, 29 stands
  // for a read that failed and 31 for staged data that cannot belong to a committed file, and each
  // has its own cause.
  const char* cause = corruption.answer < 16    ? "SELF_CHECK_FAILED"
                      : corruption.answer == 29 ? "PERSISTENCE_FAILURE"
                                                : "SNAPSHOT_INTEGRITY";
  EXPECT_EQ(body.cause, std::optional<std::string>(cause)) << corruption.name;
  EXPECT_EQ(footprint(), before) << corruption.name;
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_entry"), phones_before);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_key_generation"), generations_before);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, SelfCheckCorruptionTest,
    ::testing::Values(
        Corruption{"an extra empty-row occurrence", 0,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The 37 raw columns are filled with empty text, each with a leading comma
                     // because the list follows 'EmptyRow'. Record 999 lies far beyond the six
                     // staged rows, so the new occurrence collides with none of them and only the
                     // count is off.
                     std::string raws;
                     for (int i = 0; i < 37; ++i) raws += ",''";
                     run(c.workspace,
                         "INSERT INTO transaction_occurrence (occurrence_id, import_id, source_record, transaction_id, "
                         "classification, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, "
                         "raw_l, raw_m, raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, "
                         "raw_y, raw_z, raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, "
                         "raw_ak) VALUES ((SELECT max(occurrence_id)+1 FROM transaction_occurrence), " +
                             id_of(c) + ", 999, NULL, 'EmptyRow'" + raws + ");");
                   }},
        Corruption{"a staged account total one higher", 0,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Only the row with the lowest rowid is raised, so a single account total
                     // differs. The answer is 0 again: the two counting steps share it.
                     change_scratch(c, "txn_summaries",
                                    "UPDATE txn_summaries SET record_count=record_count+1 WHERE rowid=(SELECT "
                                    "min(rowid) FROM txn_summaries);");
                   }},
        Corruption{"a new row staged as a duplicate", 1,
                   [](const SelfCheckContext& c, std::int64_t) {
                     change_scratch(c, "transactions", "UPDATE transactions SET outcome=1, related_committed_transaction_id=1 WHERE raw_a='T1';");
                   }},
        Corruption{"a duplicate's raw text changed", 2,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Outcome 1 is the T0 row alone. The workspace already holds the text as it
                     // was staged before, so the two sides differ in this one column.
                     change_scratch(c, "transactions", "UPDATE transactions SET raw_g='USD' WHERE outcome=1;");
                   }},
        Corruption{"an in-file duplicate staged as new", 3,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Outcome 2 is the second T3 row. Its link to the first one is cleared as
                     // well, so that it looks like a New row in full, while the workspace has it
                     // as an in-file duplicate.
                     change_scratch(c, "transactions", "UPDATE transactions SET outcome=0, first_staged_row=NULL WHERE outcome=2;");
                   }},
        Corruption{"a column Z text the entry does not carry", 6,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The commit has already written T1's phone entry from 0531111111, so
                     // changing the staged text now makes the two disagree.
                     change_scratch(c, "transactions", "UPDATE transactions SET raw_z='0539999999' WHERE raw_a='T1';");
                   }},
        Corruption{"a staged fee sum", 7,
                   [](const SelfCheckContext& c, std::int64_t) {
                     change_scratch(c, "txn_summaries",
                                    "UPDATE txn_summaries SET fee_sum_minor='1' WHERE rowid=(SELECT min(rowid) FROM "
                                    "txn_summaries);");
                   }},
        Corruption{"a staged phone count", 7,
                   [](const SelfCheckContext& c, std::int64_t) {
                     change_scratch(c, "phone_summaries",
                                    "UPDATE phone_summaries SET entry_count=entry_count+1 WHERE rowid=(SELECT "
                                    "min(rowid) FROM phone_summaries);");
                   }},
        Corruption{"a generation for a key of no new row", 8,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // No staged row carries 0577777777, so the import had no reason to write a
                     // generation for it. The row names the running rule version, which leaves its
                     // mere existence as the difference.
                     run(c.workspace,
                         "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
                         "holder_set_fingerprint, holder_count, resolution_event_id, rule_version, created_at, "
                         "holder_encoding) VALUES ((SELECT max(generation_id)+1 FROM phone_key_generation), "
                         "'0577777777', zeroblob(32), zeroblob(32), 0, NULL, '" +
                             std::string(c.header.running_rule_version) + "', " + kAt + ", 'tovren.holders.v2');");
                   }},
        // The workspace's own matching-state test: every phone still carries
        // the running fingerprint and the holders are unchanged, but a
        // contact phone now names a rule version of another fingerprint.
        Corruption{"a contact phone evaluated under another rule version", 8,
                   [](const SelfCheckContext& c, std::int64_t) {
                     run(c.workspace,
                         "UPDATE phone_evaluation SET rule_version='v1-reviewed' WHERE phone_id=(SELECT min(phone_id) "
                         "FROM phone_entry WHERE contact_id IS NOT NULL);");
                   }},
        Corruption{"a match attributed to a contact that does not hold the key", 9,
                   [](const SelfCheckContext& c, std::int64_t carol) {
                     // T1's number belongs to Bob. Carol is a real contact, so the reference
                     // itself holds and only a comparison with the key's holders can find the
                     // error.
                     run(c.workspace, "UPDATE match_result SET attributed_contact_id=" + std::to_string(carol) +
                                          " WHERE transaction_id=" + transaction_of(c, "T1") + ";");
                   }},
        Corruption{"a match left stale", 10,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Status, contact and holder count stay correct, so the outcome step passes
                     // and the provenance step has to answer.
                     run(c.workspace, "UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" +
                                          transaction_of(c, "T2") + ";");
                   }},
        Corruption{"an account introduced without transactions", 11,
                   [](const SelfCheckContext& c, std::int64_t) {
                     run(c.workspace, "INSERT INTO account (account_id, raw_d, introduced_import_id) VALUES ((SELECT "
                                      "max(account_id)+1 FROM account), 'ACC-ORPHAN', " +
                                          id_of(c) + ");");
                   }},
        Corruption{"a card occurrence in a statement import", 12,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The table may be empty in a workspace that has seen no cards, and max() is
                     // then NULL; coalesce makes the first id 1.
                     run(c.workspace, "INSERT INTO card_occurrence (card_id, import_id, card_ordinal, "
                                      "physical_line_start, classification, contact_id) VALUES ((SELECT "
                                      "coalesce(max(card_id),0)+1 FROM card_occurrence), " +
                                          id_of(c) + ", 1, 1, 'Empty', NULL);");
                   }},
        Corruption{"an acknowledgement nobody required", 13,
                   [](const SelfCheckContext& c, std::int64_t) {
                     run(c.workspace, "INSERT INTO import_warning_ack (import_id, warning_code, acknowledged_at) "
                                      "VALUES (" +
                                          id_of(c) + ", 'ZZ_NOT_REQUIRED', " + kAt + ");");
                   }},
        Corruption{"a second account number staged on the empty row", 15,
                   [](const SelfCheckContext& c, std::int64_t) {
                     change_scratch(c, "transactions", "UPDATE transactions SET raw_d='ACC-2' WHERE outcome=5;");
                   }},
        Corruption{"a reference that no import row explains", 14,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // No account has the id 999999, and the label does not belong to the import's
                     // own rows. The steps before have nothing to compare it with, so the
                     // reference check at the end answers.
                     run(c.workspace,
                         "INSERT INTO account_label (account_id, label, updated_at) VALUES (999999, 'x', " +
                             std::string(kAt) + ");");
                   }},
        Corruption{"a staged table that cannot be read", 29,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The table's rows are intact, but the query that names it fails, which is a
                     // read failure and not a difference.
                     run(c.scratch, "ALTER TABLE phone_summaries RENAME TO phone_summaries_gone;");
                   }},
        Corruption{"a staged outcome no committed file has", 31,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The match columns are cleared in the same UPDATE, so the row is not left
                     // with a match that its new outcome does not have.
                     change_scratch(c, "transactions",
                                    "UPDATE transactions SET outcome=3, match_status=NULL, match_conflict_state=NULL, "
                                    "match_reason=NULL, match_attributed_contact=NULL, match_holder_count=NULL, "
                                    "match_key=NULL, match_input_variant=NULL, match_input_reason=NULL, "
                                    "match_input_key=NULL WHERE raw_a='T2';");
                   }},
        Corruption{"a new row without its match row digest", 31,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The reader accepts a NULL digest as absent, so the walk itself succeeds.
                     // The failure comes from the step that needs the digest of a New row.
                     change_scratch(c, "transactions", "UPDATE transactions SET rowgen_hash=NULL WHERE raw_a='T2';");
                   }},
        // Two changes at once: the steps that compare staged rows share one
        // walk of them, and the answer must still be the one of the first
        // step in order, with each step's own precedence inside its walk.
        Corruption{"a difference in the first row and a row that cannot be read last", 31,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // T1 alone would give 1, but the last row's 31-byte digest cannot be read,
                     // and within one walk that outweighs a difference already found. The
                     // constraint checks are off just for this UPDATE, as they would refuse a
                     // digest of that length.
                     change_scratch(c, "transactions",
                                    "UPDATE transactions SET outcome=1, related_committed_transaction_id=1 WHERE "
                                    "raw_a='T1'; PRAGMA ignore_check_constraints=ON; UPDATE transactions SET "
                                    "dup15_raw_hash=zeroblob(31) WHERE outcome=5; PRAGMA ignore_check_constraints=OFF;");
                   }},
        Corruption{"an ownership difference before a provenance failure", 1,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Here every row can still be read, since a NULL digest is allowed. The
                     // ownership step therefore finishes with 1 before the provenance step gets to
                     // miss T2's digest.
                     change_scratch(c, "transactions",
                                    "UPDATE transactions SET outcome=1, related_committed_transaction_id=1 WHERE "
                                    "raw_a='T1'; UPDATE transactions SET rowgen_hash=NULL WHERE raw_a='T2';");
                   }},
        Corruption{"a phone entry difference before a summary difference", 6,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // Each change is caught by a step of its own, 6 for the phone entry and 7 for
                     // the fee sum, and the earlier step must win.
                     change_scratch(c, "transactions", "UPDATE transactions SET raw_z='0539999999' WHERE raw_a='T1';");
                     change_scratch(c, "txn_summaries",
                                    "UPDATE txn_summaries SET fee_sum_minor='1' WHERE rowid=(SELECT min(rowid) FROM "
                                    "txn_summaries);");
                   }},
        Corruption{"a type no committed row has before a stale match", 31,
                   [](const SelfCheckContext& c, std::int64_t) {
                     // The type differs from the known one only in its first letter's case, so
                     // this also shows that types are compared exactly. The stale match on T2
                     // would give 10 but belongs to a later step.
                     change_scratch(c, "transactions", "UPDATE transactions SET raw_c='pay to merchant' WHERE raw_a='T1';");
                     run(c.workspace, "UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" +
                                          transaction_of(c, "T2") + ";");
                   }},
        Corruption{"a match difference before a missing match row digest", 9,
                   [](const SelfCheckContext& c, std::int64_t carol) {
                     // The outcome step comes before the provenance step, so T1's wrong contact
                     // gives 9 although T2's missing digest would give 31.
                     run(c.workspace, "UPDATE match_result SET attributed_contact_id=" + std::to_string(carol) +
                                          " WHERE transaction_id=" + transaction_of(c, "T1") + ";");
                     change_scratch(c, "transactions", "UPDATE transactions SET rowgen_hash=NULL WHERE raw_a='T2';");
                   }}),
    [](const ::testing::TestParamInfo<Corruption>& param_info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "a staged fee sum" becomes
      // a_staged_fee_sum. The cast is needed because std::isalnum is undefined for negative char
      // values.
      for (const char* p = param_info.param.name; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

}  // namespace
}  // namespace tovren::import_commit::test
