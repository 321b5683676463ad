// The re-evaluation job's run on real workspaces: a rebuild and a rules
// re-evaluation over committed statements and contacts (match results,
// phone evaluations, generations, holders, change and count rows, the run's
// record and the new revision), the kind and revision checks that write
// nothing, an adoption that carries the Active resolutions forward, the
// resolutions a changed basis puts into review, the rule-set record, the
// consistency check on its own, cancels at random moments, and the units
// counted inside long statements (the same rows, a cancel inside any
// statement).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "application/committed/reevaluation_port.h"
#include "application/committed/reevaluation_start.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "committed_workspace.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/reevaluation_state_row.h"
#include "infrastructure/committed/reevaluation_writer.h"
#include "infrastructure/committed/rule_set_record.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::operations {
namespace run_test {

namespace phase = app::operation_phase;

// Counts the stored derived rows again into the tables beside them.
constexpr const char* kCountTheStoredRows =
    "DELETE FROM account_view_count; INSERT INTO account_view_count SELECT account_id,transaction_type,direction,"
    "match_status,conflict_state,sale_ready,review_kind,is_current,is_break,count(*) FROM transaction_view_state "
    "GROUP BY 1,2,3,4,5,6,7,8,9;";
using testing::ContactCard;
using testing::StatementRaw;

StatementRaw merchant_row(std::string number, std::string phone, std::string account = "ACC-1") {
  StatementRaw raw = testing::plain_statement_raw(std::move(number), std::move(account));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(phone);
  return raw;
}

std::string cell_text(const sqlite::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  if (const auto* t = std::get_if<std::string>(&value)) return *t;
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value)) return "blob" + std::to_string(b->size());
  return "?";
}

// The row's columns joined by "|".
std::string row_line(const sqlite::Row& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + cell_text(row[i]);
  return line;
}

// Every row of `sql` on `c` appended to `out` as its row_line.
void append_lines(sqlite::Connection& c, const std::string& sql, std::vector<std::string>& out) {
  auto rows = sqlite::query_rows(c, sql);
  ASSERT_TRUE(rows.has_value()) << sql;
  for (const sqlite::Row& row : *rows) out.push_back(row_line(row));
}

ReevaluationClock fixed_clock() {
  return [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(platform::ClockReading{1'710'000'000'000, 120}); };
}

class ReevaluationRun : public testing::CommittedWorkspaceFixture {
 protected:
  std::expected<void, domain::ReevaluationError> run(std::uint8_t kind, std::int64_t revision,
                                                     std::shared_ptr<app::OperationRecord> record = nullptr) {
    if (!record) record = std::make_shared<app::OperationRecord>(kind);
    SessionReevaluationPort port(ticket());
    return port.run(kind, revision, domain::built_in_rule_set(), clock_, record);
  }
  std::string code_of(std::uint8_t kind, std::int64_t revision) {
    auto ran = run(kind, revision);
    return ran ? std::string("ok") : ran.error().code;
  }
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1"); }

  // Every row of `sql`, its columns joined by "|".
  std::vector<std::string> lines(const std::string& sql) {
    std::vector<std::string> out;
    read_workspace([&](sqlite::Connection& c) { append_lines(c, sql, out); });
    return out;
  }
  std::string match_of(std::string_view number) {
    const auto found = lines(
        "SELECT m.status,coalesce(m.conflict_state,'-'),m.reason,coalesce(c.display_name,'-'),m.holder_count,"
        "m.normalized_key IS NOT NULL,m.explicitly_stale FROM match_result m JOIN business_transaction b USING("
        "transaction_id) LEFT JOIN contact c ON c.contact_id=m.attributed_contact_id WHERE b.transaction_number=" +
        testing::sql_quote(number));
    return found.empty() ? "none" : found.front();
  }

  // Whether each transaction's derived row equals its recomputation through
  // the views, and how many of them read current ("current/rows").
  std::string views_proved() {
    std::string out = "unread";
    read_workspace([&](sqlite::Connection& c) {
      out = tovren::database::check_transaction_views(c).has_value() ? "proved " : "differs ";
      auto rows = sqlite::query_rows(c, "SELECT sum(is_current),count(*) FROM transaction_view_state");
      out += rows && !rows->empty() ? cell_text((*rows)[0][0]) + "/" + cell_text((*rows)[0][1]) : "?";
    });
    return out;
  }

  // Two contacts share one key, a third holds one alone; a statement with a
  // row of each match situation.
  void commit_sample() {
    commit_contacts({ContactCard{"Alice", {"0521234567"}}, ContactCard{"Bob", {"0531111111"}},
                     ContactCard{"Carol", {"053-1111111"}}},
                    testing::source_file(1));
    commit_statement({merchant_row("1", "0521234567"), merchant_row("2", "0531111111"),
                      merchant_row("3", "0549999999"), merchant_row("4", ""), merchant_row("5", "abc"),
                      testing::plain_statement_raw("6")},
                     testing::source_file(2));
  }

  ReevaluationClock clock_ = fixed_clock();
};

