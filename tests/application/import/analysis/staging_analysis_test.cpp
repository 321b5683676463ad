// The analysis driver over a real workspace: a staged statement analysed end
// to end and then sealed; the rechecks of the preflight catching a workspace
// that changed; the duplicate-source re-acknowledgement; a failed step
// recorded against the attempt (its lock given back first); the warnings of
// the finding steps; cancellation;
// the lease refusals and a session that closes during the run; progress in
// the attempt's status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "analysis_fixture.h"
#include "app/workspace_lease.h"
#include "application/import/analysis/phone_rules.h"
#include "application/import/analysis/scratch_access.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/scratch_database_schema.h"

namespace tovren::analysis::test {
namespace {

using staging::AttemptFailure;
namespace state = staging::staging_state;

// Runs `work` on a thread of its own and fails the program instead of hanging
// when it does not end (a lock taken twice on one thread).
template <typename T>
T bounded(const std::function<T()>& work) {
  std::packaged_task<T()> task(work);
  std::future<T> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the analysis did not end";
    std::fflush(nullptr);
    std::abort();
  }
  runner.join();
  return done.get();
}

class StagingAnalysisTest : public AnalysisFixture {
 protected:
  void expect_recorded_failure(const std::expected<void, AttemptFailure>& result, std::string_view label,
                               std::string_view code) {
    ASSERT_FALSE(result.has_value()) << label;
    EXPECT_EQ(result.error().code, code) << label;
    ASSERT_TRUE(pipeline_.last_failure) << label;
    EXPECT_EQ(pipeline_.last_failure->stage, label);
    EXPECT_EQ(pipeline_.last_failure->failure.code, code);
    // Recording discarded the attempt's staging.
    EXPECT_EQ(staging::read_attempt_state(record()), state::kFailed) << label;
    EXPECT_FALSE(record().scratch()) << label;
    EXPECT_FALSE(pipeline_.seal_inputs.analysed);
  }

};

StatementRaw paid(std::string number, std::string raw_o) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

TEST_F(StagingAnalysisTest, AStagedStatementIsAnalysedAndCanBeSealed) {
  commit_statement({plain_statement_raw("T1"), plain_statement_raw("T9")}, tovren::testing::source_file(1));
  StatementRaw changed_fee = plain_statement_raw("T9");
  changed_fee[28] = "1.00";
  StatementRaw with_phone = plain_statement_raw("T3");
  with_phone[15] = "0521234567";
  stage({plain_statement_raw("T1"), plain_statement_raw("T2"), plain_statement_raw("T2"), StatementRaw{}, changed_fee,
         with_phone});
  preflight();

  struct Reported {
    std::uint8_t stage = 0;
    std::uint64_t done = 0;
    bool with_total = false;
  } status;
  record().progress = [&](std::uint8_t stage, std::uint64_t done, std::uint8_t unit, std::uint64_t) {
    status = Reported{stage, done, unit == 1};
  };
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;

  EXPECT_EQ(staging::read_attempt_state(record()), state::kClassified);
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);
  EXPECT_FALSE(pipeline_.last_failure);
  ASSERT_TRUE(pipeline_.seal_inputs.sealed_revision);
  EXPECT_EQ(*pipeline_.seal_inputs.sealed_revision, 1U);  // one commit since the workspace was made
  ASSERT_TRUE(pipeline_.seal_inputs.rules);
  EXPECT_EQ(pipeline_.seal_inputs.rules->running_rule_version, "v2-reviewed");
  EXPECT_EQ(pipeline_.seal_inputs.rules->running_fingerprint, domain::built_in_rule_set().matching_fingerprint());
  ASSERT_TRUE(pipeline_.seal_inputs.source_identity);
  EXPECT_FALSE(*pipeline_.seal_inputs.source_identity);

  // The account decision.
  ASSERT_TRUE(pipeline_.account_policy);
  EXPECT_EQ(pipeline_.account_policy->kind, domain::AccountCheckKind::Same);
  EXPECT_EQ(pipeline_.account_policy->incoming_raw_d, "ACC-1");

