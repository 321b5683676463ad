// The re-evaluation history through the committed views port and its view
// commands, over the standard history with rule runs and contact-correction
// batches written for the test through the write transaction: the merged
// history with its order, filter and cursor, the rule runs alone, a run's
// detail with its capped key changes, a correction batch's detail, the
// argument forms of the two commands and their sorted replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "application/committed/committed_views.h"
#include "commands/evaluation_history.h"
#include "commands/view_request.h"
#include "committed_reader_fixture.h"
#include "domain/rule_set.h"

namespace tovren::committed_services {
namespace evaluation_history_test {
namespace {

using Json = nlohmann::ordered_json;
using committed::EvaluationKind;
using committed::TriggerKind;
using domain::PageDefinition;

// Folds a success into "ok", so one comparison with an error code also fails when a call that had
// to be refused succeeds. It takes any result that converts to bool and whose error has a code,
// and the assertions stream it as their message.
std::string code_of(const auto& result) { return result ? std::string("ok") : result.error().code; }

// A parenthesised scalar subquery, spliced into the INSERT statements as a value. Rows written by
// the tests therefore carry the fingerprint stored for that rule version, not a copy that could
// drift from it.
constexpr const char* kFingerprintSql = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v2-reviewed')";

class EvaluationHistoryTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // The parent must run first, because both numbers are read from the workspace it prepares, and
  // before a test adds runs of its own. The largest id and the row count are kept apart: new ids
  // start above the first, expected totals build on the second. On an empty table coalesce turns
  // the missing maximum into 0.
  void SetUp() override {
    tovren::testing::CommittedReaderFixture::SetUp();
    base_ = id_of("SELECT coalesce(max(reevaluation_id),0) FROM reevaluation");
    imported_ = id_of("SELECT count(*) FROM reevaluation");
  }
  // The ids and number of the rule runs the imports made.
  std::int64_t base_ = 0;
  std::int64_t imported_ = 0;

  // Declared ahead of views_, whose initialiser uses it; members are initialised in declaration
  // order.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};

  // Queried at each call and not cached, so a test that writes first and asks afterwards gets the
  // revision stored at that moment.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  // The three values are the expected revision, the offset and the limit. Without a revision the
  // page is read at whatever revision is current, so no staleness can be reported.
  static PageDefinition first_page(std::uint32_t limit = 50) { return PageDefinition{std::nullopt, 0, limit}; }

  // A rule run finished at 2099-03-07 09:MM (after every run the imports
  // made); `children` are written before it, in the same write.
  void write_run(std::int64_t id, const std::string& trigger, int minute, const std::string& children = {},
                 const std::string& from_fingerprint = "NULL") {
    // The minute is padded to two digits, so 5 gives 09:05 and 30 gives 09:30; callers keep it
    // within 0 to 59. The SQL quotes are part of the string, and the same text serves as both of
    // the run's times.
    const std::string at = "'2099-03-07T09:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
                           ":00.000+02:00'";
    // Only a ContactImport run points at an import, the one with id 1; the other triggers get NULL
    // here.
    const std::string import = trigger == "ContactImport" ? "1" : "NULL";
    // The children text is joined directly in front of this statement, so it must end with a
    // semicolon. The INSERT has no column list, so its values must follow the table's column order
    // and count. The tests read 4 and 6 back as transactions and phones evaluated, 1, 2, 3 as the
    // first phone counts before the run and 3, 1, 1, 1 as those after it. The from_fingerprint
    // argument is a SQL expression, not a value to be quoted.
    write(children + "INSERT INTO reevaluation VALUES(" + std::to_string(id) + ",'" + trigger + "'," + import +
          ",NULL,'v2-reviewed','v2-reviewed'," + from_fingerprint + "," + kFingerprintSql + "," + at + "," + at +
          ",0,0,4,6,1,2,3,0,0,3,1,1,1);");
  }