TEST_F(ReevaluationRun, ARebuildRecomputesEveryMatchAndRecordsTheRun) {
  commit_sample();
  const std::int64_t before = revision();
  auto record = std::make_shared<app::OperationRecord>(3);
  ASSERT_TRUE(run(3, before, record)) << run(3, before).error().code;
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(record->state.load(), phase::kPublishing);  // moved past the cancel point
  EXPECT_GT(record->progress_done.load(), 6U);
  EXPECT_EQ(record->progress_total.load(), app::kOperationTotalUnknown);

  EXPECT_EQ(match_of("1"), "Matched|-|UniqueHolder|Alice|1|1|0");
  EXPECT_EQ(match_of("2"), "Conflict|Unresolved|SharedKey|-|2|1|0");
  EXPECT_EQ(match_of("3"), "Unmatched|-|NoHolder|-|0|1|0");
  EXPECT_EQ(match_of("4"), "NotMatchable|-|NoPhone|-|0|0|0");
  EXPECT_EQ(match_of("5"), "NotMatchable|-|Invalid|-|0|0|0");
  EXPECT_EQ(match_of("6"), "NotApplicable|-|TypeHasNoMatchingField|-|0|0|0");
  // The whole re-evaluation gives every row again: each fresh.
  EXPECT_EQ(views_proved(), "proved 6/6");

  // The run's record: every phone (three contact phones, four transaction
  // phones) and every transaction; the evaluations kept their revisions.
  EXPECT_EQ(lines("SELECT reevaluation_id,trigger_kind,from_rule_version,to_rule_version,from_preview_revision,"
                  "to_preview_revision,transactions_evaluated,phones_evaluated,phones_valid_before,"
                  "phones_invalid_before,phones_valid_after,phones_invalid_after,started_at FROM reevaluation"),
            (std::vector<std::string>{"1|ExplicitRebuild|v2-reviewed|v2-reviewed|" + std::to_string(before) + "|" +
                                      std::to_string(before + 1) + "|6|7|6|1|6|1|2024-03-09T18:00:00.000+02:00"}));
  EXPECT_EQ(lines("SELECT count(*),count(from_input_fingerprint),sum(to_phone_revision IS NOT NULL) FROM "
                  "reevaluation_transaction_change WHERE reevaluation_id=1"),
            (std::vector<std::string>{"6|6|4"}));
  EXPECT_EQ(lines("SELECT DISTINCT revision,rule_version,evaluated_at FROM phone_evaluation"),
            (std::vector<std::string>{"1|v2-reviewed|2024-03-09T18:00:00.000+02:00"}));
  // Fourteen count rows per account, zero counts included.
  EXPECT_EQ(lines("SELECT side,status,conflict_state,record_count FROM reevaluation_count WHERE record_count>0 "
                  "ORDER BY side,status,conflict_state"),
            (std::vector<std::string>{"After|Conflict|Unresolved|1", "After|Matched|None|1",
                                      "After|NotApplicable|None|1", "After|NotMatchable|None|2",
                                      "After|Unmatched|None|1", "Before|Conflict|Unresolved|1",
                                      "Before|Matched|None|1", "Before|NotApplicable|None|1",
                                      "Before|NotMatchable|None|2", "Before|Unmatched|None|1"}));
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_count"), 14);
  // The fixture's generations carry no true holder-set fingerprint but the
  // running matching fingerprint and the right holders: they stay.
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_key_change"), 0);

  // The state reads current; a second rebuild writes a second record.
  SessionReevaluationPort port(ticket());
  auto state = port.state(ticket(), domain::built_in_rule_set());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->reevaluation_required);
  EXPECT_EQ(state->revision, std::to_string(before + 1));
  ASSERT_TRUE(run(3, before + 1));
  EXPECT_EQ(lines("SELECT reevaluation_id,from_input_fingerprint=to_input_fingerprint FROM "
                  "reevaluation_transaction_change WHERE reevaluation_id=2 GROUP BY 2"),
            (std::vector<std::string>{"2|1"}));
}