  // The number groups.
  EXPECT_EQ(verdicts(),
            (std::vector<RowVerdict>{
                {2, 1, 1, {}}, {3, 0, {}, {}}, {4, 2, {}, 3}, {5, 5, {}, {}}, {6, 3, {}, {}}, {7, 0, {}, {}}}));
  EXPECT_EQ(in_file_findings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 3}}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM side_by_side_committed"), 2);
  // The phone rules: the valid phone of column P with its key.
  EXPECT_EQ(sqlite::query_text(scratch_connection(),
                               "SELECT normalized_key FROM transaction_phones WHERE source_row=7 AND state=0")
                .value(),
            "0521234567");

  // The reports carry the analysis's stage code (the attempt's status shows
  // it as the classifying phase) with the units counted and no total.
  EXPECT_EQ(status.stage, 1);
  EXPECT_GT(status.done, 0U);
  EXPECT_FALSE(status.with_total);

  // The matching step gave every new row its match digest; the seal takes
  // over from here.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE (rowgen_hash IS NOT NULL) <> (outcome = 0)"), 0);
  seal();
  EXPECT_EQ(staging::read_attempt_state(record()), state::kSealed);
  EXPECT_EQ(scratch_count("SELECT sealed_revision FROM header"), 1);
  EXPECT_EQ(scratch_count("SELECT commit_eligible FROM header"), 0);  // the collision blocks the commit
}

// The statement steps write without the freeze triggers of the tables they
// write and without the indexes of findings; every trigger and index is back,
// as the schema writes it, when the run ends (the indexes holding the
// findings written meanwhile), also when the load's findings writer left the
// indexes of findings and their insert trigger to the run (as the import
// does), and a database already sealed keeps the triggers to refuse the
// steps' writes.
class StagingAnalysisLoadTest : public StagingAnalysisTest,
                                public ::testing::WithParamInterface<staging::FindingIndexes> {};