  // A correction batch (the fixture's single-contact change) whose
  // evaluation finished at 2024-03-06T09:00:01; answers its batch id.
  std::int64_t correct_contact() {
    // The batch id is read back as the largest one, which is right only directly after the change,
    // before another batch is written.
    change_contact(contact_id_of("Amal"), tovren::testing::ContactChange{"RemovePhone", "Amal", "Amal", false, {}});
    return id_of("SELECT max(batch_id) FROM contact_change_batch");
  }

  // Reads a single page of at most 50 rows and checks the total against the rows received, so a
  // history that outgrew the page fails here and is not silently cut. The checks are EXPECT
  // because a fatal assertion cannot be used in a function that returns a value; a failed read
  // yields an empty list.
  std::vector<std::pair<EvaluationKind, std::int64_t>> refs(std::optional<TriggerKind> trigger) {
    auto page = views_.reevaluations_page(ticket(), trigger, first_page());
    EXPECT_TRUE(page.has_value()) << code_of(page);
    std::vector<std::pair<EvaluationKind, std::int64_t>> out;
    if (page) {
      for (const auto& row : page->rows) out.emplace_back(row.evaluation_ref.kind, row.evaluation_ref.id);
      EXPECT_EQ(page->total, static_cast<std::int64_t>(out.size()));
    }
    return out;
  }
};

// A new workspace, with nothing committed.
class EmptyEvaluationHistoryTest : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  static PageDefinition first_page(std::uint32_t limit = 50) { return PageDefinition{std::nullopt, 0, limit}; }
};

// An empty history is a successful answer with total 0, while asking for one evaluation by its
// reference is NOT_FOUND, for either kind.
TEST_F(EmptyEvaluationHistoryTest, AWorkspaceWithoutEvaluationsAnswersEmptyPages) {
  auto page = views_.reevaluations_page(ticket(), std::nullopt, first_page());
  ASSERT_TRUE(page.has_value()) << code_of(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->total, 0);
  // Even an empty page states the revision it was read at, which a caller can hand back with its
  // next page.
  EXPECT_EQ(page->revision, revision());
  auto rules = views_.rule_reevaluations_page(ticket(), TriggerKind::ExplicitRules, first_page());
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->total, 0);
  EXPECT_EQ(code_of(views_.correction_batch_detail(ticket(), {EvaluationKind::Legacy, 1})), "NOT_FOUND");
  EXPECT_EQ(code_of(views_.correction_batch_detail(ticket(), {EvaluationKind::ContactCorrection, 1})), "NOT_FOUND");
  // One above the current revision cannot match, so the request is refused although there is
  // nothing to page through.
  EXPECT_EQ(code_of(views_.reevaluations_page(ticket(), std::nullopt, PageDefinition{revision() + 1, 0, 5})),
            "VIEW_STALE");
}