TEST_F(ReevaluationRun, ARulesReevaluationClassifiesAWorkspaceAndOpensGenerationsWhereTheBasisChanged) {
  commit_sample();
  // No classification yet, and Alice's key recorded under another
  // fingerprint with nobody holding it.
  write("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
  write_key_generation("0521234567", std::vector<std::int64_t>{}, "zeroblob(32)");
  const std::int64_t before = revision();
  ASSERT_TRUE(run(2, before));
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(lines("SELECT trigger_kind,from_matching_fingerprint IS NULL FROM reevaluation"),
            (std::vector<std::string>{"ExplicitRules|1"}));
  EXPECT_EQ(lines("SELECT k.normalized_key,k.from_generation_id IS NOT NULL,g.holder_count,g.resolution_event_id "
                  "IS NULL,g.matching_fingerprint=(SELECT matching_fingerprint FROM rule_set WHERE "
                  "rule_version='v2-reviewed') FROM reevaluation_key_change k JOIN phone_key_generation g ON "
                  "g.generation_id=k.to_generation_id"),
            (std::vector<std::string>{"0521234567|1|1|1|1"}));
  EXPECT_EQ(lines("SELECT normalized_key,contact_id FROM phone_key_holder WHERE normalized_key='0521234567'"),
            (std::vector<std::string>{"0521234567|" + std::to_string(contact_id_of("Alice"))}));
  EXPECT_EQ(match_of("1"), "Matched|-|UniqueHolder|Alice|1|1|0");
  // A second rules re-evaluation finds the rules unchanged.
  EXPECT_EQ(code_of(2, before + 1), "REEVALUATION_RULES_UNCHANGED");
}

TEST_F(ReevaluationRun, RefusedRunsWriteNothing) {
  commit_sample();
  const std::int64_t at = revision();
  struct Case {
    std::uint8_t kind;
    std::int64_t revision;
    const char* setup;
    const char* code;
  };
  const Case cases[] = {
      {2, at, nullptr, "REEVALUATION_RULES_UNCHANGED"},
      {3, at - 1, nullptr, "VIEW_STALE"},
      {3, at + 1, nullptr, "VIEW_STALE"},
      {9, at, nullptr, "INVALID_REEVALUATION_REQUEST"},
      {0, at, nullptr, "INVALID_REEVALUATION_REQUEST"},
      {1, at, "UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;", "REEVALUATION_REQUIRED"},
      {1, at, "UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;",
       "REEVALUATION_REQUIRED"},
  };
  for (const Case& c : cases) {
    if (c.setup) write(c.setup);
    EXPECT_EQ(code_of(c.kind, c.revision), c.code) << int(c.kind) << " at " << c.revision;
    EXPECT_EQ(revision(), at);
  }
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation"), 0);
  // The clock is read at the start.
  clock_ = [] {
    return std::expected<platform::ClockReading, platform::ClockUnavailable>(std::unexpected(platform::ClockUnavailable{}));
  };
  EXPECT_EQ(code_of(3, at), "CLOCK_UNAVAILABLE");
  EXPECT_EQ(revision(), at);
}

TEST_F(ReevaluationRun, AnAdoptionCarriesActiveResolutionsForwardWithoutARecord) {
  commit_sample();
  activate_resolution("0531111111", contact_id_of("Bob"));
  // A statement on the shared key opens its generation with the resolution;
  // the rebuild brings the earlier statement's matches under it.
  commit_statement({merchant_row("7", "0531111111")}, testing::source_file(3));
  ASSERT_EQ(code_of(3, revision()), "ok");
  write("UPDATE workspace_state SET active_rule_version='v1-reviewed' WHERE singleton=1;");
  const std::int64_t before = revision();
  ASSERT_EQ(code_of(1, before), "ok");
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(lines("SELECT active_rule_version FROM workspace_state"), (std::vector<std::string>{"v2-reviewed"}));
  EXPECT_EQ(lines("SELECT e.event_type,e.state_after,e.cause_code,e.previous_event_id IS NOT NULL,c.state FROM "
                  "resolution_event e JOIN resolution_current c ON c.event_id=e.event_id"),
            (std::vector<std::string>{"CarriedForward|Active|MatchingRulesUnchanged|1|Active"}));
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation"), 1);  // the rebuild's only
  EXPECT_EQ(match_of("2"), "Conflict|Resolved|SharedKey|Bob|2|1|0");
  EXPECT_EQ(views_proved(), "proved 7/7");
}

TEST_F(ReevaluationRun, ResolutionsWhoseBasisWentAreReviewedAndOthersKept) {
  commit_sample();
  // The shared key's resolution with its generation under another
  // fingerprint: review, cause MatchingRulesChanged. A resolution whose
  // key's holders only grew stays Active and is carried by the new
  // generation.
  activate_resolution("0531111111", contact_id_of("Bob"));
  write_key_generation("0531111111", std::nullopt, "zeroblob(32)");
  commit_contacts({ContactCard{"Dan", {"0521234567"}}}, testing::source_file(3));
  write_key_generation("0521234567", std::vector<std::int64_t>{contact_id_of("Alice")});
  activate_resolution("0521234567", contact_id_of("Alice"));
  ASSERT_TRUE(run(3, revision()));
  EXPECT_EQ(lines("SELECT c.normalized_key,c.state,e.event_type,e.cause_code FROM resolution_current c JOIN "
                  "resolution_event e ON e.event_id=c.event_id ORDER BY 1"),
            (std::vector<std::string>{"0521234567|Active|Activated|OwnerChoice",
                                      "0531111111|NeedsReview|NeedsReview|MatchingRulesChanged"}));
  EXPECT_EQ(match_of("2"), "Conflict|NeedsReview|ResolutionNeedsReview|-|2|1|0");
  EXPECT_EQ(match_of("1"), "Conflict|Resolved|SharedKey|Alice|2|1|0");
  EXPECT_EQ(views_proved(), "proved 6/6");
  EXPECT_EQ(lines("SELECT g.holder_count,g.resolution_event_id=c.event_id FROM phone_key_current k JOIN "
                  "phone_key_generation g USING(generation_id) JOIN resolution_current c USING(normalized_key) ORDER "
                  "BY k.normalized_key"),
            (std::vector<std::string>{"2|1", "2|1"}));
}

// The built-in rules under the same version with another display version.
class AlteredRules final : public domain::RuleSet {
 public:
  explicit AlteredRules(std::string_view version) : version_(version) {
    versions_ = domain::built_in_rule_set().component_versions();
    versions_.display = "display-altered";
  }
  std::string_view rule_version() const override { return version_; }
  Sha256Digest matching_fingerprint() const override { return domain::built_in_rule_set().matching_fingerprint(); }
  domain::PhoneEvaluation evaluate_phone(std::string_view raw) const override {
    return domain::built_in_rule_set().evaluate_phone(raw);
  }
  std::optional<std::size_t> matching_field(domain::TransactionType type) const override {
    return domain::built_in_rule_set().matching_field(type);
  }
  domain::NormalizedPhoneKey matching_key(const domain::NormalizedPhoneKey& key) const override { return key; }
  const domain::RuleComponentVersions& component_versions() const override { return versions_; }

 private:
  std::string version_;
  domain::RuleComponentVersions versions_;
};

TEST_F(ReevaluationRun, TheRuleSetRecordRefusesAnotherDefinitionAndMapsStatementFailures) {
  const AlteredRules altered("v2-reviewed");
  SessionReevaluationPort port(ticket());
  auto record = std::make_shared<app::OperationRecord>(3);
  auto ran = port.run(3, revision(), altered, clock_, record);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, "RULE_DEFINITION_MISMATCH");
  read_workspace([&](sqlite::Connection& c) {
    EXPECT_TRUE(committed::ensure_rule_set(c, domain::built_in_rule_set()));
    // A new version cannot be inserted through a read snapshot: the
    // statement's failure is the re-evaluation's own code.
    const AlteredRules unknown("v9-new");
    EXPECT_EQ(committed::ensure_rule_set(c, unknown),
              std::unexpected(domain::ReevaluationError{"REEVALUATION_FAILED", std::nullopt}));
  });
  using K = sqlite::SqliteErrorKind;
  const std::pair<K, domain::ReevaluationError> mapped[] = {
      {K::Interrupt, {"REEVALUATION_CANCELLED", std::nullopt}}, {K::Busy, {"WORKSPACE_BUSY", std::nullopt}},
      {K::Locked, {"WORKSPACE_BUSY", std::nullopt}},           {K::Full, {"REEVALUATION_FAILED", "DiskFull"}},
      {K::Constraint, {"REEVALUATION_FAILED", std::nullopt}},
  };
  for (const auto& [kind, expected] : mapped) {
    sqlite::SqliteError error;
    error.kind = kind;
    EXPECT_EQ(committed::reevaluation_db_error(error), expected) << static_cast<int>(kind);
  }
}