TEST_P(StagingAnalysisLoadTest, TheFreezeTriggersGuardTheDatabaseAfterTheRun) {
  const auto schema_of = [&](std::string_view type, std::string_view table = "%",
                             sqlite::Connection* c = nullptr) {
    std::vector<std::string> sql;
    auto s = (c != nullptr ? *c : scratch_connection())
                 .prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND tbl_name LIKE ?2 ORDER BY name;");
    EXPECT_TRUE(s.has_value());
    if (s) {
      EXPECT_TRUE(s->bind_text(1, type).has_value() && s->bind_text(2, table).has_value());
    }
    while (s && s->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row) {
      sql.emplace_back(s->column_text(0));
    }
    return sql;
  };
  const auto triggers = [&] { return schema_of("trigger"); };
  // The schema as a new scratch database holds it.
  staging::ScratchDb fresh = new_scratch(9);
  const std::vector<std::string> before = schema_of("trigger", "%", fresh.connection());
  ASSERT_EQ(before.size(), 88U);
  const std::vector<std::string> indexes_before = schema_of("index", "findings", fresh.connection());
  ASSERT_EQ(indexes_before.size(), 4U);
  // Row T1 has a finding of its own (its balances do not reconcile).
  StatementRaw unreconciled = paid("T1", "0522222222");
  unreconciled[8] = "99.00";
  const std::vector<StatementRaw> rows = {unreconciled, plain_statement_raw("T2"), plain_statement_raw("T2")};
  stage(rows, 2, GetParam());
  ASSERT_GT(scratch_count("SELECT count(*) FROM findings"), 0);
  if (GetParam() == staging::FindingIndexes::LeaveToAnalysis) {
    EXPECT_TRUE(schema_of("index", "findings").empty());
    EXPECT_EQ(triggers().size(), 87U);
  } else {
    EXPECT_EQ(triggers(), before);
    EXPECT_EQ(schema_of("index", "findings"), indexes_before);
  }
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  EXPECT_EQ(triggers(), before);
  EXPECT_EQ(schema_of("index", "findings"), indexes_before);
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings WHERE code = 'IN_FILE_DUPLICATE'"), 1);
  // The rebuilt indexes hold the findings the steps wrote.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings INDEXED BY ix_findings_severity_code WHERE severity >= 0"),
            scratch_count("SELECT count(*) FROM findings"));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings INDEXED BY ix_findings_row WHERE row > 0"),
            scratch_count("SELECT count(*) FROM findings NOT INDEXED WHERE row > 0"));
  {
    auto check = scratch_connection().prepare("PRAGMA integrity_check;");
    ASSERT_TRUE(check.has_value());
    ASSERT_EQ(check->step().value_or(sqlite::StepResult::Done), sqlite::StepResult::Row);
    EXPECT_EQ(check->column_text(0), "ok");
  }
  seal();
  for (const std::string_view sql :
       {"UPDATE transactions SET outcome = outcome;", "UPDATE transaction_phones SET state = state;",
        "INSERT INTO findings SELECT finding_id + 100, code, reason_code, severity, location_kind, row, "
        "card_ordinal, property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, "
        "related_contact, account, item_count, expected_minor, actual_minor FROM findings;",
        "INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) VALUES ('0523333333', 'v', "
        "zeroblob(32));"}) {
    auto refused = scratch_connection().exec(sql);
    ASSERT_FALSE(refused.has_value()) << sql;
    EXPECT_NE(refused.error().message.find("FROZEN_AFTER_SEAL"), std::string::npos) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(FindingIndexes, StagingAnalysisLoadTest,
                         ::testing::Values(staging::FindingIndexes::Rebuild,
                                           staging::FindingIndexes::LeaveToAnalysis));

// The load of the import stores each staged phone with its evaluation by the
// running rules, so the run leaves its phone pass over a statement's phones
// out: every phone then holds what that pass would write, whatever its state.
TEST_F(StagingAnalysisTest, ThePhonesTheLoadEvaluatedAreThoseThePhoneStepWrites) {
  StatementRaw other_columns = paid("T5", "0522222222");
  other_columns[15] = "+972 52-333-4444";
  other_columns[25] = "0501234";
  other_columns[30] = "00972523334444";
  stage({paid("T1", "0522222222"), paid("T2", "abc1"), paid("T3", "*100#"), paid("T4", "972522222222"), other_columns});
  const auto phones = [&] {
    return sqlite::query_rows(scratch_connection(),
                              "SELECT source_row, phone_column, state, reason, normalized_key FROM transaction_phones "
                              "ORDER BY source_row, phone_column")
        .value();
  };
  pipeline_.statement_phones_rules = &domain::built_in_rule_set();
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  const auto after_run = phones();
  ASSERT_EQ(after_run.size(), 8U);
  EXPECT_EQ(scratch_count("SELECT count(DISTINCT state) FROM transaction_phones"), 4);
  // The step's own pass over them changes nothing.
  AnalysisContext context([] { return false; }, nullptr);
  ASSERT_TRUE(scratch::in_scratch_transaction(scratch(), [&]() -> AnalysisResult<void> {
                return classify_phone_rules(scratch_connection(), domain::built_in_rule_set(), context);
              }).has_value());
  EXPECT_EQ(phones(), after_run);
}

TEST_F(StagingAnalysisTest, ADatabaseSealedBeforeTheRunRefusesTheStepsWrites) {
  // A number held twice: its later row is written by the number groups (a
  // lone new row keeps the values it was staged with).
  stage({plain_statement_raw("T1"), plain_statement_raw("T1")});
  ASSERT_TRUE(scratch_connection()
                  .exec("INSERT INTO seal VALUES (1, '2026-01-02T03:04:05.000+02:00', zeroblob(32), zeroblob(32), "
                        "zeroblob(32));")
                  .has_value());
  preflight();
  expect_recorded_failure(analyse(), "classify_number_groups", "INTERNAL_ERROR");
}

TEST_F(StagingAnalysisTest, MatchedRowsAreSealedWithTheirEvidence) {
  const auto contacts =
      commit_contacts({{"Bob", {"0522222222"}}, {"Carol", {"052-222-2222"}}, {"Dan", {"0523333333"}}},
                      tovren::testing::source_file(3));
  activate_resolution("0522222222", contacts[1].contact_id);
  stage({paid("T1", "0522222222"), paid("T2", "0523333333"), paid("T3", "0524444444"), paid("T4", "")});
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  auto matched = sqlite::query_rows(scratch_connection(),
                                    "SELECT match_status, match_conflict_state, match_attributed_contact, "
                                    "rowgen_hash IS NOT NULL FROM transactions ORDER BY source_row")
                     .value();
  const std::vector<sqlite::Row> expected = {
      {std::int64_t{2}, std::int64_t{2}, contacts[1].contact_id, std::int64_t{1}},
      {std::int64_t{0}, std::int64_t{0}, contacts[2].contact_id, std::int64_t{1}},
      {std::int64_t{1}, std::int64_t{0}, std::monostate{}, std::int64_t{1}},
      {std::int64_t{3}, std::int64_t{0}, std::monostate{}, std::int64_t{1}},
  };
  EXPECT_EQ(matched, expected);
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key"), 3);
  seal();
  EXPECT_EQ(staging::read_attempt_state(record()), state::kSealed);
  EXPECT_EQ(scratch_count("SELECT commit_eligible FROM header"), 1);
}

TEST_F(StagingAnalysisTest, AFailedMatchingStepIsRecordedUnderItsLabel) {
  stage({paid("T1", "0522222222")});
  // Evidence already present for the key: the step's insert is refused.
  ASSERT_TRUE(scratch_connection()
                  .exec("INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) "
                        "VALUES ('0522222222', 'v2-reviewed', zeroblob(32));")
                  .has_value());
  preflight();
  expect_recorded_failure(analyse(), "evaluate_matching", "INTERNAL_ERROR");
}

TEST_F(StagingAnalysisTest, AWorkspaceCommitAfterThePreflightIsCaught) {
  stage({plain_statement_raw("T1")});
  preflight();
  commit_statement({plain_statement_raw("T5")}, tovren::testing::source_file(2));
  expect_recorded_failure(analyse(), "d8_revision_changed", "INTERNAL_ERROR");
}

TEST_F(StagingAnalysisTest, AnAttemptWithoutPreflightValuesFailsItsRecheck) {
  stage({plain_statement_raw("T1")});
  preflight();
  pipeline_.preflight_revision.reset();
  expect_recorded_failure(analyse(), "d8_revision_changed", "INTERNAL_ERROR");
}

// Each changed field of the preflight's rule record fails the same recheck.
class RuleRecordChange : public StagingAnalysisTest,
                         public ::testing::WithParamInterface<std::function<void(domain::RuleVersionRecord&)>> {};

TEST_P(RuleRecordChange, FailsTheRulesRecheck) {
  stage({plain_statement_raw("T1")});
  preflight();
  GetParam()(*pipeline_.preflight_rules);
  expect_recorded_failure(analyse(), "d8_rules_changed", "INTERNAL_ERROR");
}

INSTANTIATE_TEST_SUITE_P(EveryField, RuleRecordChange,
                         ::testing::Values([](domain::RuleVersionRecord& r) { r.rule_set_name = "v2-reviewed "; },
                                           [](domain::RuleVersionRecord& r) { r.active_rule_version = "v1-reviewed"; },
                                           [](domain::RuleVersionRecord& r) { r.current_fingerprint[0] ^= 1; },
                                           [](domain::RuleVersionRecord& r) { r.matching_fingerprint[31] ^= 1; },
                                           [](domain::RuleVersionRecord& r) { r.classified_fingerprint[5] ^= 1; }));

TEST_F(StagingAnalysisTest, AWorkspaceThatLostItsClassificationFailsTheRuleRead) {
  stage({plain_statement_raw("T1")});
  preflight();
  write("UPDATE workspace_state SET classified_fingerprint = NULL WHERE singleton = 1;");
  expect_recorded_failure(analyse(), "read_rule_versions", "INTERNAL_ERROR");
}

TEST_F(StagingAnalysisTest, AStaleCachedMatchResultEndsTheRun) {
  commit_statement({plain_statement_raw("T1")}, tovren::testing::source_file(1));
  write("UPDATE match_result SET explicitly_stale = 1 WHERE transaction_id = 1;");
  stage({plain_statement_raw("T2")});
  preflight();
  expect_recorded_failure(analyse(), "d8_matching_freshness", "MATCH_STATE_NOT_CURRENT");
}

TEST_F(StagingAnalysisTest, ASourceCommittedMeanwhileAsksForANewAcknowledgement) {
  stage({plain_statement_raw("T1")});
  preflight();
  // Another attempt commits the same file; the revision moves on, which the
  // preflight of a real attempt would have seen, so refresh it alone.
  commit_statement({plain_statement_raw("T7")}, source_);
  preflight();
  pipeline_.seal_inputs.source_identity = std::optional<staging::SeenSource>();  // as staged: a new file

  auto first = analyse();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, "DUPLICATE_SOURCE_ACK_REQUIRED");
  EXPECT_FALSE(pipeline_.last_failure);
  EXPECT_EQ(staging::read_attempt_state(record()), state::kDuplicatePending);
  EXPECT_FALSE(pipeline_.seal_inputs.duplicate_continued);
  ASSERT_TRUE(pipeline_.seal_inputs.source_identity && *pipeline_.seal_inputs.source_identity);
  EXPECT_EQ(**pipeline_.seal_inputs.source_identity, (staging::SeenSource{1, 1}));
  EXPECT_TRUE(record().scratch());  // nothing was discarded

  // The user acknowledges; the pipeline moves on to staging again.
  pipeline_.seal_inputs.duplicate_continued = true;
  ASSERT_TRUE(staging::advance_attempt_phase(record(), state::kStaging).has_value());
  auto second = analyse();
  ASSERT_TRUE(second.has_value()) << second.error().code;
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);
}

