// The freshness reads over a real workspace: the state row and rule record of
// a new workspace, the lookup of a committed source with its prior imports,
// the stale-row query over cached match results (stale and fresh shapes, the
// rule fingerprint, a rule set that matches other types), and a workspace
// whose classification is missing.
#include "infrastructure/committed/workspace_freshness.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/leased_read.h"
#include "committed_workspace.h"
#include "domain/matching_type_predicate.h"

namespace tovren::committed {
namespace {

using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

// The built-in rules, but "Administration" has a matching field as well.
class AdministrationMatchedRules final : public domain::RuleSet {
 public:
  // Version and fingerprint stay those of the built-in rules, so a result that turns stale under
  // this set does so only because of the changed matching field.
  std::string_view rule_version() const override { return base().rule_version(); }
  Sha256Digest matching_fingerprint() const override { return base().matching_fingerprint(); }
  domain::PhoneEvaluation evaluate_phone(std::string_view raw) const override { return base().evaluate_phone(raw); }
  // One type is answered differently; every other type falls through to the built-in rules.
  std::optional<std::size_t> matching_field(domain::TransactionType type) const override {
    if (type == domain::TransactionType::Administration) return domain::kMatchingColumnO;
    return base().matching_field(type);
  }
  domain::NormalizedPhoneKey matching_key(const domain::NormalizedPhoneKey& key) const override { return key; }
  const domain::RuleComponentVersions& component_versions() const override { return base().component_versions(); }

 private:
  static const domain::RuleSet& base() { return domain::built_in_rule_set(); }
};

// The tests write rows straight into a committed workspace and then ask the freshness reads about
// it, each time through a new read.
class WorkspaceFreshnessTest : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  // The body always reports success, so the check after the call fails only when the read could
  // not be run. Failures inside the body are recorded by its own assertions.
  void read(const std::function<void(sqlite::Connection&)>& body) {
    auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
      body(snapshot.connection());
      return std::expected<void, std::string>();
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  // The fingerprint is fixed to the running one and only the rule set varies, which lets a test
  // change the type rules while the stored fingerprints still agree.
  bool fresh(const domain::RuleSet& rules = domain::built_in_rule_set()) {
    bool answer = false;
    read([&](sqlite::Connection& c) {
      auto r = check_matching_freshness(c, current_, rules);
      ASSERT_TRUE(r.has_value());
      answer = *r;
    });
    return answer;
  }

  const Sha256Digest current_ = domain::built_in_rule_set().matching_fingerprint();
};

// A workspace without any import must already count as fresh, since nothing in it is out of date.
TEST_F(WorkspaceFreshnessTest, ANewWorkspaceIsFreshUnderTheRunningRules) {
  read([&](sqlite::Connection& c) {
    auto state = read_workspace_state(c);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->preview_revision, 0);
    EXPECT_EQ(state->active_rule_version, "v2-reviewed");
    EXPECT_EQ(state->matching_fingerprint, current_);
    EXPECT_EQ(state->classified_fingerprint, current_);
    auto record = read_rule_versions(c, "v2-reviewed", current_);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, (domain::RuleVersionRecord{"v2-reviewed", "v2-reviewed", current_, current_, current_}));
    EXPECT_EQ(is_classification_current(c, current_), true);
    Sha256Digest other = current_;
    // One flipped bit is enough: fingerprints are compared for equality, and the check is negative
    // even though there is no match result that could be stale.
    other[0] ^= 1;
    EXPECT_EQ(is_classification_current(c, other), false);
    EXPECT_EQ(check_matching_freshness(c, other, domain::built_in_rule_set()), false);
  });
  EXPECT_TRUE(fresh());
}

// A source is recognised by its content hash and byte size together; the file name plays no part
// in the lookup.
TEST_F(WorkspaceFreshnessTest, ACommittedSourceIsFoundWithItsPriorImports) {
  const auto source = tovren::testing::source_file(9, 4321);
  read([&](sqlite::Connection& c) {
    // The read succeeds with an empty value: an unknown source is not an error.
    EXPECT_EQ(source_identity_lookup(c, source.sha256, source.byte_size), std::nullopt);
  });
  // The same source is committed twice with different transactions. The lookup must still give one
  // match, and the revision rises by one per commit, to 2.
  commit_statement({plain_statement_raw("T1")}, source);
  commit_statement({plain_statement_raw("T2")}, source);
  read([&](sqlite::Connection& c) {
    EXPECT_EQ(source_identity_lookup(c, source.sha256, source.byte_size), (domain::SourceIdentityMatch{1, 2}));
    // Both the hash and the size must match.
    EXPECT_EQ(source_identity_lookup(c, source.sha256, source.byte_size + 1), std::nullopt);
    EXPECT_EQ(read_workspace_state(c)->preview_revision, 2);
  });
}