TEST_F(ReevaluationRun, TheConsistencyCheckFindsStaleResultsAndStrayHolders) {
  commit_sample();
  // `sql` written, then the check of `kind`, in one write that is rolled
  // back.
  const auto check = [&](const std::string& sql, std::uint8_t kind) {
    keys::SessionWriteAdmission admission(ticket());
    std::string code;
    (void)r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                   [&](sqlite::Connection& c) -> std::expected<int, int> {
                                     if (!sql.empty() && !c.exec(sql)) {
                                       code = "setup failed";
                                       return std::unexpected(1);
                                     }
                                     std::atomic<std::uint64_t> progress{0};
                                     committed::MatchingRunControl control;
                                     control.progress = &progress;
                                     auto checked = committed::check_matching_consistency(
                                         c, domain::built_in_rule_set(), kind, control);
                                     code = checked ? "ok" : checked.error().code;
                                     return std::unexpected(1);
                                   });
    return code;
  };
  ASSERT_TRUE(run(3, revision()));
  EXPECT_EQ(check("", 3), "ok");
  // A holder of a key that no effective phone holds and no transaction
  // matches.
  write_key_generation("0559999999", std::vector<std::int64_t>{contact_id_of("Alice")});
  EXPECT_EQ(check("", 3), "REEVALUATION_FAILED");
  EXPECT_EQ(check("", 2), "REEVALUATION_FAILED");
  EXPECT_EQ(check("", 1), "ok");  // an adoption does not rebuild holders
  EXPECT_EQ(check("UPDATE phone_key_current SET generation_id=999999 WHERE normalized_key='0559999999';", 1),
            "REEVALUATION_FAILED")
      << "a deferred foreign key left dangling";
  const std::string tid = std::to_string(transaction_id_of("1"));
  EXPECT_EQ(check("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" + tid + ";", 1),
            "REEVALUATION_FAILED");
  EXPECT_EQ(check("UPDATE match_result SET matching_fingerprint=zeroblob(32) WHERE transaction_id=" + tid + ";", 3),
            "REEVALUATION_FAILED");
}

// The check of the derived rows, whole and in ranges of one id each (the
// helpers' pieces, their counts added up), refuses a stored column that
// differs from its recomputation, and a change of an input of the freshness
// that the stored rows did not follow, as a settle that missed it would leave
// them: the write's marks are taken away and the counts beside the rows made
// to agree with them, so that only the recomputation of the rows can tell.
TEST_F(ReevaluationRun, TheViewCheckRefusesEveryDerivedColumnAndEveryFreshnessInputChangedAlone) {
  commit_sample();
  activate_resolution("0531111111", contact_id_of("Bob"));
  commit_statement({merchant_row("7", "0531111111")}, testing::source_file(3));
  ASSERT_EQ(code_of(3, revision()), "ok");
  ASSERT_EQ(match_of("1"), "Matched|-|UniqueHolder|Alice|1|1|0");
  ASSERT_EQ(match_of("2"), "Conflict|Resolved|SharedKey|Bob|2|1|0");
  ASSERT_EQ(views_proved(), "proved 7/7");
  const std::string matched = std::to_string(transaction_id_of("1"));
  const std::string shared = std::to_string(transaction_id_of("2"));
  const std::string bob = std::to_string(contact_id_of("Bob"));
  const std::string carol = std::to_string(contact_id_of("Carol"));
  // `sql` written in a write that is rolled back, then both checks:
  // "whole|ranges", each "sound" or "refused".
  const auto checked = [&](const std::string& sql) {
    keys::SessionWriteAdmission admission(ticket());
    std::string out = "not run";
    (void)r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
      if (!c.exec(sql + "DELETE FROM view_pending_key; DELETE FROM view_pending_transaction;" + kCountTheStoredRows)) {
        out = "setup failed";
        return std::unexpected(1);
      }
      const auto whole = database::check_transaction_views(c);
      auto last = sqlite::query_int64(c, "SELECT max((SELECT max(transaction_id) FROM business_transaction),"
                                         "(SELECT max(transaction_id) FROM transaction_view_state))");
      bool ranges = last && *last;
      database::ViewBucketCounts counts;
      for (std::int64_t id = 1; ranges && id <= **last; ++id) {
        ranges = database::check_transaction_view_rows(c, id, id, &counts).has_value();
      }
      ranges = ranges && database::check_transaction_view_counts(c, counts).has_value();
      out = std::string(whole ? "sound" : "refused") + "|" + (ranges ? "sound" : "refused");
      return std::unexpected(1);
    });
    return out;
  };
  EXPECT_EQ(checked(""), "sound|sound");
  const std::string row = " WHERE transaction_id=" + matched + ";";
  const std::string corruptions[] = {
      // Each stored column of a row, and a row missing or left over.
      "UPDATE transaction_view_state SET account_id=account_id+1" + row,
      "UPDATE transaction_view_state SET transaction_type='Administration'" + row,
      "UPDATE transaction_view_state SET direction=direction||'x'" + row,
      "UPDATE transaction_view_state SET match_status='Unmatched'" + row,
      "UPDATE transaction_view_state SET conflict_state='Resolved'" + row,
      "UPDATE transaction_view_state SET sale_ready=1-sale_ready" + row,
      "UPDATE transaction_view_state SET review_kind='Approved'" + row,
      "UPDATE transaction_view_state SET is_current=1-is_current" + row,
      "UPDATE transaction_view_state SET is_break=1-is_break" + row,
      "UPDATE transaction_view_state SET is_current=1-is_current WHERE transaction_id=" + shared + ";",
      "DELETE FROM transaction_view_state" + row,
      "INSERT INTO transaction_view_state SELECT 1000,account_id,transaction_type,direction,match_status,"
      "conflict_state,sale_ready,review_kind,is_current,is_break FROM transaction_view_state" + row,
      // The holders of a key: one more for a unique holder's key, another
      // contact as its only holder, one fewer for a shared key.
      "INSERT INTO phone_key_holder VALUES('0521234567'," + bob + ");",
      "DELETE FROM phone_key_holder WHERE normalized_key='0521234567'; INSERT INTO phone_key_holder "
      "VALUES('0521234567'," + carol + ");",
      "DELETE FROM phone_key_holder WHERE normalized_key='0531111111' AND contact_id=" + carol + ";",
      // The match result itself.
      "UPDATE match_result SET explicitly_stale=1" + row,
  };
  for (const std::string& corruption : corruptions) EXPECT_EQ(checked(corruption), "refused|refused") << corruption;
}