TEST_F(StagingAnalysisTest, AnAcknowledgedSourceThatIsNoLongerFoundFailsTheRecheck) {
  stage({plain_statement_raw("T1")});
  preflight();
  pipeline_.seal_inputs.source_identity = std::optional<staging::SeenSource>(staging::SeenSource{4, 1});
  pipeline_.seal_inputs.duplicate_continued = true;
  expect_recorded_failure(analyse(), "d8_recheck", "INTERNAL_ERROR");
  ASSERT_TRUE(pipeline_.seal_inputs.source_identity);
  EXPECT_FALSE(*pipeline_.seal_inputs.source_identity);
}

TEST_F(StagingAnalysisTest, AFailedStepIsRecordedAfterTheAttemptLockIsGivenBack) {
  StatementRaw other = plain_statement_raw("T2", "ACC-2");
  stage({plain_statement_raw("T1"), other});
  preflight();
  const fs::path folder = scratch().attempt()->attempt_folder;
  auto result = bounded<std::expected<void, AttemptFailure>>([&] { return analyse(); });
  expect_recorded_failure(result, "classify_account_policy", "MULTIPLE_ACCOUNTS_IN_FILE");
  EXPECT_TRUE(result.error().finding);
  EXPECT_FALSE(fs::exists(folder));
  // The attempt lock is free again.
  EXPECT_TRUE(record().mutex().try_lock());
  record().mutex().unlock();
}