TEST_F(WorkspaceFreshnessTest, CachedMatchResultsAreCheckedRowByRow) {
  // The plain statement row is an Administration row, whose type has no matching field.
  // Overwriting its type text makes a row of a matchable type, so the workspace holds one row of
  // each sort: transaction 1 without a field, transaction 2 with one.
  StatementRaw paid = plain_statement_raw("T2");
  paid[2] = "Pay to merchant";  // column O empty: NotMatchable / NoPhone
  commit_statement({plain_statement_raw("T1"), paid}, tovren::testing::source_file(1));
  // The baseline must be fresh, or the stale answers below would prove nothing.
  EXPECT_TRUE(fresh());

  // Restore must undo stale completely, because all changes run one after another on the same
  // workspace.
  struct Change {
    const char* name;
    const char* stale;
    const char* restore;
  };
  // The second and third entries mirror each other: a row claims a matching field that its type
  // does not have, then a row lacks the one its type does have. In both the status and reason fit
  // the false claim, so only the comparison with the type shows that the row is stale.
  const Change changes[] = {
      {"explicitly stale", "UPDATE match_result SET explicitly_stale = 1 WHERE transaction_id = 1;",
       "UPDATE match_result SET explicitly_stale = 0 WHERE transaction_id = 1;"},
      {"no phone for a type without a field",
       "UPDATE match_result SET matching_field = 'O', status = 'NotMatchable', reason = 'NoPhone' "
       "WHERE transaction_id = 1;",
       "UPDATE match_result SET matching_field = NULL, status = 'NotApplicable', reason = 'TypeHasNoMatchingField' "
       "WHERE transaction_id = 1;"},
      {"not applicable for a matchable type",
       "UPDATE match_result SET matching_field = NULL, status = 'NotApplicable', reason = 'TypeHasNoMatchingField' "
       "WHERE transaction_id = 2;",
       "UPDATE match_result SET matching_field = 'O', status = 'NotMatchable', reason = 'NoPhone' "
       "WHERE transaction_id = 2;"},
      // The result's own fingerprint is current, its rule version's is not.
      {"rule fingerprint", "UPDATE match_result SET rule_version = 'v1-reviewed' WHERE transaction_id = 2;",
       "UPDATE match_result SET rule_version = 'v2-reviewed' WHERE transaction_id = 2;"},
  };
  for (const Change& change : changes) {
    write(change.stale);
    EXPECT_FALSE(fresh()) << change.name;
    write(change.restore);
    // Fresh again after the restore, so the next stale answer belongs to the next change and not
    // to something left over.
    EXPECT_TRUE(fresh()) << change.name;
  }

  // Under rules that match "Administration" too, the Administration row's
  // NotApplicable result is stale.
  AdministrationMatchedRules rules;
  // No row was changed for this. The same cached results are judged by another rule set, and
  // transaction 1 now lacks the field that its type would have.
  EXPECT_FALSE(fresh(rules));
}

// Covers a state row whose classified fingerprint is NULL, as opposed to one that holds a
// different value.
TEST_F(WorkspaceFreshnessTest, AWorkspaceWithoutClassificationIsNeitherRecordedNorFresh) {
  write("UPDATE workspace_state SET classified_fingerprint = NULL WHERE singleton = 1;");
  read([&](sqlite::Connection& c) {
    auto state = read_workspace_state(c);
    ASSERT_TRUE(state.has_value());
    // The state row itself can still be read; the missing value arrives as an empty optional.
    EXPECT_FALSE(state->classified_fingerprint);
    auto record = read_rule_versions(c, "v2-reviewed", current_);
    ASSERT_FALSE(record.has_value());
    // Version and fingerprint are the right ones here, so it is the missing classification alone
    // that leaves the rule record not found.
    EXPECT_EQ(record.error().kind, WorkspaceReadError::Kind::NotFound);
    // The check answers false and not with an error, so a caller can treat "not classified" and
    // "classified otherwise" alike.
    EXPECT_EQ(is_classification_current(c, current_), false);
  });
  EXPECT_FALSE(fresh());
}