TEST_F(ReevaluationRun, ACancelAtAnyMomentLeavesTheWorkspaceAsItWas) {
  // Enough rows that the run takes a while.
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 150; ++i) rows.push_back(merchant_row("n" + std::to_string(i), "05" + std::to_string(20000000 + i * 7)));
  commit_contacts({ContactCard{"Alice", {"0520000000"}}}, testing::source_file(1));
  commit_statement(rows, testing::source_file(2));
  // How long one run takes, then cancels spread over that time.
  std::int64_t at = revision();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(3, at));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ++at;
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::uniform_int_distribution<std::int64_t> moment(0, took.count());
  int cancelled = 0;
  std::int64_t records = 1;
  for (int i = 0; i < 5; ++i) {
    auto record = std::make_shared<app::OperationRecord>(3);
    std::expected<void, domain::ReevaluationError> ran;
    std::thread job([&] { ran = run(3, at, record); });
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    std::uint8_t running = phase::kRunning;
    const bool asked = record->state.compare_exchange_strong(running, phase::kCancelling);
    job.join();
    if (asked) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().code, "REEVALUATION_CANCELLED");
      EXPECT_EQ(revision(), at);
      ++cancelled;
    } else {
      ASSERT_TRUE(ran) << ran.error().code;  // past the cancel point: it completed
      EXPECT_EQ(revision(), ++at);
      ++records;
    }
    EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation"), records);
  }
  std::printf("%d of 5 runs cancelled (one run takes %lld us)\n", cancelled, static_cast<long long>(took.count()));
}

// A rebuild's writer and consistency check in a W08 write that is rolled
// back, with statement units every `ops` instructions (0: none) and the
// cancel check answering true from its `cancel_at`-th call on (0: never).
// Answers the run's code, its calls of the cancel check and, when it ran to
// the end, every row it wrote, read inside the write.
struct InWriteRun {
  std::string code;
  std::uint64_t calls = 0;
  std::vector<std::string> rows;
};

class StatementUnits : public ReevaluationRun {
 protected:
  InWriteRun run_in_write(int ops, std::uint64_t cancel_at) {
    InWriteRun out;
    keys::SessionWriteAdmission admission(ticket());
    const std::int64_t at = revision();
    (void)r5::r5_write_transaction(admission, r5::WriteSite::W08, [&](sqlite::Connection& c) -> std::expected<int, int> {
      std::atomic<std::uint64_t> progress{0};
      committed::MatchingRunControl control;
      control.progress = &progress;
      control.cancel_requested = [&] { return ++out.calls >= cancel_at && cancel_at != 0; };
      committed::MatchingRunInputs inputs;
      inputs.rules = &domain::built_in_rule_set();
      inputs.run_time = "2024-03-10T09:00:00.000+02:00";
      inputs.clock = fixed_clock();
      inputs.from_rule_version = "v2-reviewed";
      inputs.from_revision = at;
      inputs.to_revision = at + 1;
      std::expected<void, domain::ReevaluationError> ran;
      {
        std::optional<committed::StatementProgressScope> units;
        if (ops > 0) units.emplace(c, control, ops);
        if (!c.exec("PRAGMA defer_foreign_keys=ON")) return std::unexpected(1);
        ran = committed::reevaluate_matching(c, inputs, control);
        if (ran) ran = committed::check_matching_consistency(c, domain::built_in_rule_set(), 3, control);
      }
      out.code = ran ? "ok" : ran.error().code;
      if (ran) {
        for (const char* sql :
             {"SELECT * FROM match_result ORDER BY transaction_id", "SELECT * FROM phone_evaluation ORDER BY phone_id",
              "SELECT * FROM phone_key_generation ORDER BY generation_id", "SELECT * FROM phone_key_current",
              "SELECT * FROM phone_key_holder", "SELECT * FROM reevaluation",
              "SELECT * FROM reevaluation_transaction_change ORDER BY transaction_id",
              "SELECT * FROM reevaluation_key_change ORDER BY normalized_key",
              "SELECT * FROM reevaluation_count ORDER BY account_id,side,status,conflict_state"}) {
          append_lines(c, sql, out.rows);
        }
      }
      return std::unexpected(1);
    });
    return out;
  }