TEST_F(StagingAnalysisTest, CancellationStopsTheStepThatSeesIt) {
  // Before the run: the first step to tick is the account policy.
  stage({plain_statement_raw("T1")});
  preflight();
  record().cancel->store(1);
  expect_recorded_failure(analyse(), "classify_account_policy", "IMPORT_CANCELLED");
}

TEST_F(StagingAnalysisTest, CancellationDuringTheNumberGroupsStopsThem) {
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(plain_statement_raw("N" + std::to_string(1000 + i)));
  stage(rows);
  preflight();
  // The first progress report (unit 256) falls inside the number groups.
  record().progress = [&](std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t) { record().cancel->store(1); };
  expect_recorded_failure(analyse(), "classify_number_groups", "IMPORT_CANCELLED");
}

TEST_F(StagingAnalysisTest, TheFindingStepsLeaveTheirWarnings) {
  commit_statement({plain_statement_raw("C1")}, tovren::testing::source_file(1));
  StatementRaw later = plain_statement_raw("S3", "acc-1");
  later[1] = "05/03/2024 09:08";
  later[7] = "90.00";
  stage({plain_statement_raw("S1", "acc-1"), plain_statement_raw("S2", "acc-1"), later});
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  const auto count = [&](std::string_view code) {
    return scratch_count("SELECT count(*) FROM findings WHERE code = '" + std::string(code) + "'");
  };
  EXPECT_EQ(count("POSSIBLE_DUPLICATE"), 2);          // rows 2 and 3: one line under two numbers
  EXPECT_EQ(count("SIMILAR_ACCOUNT_IDENTITIES"), 2);  // "ACC-1" committed, "acc-1" staged
  EXPECT_EQ(count("BALANCE_CHAIN_BREAK"), 2);         // 120 then 100, 120 then 90
}