// The merged history runs from the latest finish to the earliest, and equal finishes put the
// larger id first. The rule runs alone go by descending id, ignoring the finish, so the same four
// runs come out as d, b, a, c in one list and d, c, b, a in the other.
TEST_F(EvaluationHistoryTest, TheMergedHistoryOrderFilterAndAbsorbedRuns) {
  const std::int64_t batch = correct_contact();  // finished 2024-03-06T09:00:01
  const std::int64_t a = base_ + 1, b = base_ + 2, c = base_ + 3, d = base_ + 4;
  write_run(a, "ExplicitRules", 5);
  write_run(b, "ExplicitRebuild", 5);  // same finish as a: the larger id first
  // Its id is above a and b but its finish is earlier, which is what tells the two orders apart.
  write_run(c, "ContactImport", 1);
  write_run(d, "ExplicitRules", 30);
  using K = EvaluationKind;
  const auto all = refs(std::nullopt);
  // Five are the four runs above and the correction batch. This is fatal because the next lines
  // step four rows in and read the last one.
  ASSERT_EQ(static_cast<std::int64_t>(all.size()), 5 + imported_);
  // Just the four runs of 2099 are compared by position; the imported runs behind them are covered
  // by the count alone.
  EXPECT_EQ(std::vector(all.begin(), all.begin() + 4),
            (std::vector<std::pair<K, std::int64_t>>{{K::Legacy, d}, {K::Legacy, b}, {K::Legacy, a}, {K::Legacy, c}}));
  // The batch finished in March 2024 and sorts behind the imported runs too.
  EXPECT_EQ(all.back(), (std::pair<K, std::int64_t>{K::ContactCorrection, batch}));
  EXPECT_EQ(refs(TriggerKind::ExplicitRules), (std::vector<std::pair<K, std::int64_t>>{{K::Legacy, d}, {K::Legacy, a}}));
  EXPECT_EQ(refs(TriggerKind::ContactCorrection), (std::vector<std::pair<K, std::int64_t>>{{K::ContactCorrection, batch}}));
  // A trigger that no evaluation has gives an empty page, not an error.
  EXPECT_EQ(refs(TriggerKind::ResolutionAction), (std::vector<std::pair<K, std::int64_t>>{}));

  auto page = views_.reevaluations_page(ticket(), std::nullopt, first_page());
  ASSERT_TRUE(page.has_value());
  // A merged row sets one of its two ids and leaves the other empty: the run id for d here, the
  // batch id for the correction below.
  const auto& legacy = page->rows[0];
  EXPECT_EQ(legacy.reevaluation_id, d);
  EXPECT_EQ(legacy.contact_batch_id, std::nullopt);
  EXPECT_EQ(legacy.trigger, TriggerKind::ExplicitRules);
  EXPECT_EQ(legacy.transactions_evaluated, 4);
  EXPECT_EQ(legacy.phones_evaluated, 6);
  const auto& correction = page->rows.back();
  EXPECT_EQ(correction.reevaluation_id, std::nullopt);
  EXPECT_EQ(correction.contact_batch_id, batch);
  EXPECT_EQ(correction.trigger, TriggerKind::ContactCorrection);

  // The cursor, and a page beyond the end.
  const std::int64_t at = revision();
  // Offset 2 skips d and b, so the page holds a and c. The revision passed is the current one;
  // another would make the page stale.
  auto second = views_.reevaluations_page(ticket(), std::nullopt, PageDefinition{at, 2, 2});
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->rows.size(), 2u);
  EXPECT_EQ(second->rows[0].reevaluation_id, a);
  // An offset past the end is no error: the rows are empty and the total still counts the whole
  // history.
  auto beyond = views_.reevaluations_page(ticket(), std::nullopt, PageDefinition{at, 100, 2});
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->total, 5 + imported_);

  // The rule runs alone, by id only.
  auto rules = views_.rule_reevaluations_page(ticket(), std::nullopt, first_page(4));
  ASSERT_TRUE(rules.has_value());
  std::vector<std::int64_t> ids;
  for (const auto& row : rules->rows) ids.push_back(row.reevaluation_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{d, c, b, a}));
  // The total counts every rule run, not the four on this page, and leaves out the correction
  // batch.
  EXPECT_EQ(rules->total, 4 + imported_);
  EXPECT_EQ(rules->rows[1].trigger, TriggerKind::ContactImport);
  auto explicit_rules = views_.rule_reevaluations_page(ticket(), TriggerKind::ExplicitRules, first_page());
  ASSERT_TRUE(explicit_rules.has_value());
  ASSERT_EQ(explicit_rules->rows.size(), 2u);
  EXPECT_EQ(explicit_rules->rows[0].reevaluation_id, d);
  EXPECT_EQ(explicit_rules->rows[1].reevaluation_id, a);
  EXPECT_EQ(explicit_rules->total, 2);
}