  // What a run may change, read outside any write.
  std::vector<std::string> workspace_rows() {
    return lines(
        "SELECT (SELECT preview_revision FROM workspace_state),(SELECT count(*) FROM reevaluation),(SELECT count(*) "
        "FROM phone_key_generation),(SELECT count(*) FROM phone_key_holder),(SELECT group_concat(evaluated_at||"
        "status||hex(input_fingerprint)) FROM match_result),(SELECT group_concat(evaluated_at||revision) FROM "
        "phone_evaluation),(SELECT count(*) FROM reevaluation_transaction_change)");
  }
};

// Units counted inside statements change no row the rebuild writes: the
// same run with a unit every 50 instructions and without any.
TEST_F(StatementUnits, CountingInsideStatementsChangesNoRowOfTheRebuild) {
  commit_sample();
  const InWriteRun plain = run_in_write(0, 0);
  const InWriteRun counted = run_in_write(50, 0);
  ASSERT_EQ(plain.code, "ok");
  ASSERT_EQ(counted.code, "ok");
  EXPECT_FALSE(plain.rows.empty());
  EXPECT_EQ(counted.rows, plain.rows);
  // Many more checks: the statements' own units.
  EXPECT_GT(counted.calls, 2 * plain.calls);
}

// A cancel seen inside a statement interrupts it, whatever the statement
// (a read, a write, the consistency check's): the run answers cancelled,
// the rollback leaves the workspace as it was, and the session's next
// rebuild commits.
TEST_F(StatementUnits, ACancelInsideAnyStatementLeavesTheWorkspaceAsItWas) {
  commit_sample();
  const std::vector<std::string> before = workspace_rows();
  const InWriteRun whole = run_in_write(20, 0);
  ASSERT_EQ(whole.code, "ok");
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::uniform_int_distribution<std::uint64_t> moment(1, whole.calls);
  // The last check, the first (inside the run's first statement) and
  // random ones.
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t at = i == 0 ? whole.calls : i == 1 ? 1 : moment(random);
    const InWriteRun cancelled = run_in_write(20, at);
    EXPECT_EQ(cancelled.code, "REEVALUATION_CANCELLED") << "cancel at check " << at << " of " << whole.calls;
    EXPECT_EQ(workspace_rows(), before) << "cancel at check " << at;
  }
  // A long statement under the units counts them and stops at a cancel.
  read_workspace([](sqlite::Connection& c) {
    const char* sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200000) SELECT count(*) FROM n";
    struct Case {
      bool cancel;
      const char* code;
    };
    for (const Case& k : {Case{false, "ok"}, Case{true, "REEVALUATION_CANCELLED"}}) {
      std::atomic<std::uint64_t> progress{0};
      committed::MatchingRunControl control;
      control.progress = &progress;
      control.cancel_requested = [&] { return k.cancel && progress.load() >= 3; };
      std::string code;
      {
        committed::StatementProgressScope units(c, control, 1000);
        auto statement = c.prepare(sql);
        ASSERT_TRUE(statement.has_value());
        auto stepped = statement->step();
        code = stepped ? "ok" : committed::reevaluation_db_error(stepped.error()).code;
      }
      EXPECT_EQ(code, k.code);
      EXPECT_EQ(progress.load() == 3, k.cancel) << progress.load();
      EXPECT_GT(progress.load(), 2U);
      // Once the scope has ended, statements count nothing.
      const std::uint64_t after_scope = progress.load();
      auto again = c.prepare(sql);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->step().has_value());
      EXPECT_EQ(progress.load(), after_scope);
    }
  });
  ASSERT_EQ(code_of(3, revision()), "ok");
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation"), 1);
}

// A contact correction that touches no key evaluates no transaction: a
// stored result that was tampered with stays as it is (the consistency
// check is the one to find it).
TEST_F(ReevaluationRun, AContactCorrectionLeavesTheTransactionsOfUntouchedKeysAlone) {
  commit_sample();
  ASSERT_TRUE(run(3, revision()));
  const std::string tid = std::to_string(transaction_id_of("1"));
  write("UPDATE match_result SET input_fingerprint=zeroblob(32),evaluated_at='2020-01-01T00:00:00.000+00:00' WHERE "
        "transaction_id=" + tid + ";");
  // The run in a write that is rolled back: the contact-change caller would
  // add its batch row after it.
  std::vector<std::string> seen;
  keys::SessionWriteAdmission admission(ticket());
  (void)r5::r5_write_transaction(admission, r5::WriteSite::W07, [&](sqlite::Connection& c) -> std::expected<int, int> {
    std::atomic<std::uint64_t> progress{0};
    committed::MatchingRunControl control;
    control.progress = &progress;
    committed::MatchingRunInputs inputs;
    inputs.rules = &domain::built_in_rule_set();
    inputs.run_time = "2024-03-10T09:00:00.000+02:00";
    inputs.clock = fixed_clock();
    inputs.correction = committed::ContactCorrectionContext{77, {6, 1, 0, 0, 0}};
    auto ran = committed::reevaluate_matching(c, inputs, control);
    seen.push_back(ran ? "ok" : ran.error().code);
    for (const char* sql :
         {"SELECT transaction_id,before_status,after_status FROM contact_evaluation_transaction_change",
          "SELECT count(*) FROM match_result WHERE evaluated_at='2024-03-10T09:00:00.000+02:00'",
          "SELECT cause,transactions_evaluated,phones_evaluated FROM contact_change_evaluation",
          "SELECT side,state,entry_count FROM contact_evaluation_phone_count WHERE entry_count>0 ORDER BY 1,2",
          "SELECT count(*) FROM reevaluation"}) {
      auto rows = sqlite::query_rows(c, sql);
      if (!rows) return std::unexpected(1);
      for (const sqlite::Row& row : *rows) seen.push_back(row_line(row));
    }
    return std::unexpected(1);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "0", "ContactCorrection|0|0", "After|Invalid|1", "After|Valid|6",
                                            "Before|Invalid|1", "Before|Valid|6", "1"}));
}