TEST_F(StagingAnalysisTest, CancellationDuringThePossibleDuplicatesStopsThem) {
  stage({plain_statement_raw("D0")});
  clone_staged_row(scratch(), 2, 3, 599, {{"raw_a", "'D' || (k + 1)"}});
  preflight();
  // Progress is reported every 256 units; the first report after the raw
  // pass has written its findings falls inside the value pass.
  record().progress = [&](std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t) {
    if (scratch_count("SELECT count(*) FROM findings WHERE code = 'POSSIBLE_DUPLICATE'") > 0) record().cancel->store(1);
  };
  expect_recorded_failure(analyse(), "detect_possible_duplicates", "IMPORT_CANCELLED");
}

TEST_F(StagingAnalysisTest, ARefusedLeaseEndsTheRunWithoutARecord) {
  stage({plain_statement_raw("T1")});
  preflight();
  {
    // Another read holds the lease past the analysis's wait (a write would
    // be waited out).
    auto writer = app::acquire_workspace_lease(ticket(), app::kLeaseModeRead);
    ASSERT_TRUE(writer.has_value());
    std::expected<void, AttemptFailure> busy;
    std::thread([&] { busy = analyse(); }).join();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().code, "WORKSPACE_BUSY");
    app::release_workspace_lease(std::move(*writer));
  }
  EXPECT_FALSE(pipeline_.last_failure);
  EXPECT_EQ(staging::read_attempt_state(record()), state::kStaging);

  auto guard = controller().begin_close();
  ASSERT_TRUE(guard.has_value());
  ASSERT_TRUE(guard->commit().has_value());
  auto locked = analyse();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code, "STALE_PREVIEW");
  EXPECT_FALSE(pipeline_.last_failure);
}

TEST_F(StagingAnalysisTest, ASessionClosingDuringTheRunOverridesItsSuccess) {
  stage({plain_statement_raw("T1")});
  preflight();
  std::optional<app::SessionCloseGuard> closing;
  // The last report of the run comes after every step.
  record().progress = [&](std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t) {
    if (!closing) {
      auto guard = controller().begin_close();
      if (guard) closing.emplace(std::move(*guard));
    }
  };
  auto result = analyse();
  ASSERT_TRUE(closing.has_value());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "STALE_PREVIEW");
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);  // the steps themselves succeeded
  closing.reset();                              // rolls the close back
}

TEST_F(StagingAnalysisTest, AStateThatCannotMoveToTheAnalysisEndsTheRun) {
  stage({plain_statement_raw("T1")});
  preflight();
  record().state() = state::kCommitting;
  auto result = analyse();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "COMMIT_IN_PROGRESS");
  EXPECT_FALSE(pipeline_.last_failure);
  record().state() = state::kIdentified;
  result = analyse();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "INVALID_STATE");
  EXPECT_EQ(result.error().detail, "1->4");
}