// Key i is 059 followed by i padded to seven digits, so 1 gives 0590000001 and 250 gives
// 0590000250, and its generation is 900000 + i. Zero padding makes text order and numeric order
// agree, which lets the first and last listed keys be predicted.
TEST_F(EvaluationHistoryTest, ARunsDetailCapsItsKeyChangesAndCountsItsTransactions) {
  // 250 keys with a generation each, all changed by run 7.
  std::string keys =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) INSERT INTO phone_key_current "
      "SELECT '059'||substr('0000000'||i,-7),900000+i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) INSERT INTO phone_key_generation "
      "(generation_id,normalized_key,matching_fingerprint,holder_set_fingerprint,holder_count,resolution_event_id,"
      "rule_version,created_at,holder_encoding) SELECT 900000+i,'059'||substr('0000000'||i,-7)," +
      std::string(kFingerprintSql) +
      ",zeroblob(32),0,NULL,'v2-reviewed','2024-03-05T10:00:00.000+02:00','tovren.holders.v2' FROM n;";
  // Written ahead of the run, whose key changes name these generation ids.
  write(keys);
  // The After count is inserted ahead of the Before count, so the order expected below cannot come
  // from insertion. Of the three transactions two count as changed: the one with NULL on its first
  // side and the one whose two blobs differ. A plain SQL inequality would miss the first, since
  // comparing with NULL yields NULL.
  const std::string children =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) INSERT INTO reevaluation_key_change "
      "SELECT 7,'059'||substr('0000000'||i,-7),NULL,900000+i FROM n;"
      "INSERT INTO reevaluation_count VALUES(7,1,'After','Matched','None',2);"
      "INSERT INTO reevaluation_count VALUES(7,1,'Before','Unmatched','None',2);"
      "INSERT INTO reevaluation_transaction_change VALUES(7," +
      std::to_string(transaction_id_of("4000001")) + ",NULL,zeroblob(32),NULL,NULL);"
      // Evaluated again with the same inputs: not a change.
      "INSERT INTO reevaluation_transaction_change VALUES(7," +
      std::to_string(transaction_id_of("4000002")) + ",zeroblob(32),zeroblob(32),NULL,NULL);"
      "INSERT INTO reevaluation_transaction_change VALUES(7," +
      std::to_string(transaction_id_of("4000003")) + ",zeroblob(32),randomblob(32),NULL,NULL);";
  write_run(7, "ExplicitRebuild", 10, children, "zeroblob(32)");
  // Runs 7 and 8 have fixed ids, so the imported ids must end below them; otherwise the detail
  // could belong to an imported run.
  ASSERT_LT(base_, 7);
  auto run = views_.reevaluation_detail(ticket(), 7);
  ASSERT_TRUE(run.has_value()) << code_of(run);
  const committed::EvaluationEffects& e = run->effects;
  // The count stays at the full 250 while the list stops at 200 and the flag reports the cut. The
  // kept entries are the lowest keys, hence 0590000200 as the last.
  EXPECT_EQ(e.key_change_count, 250);
  ASSERT_EQ(e.key_changes.size(), 200u);
  EXPECT_TRUE(e.key_changes_truncated);
  EXPECT_EQ(e.key_changes.front().key, "0590000001");
  EXPECT_EQ(e.key_changes.back().key, "0590000200");
  EXPECT_EQ(e.key_changes.front().from_generation_id, std::nullopt);
  EXPECT_EQ(e.key_changes.front().to_generation_id, 900001);
  EXPECT_EQ(e.transaction_change_count, 2);
  ASSERT_EQ(e.counts.size(), 2u);
  EXPECT_EQ(e.counts[0].side, "Before");  // Before ahead of After
  EXPECT_EQ(e.counts[0].account, "ACC-1");
  EXPECT_EQ(e.counts[0].role, domain::AccountRole::Previous);
  EXPECT_FALSE(e.counts_truncated);
  EXPECT_EQ(e.phones_before, (committed::EvaluationPhoneCounts{1, 2, 3, 0, 0}));
  EXPECT_EQ(e.phones_after, (committed::EvaluationPhoneCounts{3, 1, 1, 1, 0}));
  // The 32 zero bytes given to write_run come back as hexadecimal text, two digits a byte.
  EXPECT_EQ(e.from_fingerprint, std::string(64, '0'));
  EXPECT_EQ(e.to_fingerprint.size(), 64u);
  EXPECT_EQ(e.revision, std::to_string(revision()));

  // The same through the one detail of either kind, and the command.
  auto detail = views_.correction_batch_detail(ticket(), {EvaluationKind::Legacy, 7});
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  EXPECT_EQ(detail->row.reevaluation_id, 7);
  EXPECT_EQ(detail->row.trigger, TriggerKind::ExplicitRebuild);
  // Empty although the reference is of kind Legacy: the run's id is in the row, not here.
  EXPECT_EQ(detail->legacy_reevaluation_id, std::nullopt);
  EXPECT_EQ(detail->effects, e);
  auto reply = commands::run_reevaluation_detail(views_, ticket(), Json::array({"Legacy", 7}));
  ASSERT_TRUE(reply.has_value()) << code_of(reply);
  // The row's and the effects' members share one flat object, so a member added to either changes
  // this number. The size is taken before the lookups below because operator[] on a non-const
  // object inserts a missing key.
  EXPECT_EQ(reply->size(), 26u);
  EXPECT_EQ((*reply)["key_changes"].size(), 200u);
  // Objects of ordered_json compare equal only with their members in the same order. Called
  // directly, the command answers kind before id; the dispatched reply in the last test has them
  // sorted the other way.
  EXPECT_EQ((*reply)["evaluation_ref"], (Json{{"kind", "Legacy"}, {"id", 7}}));
  EXPECT_EQ((*reply)["contact_batch_id"], nullptr);
  // Exactly 200 key changes are all listed.
  write_run(8, "ExplicitRules", 11,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) INSERT INTO "
            "reevaluation_key_change SELECT 8,'059'||substr('0000000'||i,-7),NULL,900000+i FROM n;");
  // The boundary of the cap: 200 of 200 fit, so the flag stays false. This run has no count rows
  // and a NULL starting fingerprint, which read back as an empty list and an empty optional.
  auto at_cap = views_.reevaluation_detail(ticket(), 8);
  ASSERT_TRUE(at_cap.has_value()) << code_of(at_cap);
  EXPECT_EQ(at_cap->effects.key_change_count, 200);
  EXPECT_EQ(at_cap->effects.key_changes.size(), 200u);
  EXPECT_FALSE(at_cap->effects.key_changes_truncated);
  EXPECT_TRUE(at_cap->effects.counts.empty());
  EXPECT_EQ(at_cap->effects.from_fingerprint, std::nullopt);
  // A batch id is not a rule run.
  EXPECT_EQ(code_of(views_.correction_batch_detail(ticket(), {EvaluationKind::ContactCorrection, 7})), "NOT_FOUND");
}