// The standard history and a statement whose payments carry point-of-sale
// phones (column Z): one a contact's key, one a key nobody holds that no
// payment is matched by.
const std::vector<testing::ImportFile>& imports_with_point_of_sale_phones() {
  static const std::vector<testing::ImportFile> files = [] {
    std::vector<testing::ImportFile> all = testing::standard_imports();
    testing::StatementRaw held = testing::merchant_row("5100001", std::string(testing::StandardWorkspace::kAmalKey), "ACC-2");
    held[25] = std::string(testing::StandardWorkspace::kDanaKey);
    testing::StatementRaw unheld =
        testing::merchant_row("5100002", std::string(testing::StandardWorkspace::kUnheldKey), "ACC-2");
    unheld[25] = "0599123456";
    all.push_back(testing::StatementFile{"statement-pos.xlsx", {held, unheld}});
    return all;
  }();
  return files;
}

// The standard history imported through the import road, point-of-sale
// phones included: a rebuild recomputes exactly the inputs and matches the
// imports wrote, and keeps every generation the imports opened.
class RebuildAfterImports : public testing::ImportedWorkspaceFixture {
 protected:
  const std::vector<testing::ImportFile>& imports() const override { return imports_with_point_of_sale_phones(); }
  std::vector<std::string> lines(const std::string& sql) {
    std::vector<std::string> out;
    read_workspace([&](sqlite::Connection& c) { append_lines(c, sql, out); });
    return out;
  }
};

TEST_F(RebuildAfterImports, ARebuildOfImportedDataChangesNoMatchInput) {
  // The fixture's point-of-sale phones are valid keys of their own.
  ASSERT_EQ(id_of("SELECT count(*) FROM phone_entry p JOIN phone_evaluation e USING(phone_id) WHERE "
                  "p.field_code='Z' AND e.state='Valid'"),
            2);
  const std::int64_t at = id_of("SELECT preview_revision FROM workspace_state");
  const std::int64_t transactions = id_of("SELECT count(*) FROM business_transaction");
  SessionReevaluationPort port(ticket());
  auto ran = port.run(3, at, domain::built_in_rule_set(), fixed_clock(), std::make_shared<app::OperationRecord>(3));
  ASSERT_TRUE(ran) << ran.error().code;
  // The contact import recorded its own run before.
  const std::string run = std::to_string(id_of("SELECT max(reevaluation_id) FROM reevaluation"));
  EXPECT_EQ(lines("SELECT trigger_kind,transactions_evaluated FROM reevaluation WHERE reevaluation_id=" + run),
            (std::vector<std::string>{"ExplicitRebuild|" + std::to_string(transactions)}));
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_transaction_change WHERE reevaluation_id=" + run), transactions);
  EXPECT_EQ(lines("SELECT b.transaction_number,b.transaction_type,m.status,m.reason,quote(c.from_phone_revision),"
                  "quote(c.to_phone_revision) FROM reevaluation_transaction_change c JOIN business_transaction b "
                  "USING(transaction_id) JOIN match_result m USING(transaction_id) WHERE (c.from_input_fingerprint IS "
                  "NOT c.to_input_fingerprint OR c.from_phone_revision IS NOT c.to_phone_revision) AND "
                  "c.reevaluation_id=" + run),
            std::vector<std::string>{});
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_count b JOIN reevaluation_count a USING(reevaluation_id,"
                  "account_id,status,conflict_state) WHERE b.side='Before' AND a.side='After' AND "
                  "a.record_count<>b.record_count AND reevaluation_id=" + run),
            0);
  EXPECT_EQ(lines("SELECT k.normalized_key,o.holder_count,n.holder_count,o.matching_fingerprint=n.matching_fingerprint,"
                  "o.holder_set_fingerprint=n.holder_set_fingerprint,quote(o.resolution_event_id) FROM "
                  "reevaluation_key_change k LEFT JOIN phone_key_generation o ON o.generation_id=k.from_generation_id JOIN "
                  "phone_key_generation n ON n.generation_id=k.to_generation_id WHERE k.reevaluation_id=" + run),
            std::vector<std::string>{});
  EXPECT_EQ(id_of("SELECT preview_revision FROM workspace_state"), at + 1);
}

// Dana removed (an event moving her head), then matching recomputed in a
// write that is rolled back: by the contact correction, which evaluates
// only the transactions of the keys the removal touched, or by a full
// rebuild of every transaction. Answers the active match results after the
// run, the run's evaluated transaction and phone counts, and whether the
// holder table is exactly what the effective contacts hold.
struct AfterRemoval {
  std::vector<std::string> results;
  std::vector<std::string> changes;  // the correction's change rows
  std::string counts;
  bool consistent = false;
};