TEST_F(WorkspaceFreshnessTest, EveryEffectivePhoneMustCarryItsRuleVersionsFingerprint) {
  // A contact import under the earlier rule version: its phone keeps that
  // version's fingerprint, which still counts as current.
  const std::string v1 = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v1-reviewed')";
  // All rows refer to one another through id 1. The phone takes its fingerprint from the rule
  // record by subquery, so the two agree whatever the value is. The number is too short to be
  // normalized and has no key, so the import needs no key generation and no holder row to be
  // consistent.
  write(
      "INSERT INTO source_file VALUES(1,randomblob(32),10,'ContactsVcf',1);"
      "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
      "display_rule_version, content_warning_hash, origin) VALUES(1,1,1,'Ann','ann','v1-reviewed',zeroblob(32),"
      "'VcfImport');"
      "INSERT INTO card_occurrence VALUES(1,1,1,1,'New',1);"
      "INSERT INTO card_property (property_id, card_id, property_ordinal, logical_line_raw, name_raw, "
      "parameters_raw, decoded_value, recognized_name) VALUES(1,1,1,'TEL:050','TEL','','050','TEL');"
      "INSERT INTO phone_entry VALUES(1,1,1,1,NULL,NULL,1,'050','');"
      "INSERT INTO phone_evaluation VALUES(1,1,'UnsupportedFormat','TooFewDigits',NULL,'v1-reviewed'," +
      v1 +
      ",'2024-03-05T10:00:00.000+02:00');"
      "INSERT INTO import_phone_summary VALUES(1,'Contact','UnsupportedFormat','TooFewDigits',1);"
      "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
      "previewed_at, committed_at, rule_version, sealed_revision, records_read, new_transactions, new_contacts, "
      "duplicate_records, in_file_duplicates, empty_rows, empty_cards, ignored_trailing_header_cells, hidden_rows, "
      "hidden_columns) VALUES(1,randomblob(32),1,'ContactsVcf','contacts.vcf','2024-03-05T09:59:00.000+02:00',"
      "'2024-03-05T09:59:30.000+02:00','2024-03-05T10:00:00.000+02:00','v1-reviewed',0,1,0,1,0,0,0,0,0,0,0);");
  // The workspace runs under v2-reviewed while this phone names v1-reviewed: a phone is measured
  // against its own rule version, not against the active one.
  read([&](sqlite::Connection& c) { EXPECT_EQ(is_classification_current(c, current_), true); });
  EXPECT_TRUE(fresh());
  // The rule version stays and only the fingerprint changes, so the phone no longer agrees with
  // its rule record. This single phone makes the whole workspace neither classified nor fresh.
  write("UPDATE phone_evaluation SET matching_fingerprint = zeroblob(32) WHERE phone_id = 1;");
  read([&](sqlite::Connection& c) { EXPECT_EQ(is_classification_current(c, current_), false); });
  EXPECT_FALSE(fresh());
}

TEST(StaleMatchQuery, PreparesAndKeepsItsCanonicalTypeTests) {
  // The query text holds each canonical form, so a rule set's rewrite has
  // something to replace; both the text and a rewrite are valid SQL.
  EXPECT_NE(kStaleMatchQuery.find(domain::kMatchableTypeTest), std::string_view::npos);
  EXPECT_NE(kStaleMatchQuery.find(domain::kUnmatchableTypeTest), std::string_view::npos);
  auto db = sqlite::Connection::open(":memory:").value();
  // Preparing a statement resolves its table and column names without running it, so an empty
  // table with untyped columns is enough. A column that is added to the query must be added here
  // too, or the prepare fails.
  ASSERT_TRUE(
      db.exec("CREATE TABLE active_match_freshness_base(transaction_id, transaction_type, selected_raw_o, "
              "cache_exists, explicitly_stale, result_rule_fingerprint, result_fingerprint, matching_field, "
              "result_phone_id, result_phone_revision, result_key, result_generation_id, result_status, "
              "result_conflict_state, result_reason, result_attributed_contact_id, result_holder_count, "
              "phone_owner_transaction_id, phone_field_code, evaluation_revision, evaluation_state, "
              "evaluation_key, evaluation_fingerprint, current_generation_id, generation_fingerprint, "
              "generation_resolution_event_id, generation_resolution_decision_id, generation_resolution_state, "
              "current_resolution_decision_id, current_resolution_event_id, current_resolution_state, "
              "current_resolution_event_type, current_selected_contact_id, current_holder_count, "
              "first_current_holder_id);"));
  EXPECT_TRUE(db.prepare(kStaleMatchQuery).has_value());
  AdministrationMatchedRules rules;
  // These rules treat one more type as matchable, so the rewritten text differs from the original
  // and has to be valid SQL in its own right.
  EXPECT_TRUE(db.prepare(domain::matching_type_predicate(kStaleMatchQuery, rules)).has_value());
}

}  // namespace
}  // namespace tovren::committed