// A correction's detail fills the same effects structure as a rule run's. Its phone counts, counts
// and changes are all zero or empty here, while the starting fingerprint is present and the
// preview revision advances by exactly one.
TEST_F(EvaluationHistoryTest, ACorrectionBatchsDetail) {
  const std::int64_t batch = correct_contact();
  auto detail = views_.correction_batch_detail(ticket(), {EvaluationKind::ContactCorrection, batch});
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  EXPECT_EQ(detail->row.contact_batch_id, batch);
  EXPECT_EQ(detail->row.reevaluation_id, std::nullopt);
  EXPECT_EQ(detail->row.trigger, TriggerKind::ContactCorrection);
  EXPECT_EQ(detail->row.finished_at, "2024-03-06T09:00:01.000+02:00");
  EXPECT_EQ(detail->legacy_reevaluation_id, std::nullopt);
  const committed::EvaluationEffects& e = detail->effects;
  EXPECT_EQ(e.trigger_import_id, std::nullopt);  // an ordinary correction
  EXPECT_EQ(e.trigger_resolution_event_id, std::nullopt);
  ASSERT_TRUE(e.from_fingerprint.has_value());
  EXPECT_EQ(e.from_fingerprint->size(), 64u);
  EXPECT_EQ(e.to_preview_revision, e.from_preview_revision + 1);
  EXPECT_EQ(e.phones_before, committed::EvaluationPhoneCounts{});
  EXPECT_EQ(e.phones_after, committed::EvaluationPhoneCounts{});
  EXPECT_TRUE(e.counts.empty());
  EXPECT_FALSE(e.counts_truncated);
  EXPECT_EQ(e.key_change_count, 0);
  EXPECT_FALSE(e.key_changes_truncated);
  EXPECT_EQ(e.transaction_change_count, 0);
  // A batch without an evaluation (a rename) is not in the history.
  change_contact(contact_id_of("Basel"), tovren::testing::ContactChange{"Rename", "B", "B", false, {}});
  // The batch row exists, so the NOT_FOUND below comes from its missing evaluation and not from an
  // unknown id.
  const std::int64_t rename = id_of("SELECT max(batch_id) FROM contact_change_batch");
  EXPECT_EQ(code_of(views_.correction_batch_detail(ticket(), {EvaluationKind::ContactCorrection, rename})),
            "NOT_FOUND");
  // The same id read as a rule run reads other tables.
  auto as_run = views_.correction_batch_detail(ticket(), {EvaluationKind::Legacy, batch});
  // Batches and rule runs are numbered separately, so this number may or may not also belong to an
  // imported run. Either answer is accepted, as long as a run that is found is not reported as a
  // correction.
  if (as_run) {
    EXPECT_NE(as_run->row.trigger, TriggerKind::ContactCorrection);
  } else {
    EXPECT_EQ(as_run.error().code, "NOT_FOUND");
  }
}