class ContactCorrectionScope : public RebuildAfterImports {
 protected:
  AfterRemoval remove_dana(bool touched_only) {
    AfterRemoval out;
    const std::int64_t dana = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Dana'");
    const std::int64_t event = id_of("SELECT coalesce(max(event_id),0)+1 FROM contact_change_event");
    const std::int64_t batch = id_of("SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch");
    const std::int64_t at = id_of("SELECT preview_revision FROM workspace_state");
    const domain::RuleSet& rules = domain::built_in_rule_set();
    keys::SessionWriteAdmission admission(ticket());
    (void)r5::r5_write_transaction(admission, r5::WriteSite::W07, [&](sqlite::Connection& c) -> std::expected<int, int> {
      auto counts = committed::count_phones_by_state(c);
      auto state = committed::read_contact_phones(c, dana);
      EXPECT_TRUE(counts && state);
      if (!counts || !state) return std::unexpected(1);
      state->removed = true;
      auto appended = committed::append_contact_change_event(c, batch, event, std::nullopt, "RemoveContact", *state);
      EXPECT_TRUE(appended.has_value());
      std::atomic<std::uint64_t> progress{0};
      committed::MatchingRunControl control;
      control.progress = &progress;
      committed::MatchingRunInputs inputs;
      inputs.rules = &rules;
      inputs.run_time = "2024-03-10T09:00:00.000+02:00";
      inputs.clock = fixed_clock();
      inputs.from_rule_version = std::string(rules.rule_version());
      const Sha256Digest fingerprint = rules.matching_fingerprint();
      inputs.from_fingerprint = std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end());
      inputs.from_revision = at;
      inputs.to_revision = at + 1;
      if (touched_only) inputs.correction = committed::ContactCorrectionContext{batch, *counts};
      auto ran = committed::reevaluate_matching(c, inputs, control);
      EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error().code);
      append_lines(c,
                   "SELECT b.transaction_number,m.status,quote(m.conflict_state),m.reason,quote(m.attributed_contact_id),"
                   "m.holder_count,hex(m.input_fingerprint) FROM active_business_transaction b JOIN active_match_result "
                   "m USING(transaction_id) ORDER BY b.transaction_number",
                   out.results);
      if (touched_only) {
        append_lines(c,
                     "SELECT transaction_id,after_status,after_conflict,hex(after_input_fingerprint) FROM "
                     "contact_evaluation_transaction_change ORDER BY transaction_id",
                     out.changes);
      }
      std::vector<std::string> counted;
      append_lines(c,
                   touched_only ? "SELECT transactions_evaluated,phones_evaluated FROM contact_change_evaluation"
                                : "SELECT transactions_evaluated,phones_evaluated FROM reevaluation WHERE "
                                  "reevaluation_id=(SELECT max(reevaluation_id) FROM reevaluation)",
                   counted);
      if (counted.size() == 1) out.counts = counted[0];
      // (The consistency check as a whole waits for the batch row the events
      // name.)
      auto differs = committed::holder_table_differs(c);
      out.consistent = differs.has_value() && !*differs;
      return std::unexpected(1);
    });
    return out;
  }
};

TEST_F(ContactCorrectionScope, EvaluatingTheTouchedKeysGivesTheFullEvaluationsResults) {
  const AfterRemoval touched = remove_dana(true);
  const AfterRemoval full = remove_dana(false);
  ASSERT_FALSE(touched.results.empty());
  EXPECT_EQ(touched.results, full.results);
  EXPECT_TRUE(touched.consistent);
  EXPECT_TRUE(full.consistent);
  // Dana held the shared key (with Basel) and her own: only the transactions
  // matched over those two keys are evaluated, each with its one phone.
  const std::int64_t on_touched_keys =
      id_of("SELECT count(*) FROM active_match_result WHERE normalized_key IN ('" +
            std::string(testing::StandardWorkspace::kSharedKey) + "','" +
            std::string(testing::StandardWorkspace::kDanaKey) + "')");
  ASSERT_GT(on_touched_keys, 0);
  EXPECT_LT(on_touched_keys, id_of("SELECT count(*) FROM active_business_transaction"));
  EXPECT_EQ(touched.counts, std::to_string(on_touched_keys) + "|" + std::to_string(on_touched_keys));

  // The plan of the same removal foresees exactly the change rows the
  // correction writes.
  const std::int64_t dana = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Dana'");
  const std::string revision = std::to_string(id_of("SELECT preview_revision FROM workspace_state"));
  std::vector<std::string> foreseen;
  read_workspace([&](sqlite::Connection& c) {
    std::vector<committed::TransactionChange> changes;
    auto plan = committed::plan_contact_change(
        c, committed::ChangeRequest{std::string(64, 'd'), revision, domain::contact_change::RemoveContact{dana}},
        domain::built_in_rule_set(), "VIEW_STALE", nullptr,
        [&](const committed::TransactionChange& change) { changes.push_back(change); });
    ASSERT_TRUE(plan.has_value()) << plan.error().code;
    EXPECT_EQ(plan->preview.impact.transactions_affected, touched.changes.size());
    EXPECT_EQ(plan->transactions.count, changes.size());
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.transaction_id < b.transaction_id; });
    for (const committed::TransactionChange& change : changes) {
      std::string hex;
      for (const std::uint8_t byte : change.new_fingerprint) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
      }
      foreseen.push_back(std::to_string(change.transaction_id) + "|" + change.new_status + "|" +
                         change.new_conflict.value_or("None") + "|" + hex);
    }
  });
  EXPECT_EQ(foreseen, touched.changes);
}

}  // namespace run_test
}  // namespace tovren::operations