TEST_F(StagingAnalysisTest, AContactFileRunsThePhoneRulesAndTheContactsBranch) {
  pipeline_.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  ASSERT_TRUE(scratch_connection()
                  .exec("INSERT INTO contact_cards VALUES(1, 1, 0, NULL, 'Ann', 'ann', zeroblob(32));"
                        "INSERT INTO card_properties (property_id, card_ordinal, property_ordinal, logical_line_raw, "
                        "name_raw, parameters_raw, decoded_value, recognized_name) VALUES(1, 1, 1, 'TEL:0521234567', "
                        "'TEL', '', '0521234567', 'TEL');"
                        "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, "
                        "parameters_raw, state, reason) VALUES(1, 1, 1, '0521234567', '', 1, 1);")
                  .has_value());
  preflight();
  auto result = analyse();
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_FALSE(pipeline_.account_policy);
  ASSERT_TRUE(pipeline_.restoration_options);
  EXPECT_FALSE(pipeline_.restoration_options->choice_required);
  EXPECT_EQ(pipeline_.restoration_options->revision, "0");
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);
  EXPECT_EQ(sqlite::query_text(scratch_connection(), "SELECT normalized_key FROM card_phone_entries").value(),
            "0521234567");
}

// The contact steps, too, write without the freeze triggers of the tables
// they write and the indexes of findings: every trigger and index is back,
// as the schema writes it, when the run ends, and after the seal the tables
// they wrote refuse writes again.
TEST_F(StagingAnalysisTest, TheContactStepsLeaveTheFreezeTriggersAsTheSchemaWritesThem) {
  const auto schema_of = [&](std::string_view type) {
    std::vector<std::string> sql;
    auto s = scratch_connection().prepare("SELECT sql FROM sqlite_master WHERE type = ?1 ORDER BY name;");
    EXPECT_TRUE(s.has_value());
    if (s) {
      EXPECT_TRUE(s->bind_text(1, type).has_value());
    }
    while (s && s->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row) {
      sql.emplace_back(s->column_text(0));
    }
    return sql;
  };
  pipeline_.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  ASSERT_TRUE(scratch_connection()
                  .exec("INSERT INTO contact_cards VALUES(1, 1, 0, NULL, 'Ann', 'ann', zeroblob(32));"
                        "INSERT INTO card_properties (property_id, card_ordinal, property_ordinal, logical_line_raw, "
                        "name_raw, parameters_raw, decoded_value, recognized_name) VALUES(1, 1, 1, 'TEL:0521234567', "
                        "'TEL', '', '0521234567', 'TEL');"
                        "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, "
                        "parameters_raw, state, reason) VALUES(1, 1, 1, '0521234567', '', 1, 1);")
                  .has_value());
  const std::vector<std::string> triggers = schema_of("trigger");
  const std::vector<std::string> indexes = schema_of("index");
  preflight();
  auto result = analyse();
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key"), 1);
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_prospective_contacts"), 1);
  EXPECT_EQ(schema_of("trigger"), triggers);
  // The analysis adds indexes of its own; those of the schema stand as they were.
  std::vector<std::string> after = schema_of("index");
  for (const std::string& index : indexes) EXPECT_NE(std::find(after.begin(), after.end(), index), after.end()) << index;
  seal();
  for (const std::string_view sql :
       {"UPDATE contact_cards SET classification = classification;",
        "UPDATE card_phone_entries SET state = state;",
        "INSERT INTO matching_prospective_contacts VALUES (2, 99);",
        "INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) VALUES ('0523333333', 'v', "
        "zeroblob(32));"}) {
    auto refused = scratch_connection().exec(sql);
    ASSERT_FALSE(refused.has_value()) << sql;
    EXPECT_NE(refused.error().message.find("FROZEN_AFTER_SEAL"), std::string::npos) << sql;
  }
}

}  // namespace
}  // namespace tovren::analysis::test