TEST_F(EvaluationHistoryTest, ArgumentFormsOfTheTwoCommands) {
  // The optional is nested to separate two outcomes: an outer nullopt means the filter is refused,
  // an outer value holding an empty inner one means it is accepted and selects every trigger. An
  // accepted filter is an object with at most the trigger member or an array of exactly one name.
  // A name is case-sensitive text or an object mapping it to null.
  const struct {
    Json filter;
    std::optional<std::optional<TriggerKind>> parsed;  // none: refused
  } filters[] = {
      {Json::object(), std::optional<TriggerKind>()},
      {Json{{"trigger", nullptr}}, std::optional<TriggerKind>()},
      {Json::array({"ExplicitRules"}), std::optional<TriggerKind>(TriggerKind::ExplicitRules)},
      {Json{{"trigger", "ContactCorrection"}}, std::optional<TriggerKind>(TriggerKind::ContactCorrection)},
      {Json{{"trigger", {{"ExplicitRebuild", nullptr}}}}, std::optional<TriggerKind>(TriggerKind::ExplicitRebuild)},
      {Json(nullptr), std::nullopt},
      {Json("ExplicitRules"), std::nullopt},
      {Json::array(), std::nullopt},
      {Json::array({"ExplicitRules", "ExplicitRebuild"}), std::nullopt},
      {Json{{"trigger", "explicitrules"}}, std::nullopt},
      {Json{{"trigger", "ContactCorrection"}, {"x", 1}}, std::nullopt},
      {Json{{"trigger", {{"ExplicitRebuild", 1}}}}, std::nullopt},
      {Json{{"trigger", std::string(5000, 'a')}}, std::nullopt},
  };
  for (const auto& f : filters) {
    auto parsed = commands::parse_trigger_filter(f.filter);
    EXPECT_EQ(parsed.has_value(), f.parsed.has_value()) << f.filter.dump();
    // The values are compared when both sides have one; a mismatch in acceptance has already been
    // reported above.
    if (parsed && f.parsed) {
      EXPECT_EQ(*parsed, *f.parsed) << f.filter.dump();
    }
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "INVALID_FILTER");
    }
  }
  // An id must be a JSON integer from 1 to 9007199254740991, which is 2^53 - 1; one more is
  // refused, and so are 5.0 and the text "5". Member order is free, but both members are required
  // and a third is refused. The array form takes the kind first and then the id.
  const struct {
    Json ref;
    std::optional<committed::EvaluationRef> parsed;
  } refs[] = {
      {Json{{"kind", "Legacy"}, {"id", 5}}, committed::EvaluationRef{EvaluationKind::Legacy, 5}},
      {Json{{"id", 5}, {"kind", "Legacy"}}, committed::EvaluationRef{EvaluationKind::Legacy, 5}},
      {Json::array({"Legacy", 5}), committed::EvaluationRef{EvaluationKind::Legacy, 5}},
      {Json{{"kind", {{"ContactCorrection", nullptr}}}, {"id", 2}},
       committed::EvaluationRef{EvaluationKind::ContactCorrection, 2}},
      {Json{{"kind", "Legacy"}, {"id", 9'007'199'254'740'991LL}},
       committed::EvaluationRef{EvaluationKind::Legacy, 9'007'199'254'740'991LL}},
      {Json{{"kind", "Legacy"}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", 5}, {"x", 0}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", 5.0}}, std::nullopt},
      {Json{{"kind", "legacy"}, {"id", 5}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", 0}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", -1}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", 9'007'199'254'740'992LL}}, std::nullopt},
      {Json{{"kind", "Legacy"}, {"id", "5"}}, std::nullopt},
      {Json::array({"Legacy"}), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& r : refs) {
    auto parsed = commands::parse_evaluation_ref(r.ref);
    EXPECT_EQ(parsed.has_value(), r.parsed.has_value()) << r.ref.dump();
    if (parsed && r.parsed) {
      EXPECT_EQ(*parsed, *r.parsed) << r.ref.dump();
    }
  }
}

TEST_F(EvaluationHistoryTest, TheDispatchedReplyListsItsKeysInByteOrder) {
  write_run(base_ + 1, "ExplicitRules", 5);
  const commands::ViewSession session{nullptr, ticket()};
  auto reply = commands::dispatch_view_request(
      views_, session, "history_reevaluations_page",
      Json{{"filter", Json::object()}, {"page", {{"offset", 0}, {"limit", 5}}}});
  ASSERT_TRUE(reply.has_value()) << code_of(reply);
  std::vector<std::string> keys;
  // Iterating ordered_json follows the stored order, so the collected names show the order in the
  // reply itself.
  for (auto it = reply->begin(); it != reply->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"count", "next_offset", "revision", "rows"}));
  const Json& row = (*reply)["rows"][0];
  // The sorting reaches nested objects as well: the row starts with contact_batch_id, and the
  // reference inside it has id ahead of kind.
  EXPECT_EQ(row.begin().key(), "contact_batch_id");
  EXPECT_EQ(row["evaluation_ref"], (Json{{"id", base_ + 1}, {"kind", "Legacy"}}));
  // Only base_ + 1 was written, so base_ + 9 is a well-formed reference to no run.
  EXPECT_EQ(code_of(commands::dispatch_view_request(views_, session, "history_reevaluation_detail",
                                                    Json{{"evaluationRef", {{"kind", "Legacy"}, {"id", base_ + 9}}}})),
            "NOT_FOUND");
  // The surplus argument decides the answer, whether or not a run 2 exists.
  EXPECT_EQ(code_of(commands::dispatch_view_request(views_, session, "history_reevaluation_detail",
                                                    Json{{"evaluationRef", {{"kind", "Legacy"}, {"id", 2}}},
                                                         {"extra", 1}})),
            "INVALID_FILTER");
}

}  // namespace
}  // namespace evaluation_history_test
}  // namespace tovren::committed_services
