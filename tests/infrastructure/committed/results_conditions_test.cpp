// The results filter as SQL: the conditions and values of the two forms in
// their order, the placeholders numbered as values are appended, the search
// conditions of every kind (a phone term that does not normalise falls back
// to the raw bytes), and the window statement of a results page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/committed_filter.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/results_conditions.h"

namespace tovren::committed {
namespace results_conditions_test {
namespace {

using Json = nlohmann::ordered_json;
using Conditions = std::vector<std::string>;

domain::CommittedFilter filter_of(const Json& json) {
  auto parsed = domain::FilterDefinition::parse(json);
  EXPECT_TRUE(parsed.has_value()) << json.dump();
  return parsed ? *parsed : domain::CommittedFilter{};
}

const Sha256Digest kFingerprint = [] {
  Sha256Digest d{};
  d.fill(0xAB);
  return d;
}();

ResultsConditions build(const Json& json, ConditionsForm form = ConditionsForm::FullFilter) {
  return build_results_conditions(filter_of(json), form, kFingerprint);
}

SqlValue blob_of(std::string_view text) {
  return SqlValue(std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(ResultsConditions, TheFingerprintIsAlwaysTheFirstValueAndListsNumberTheirPlaceholdersInOrder) {
  const ResultsConditions empty = build(Json::object());
  EXPECT_EQ(empty.conditions, Conditions{"1=1"});
  ASSERT_EQ(empty.parameters.size(), 1U);
  EXPECT_EQ(empty.parameters[0], sql_blob(kFingerprint));
  EXPECT_EQ(empty.where(), "1=1");

  const ResultsConditions listed = build(Json{{"accounts", {7, 9}}, {"types", {"Administration"}}});
  EXPECT_EQ(listed.conditions, (Conditions{"1=1", "b.account_id IN (?2,?3)", "b.transaction_type IN (?4)"}));
  EXPECT_EQ(listed.parameters,
            (SqlParams{sql_blob(kFingerprint), std::int64_t{7}, std::int64_t{9}, std::string("Administration")}));
  EXPECT_EQ(listed.where(), "1=1 AND b.account_id IN (?2,?3) AND b.transaction_type IN (?4)");
}

// Every field at once: the full form adds the section's instant-sale part,
// the review states, statuses, conflict states and the search after what the
// base scope holds; the base scope drops a search that reads match results.
TEST(ResultsConditions, TheFullFormFollowsTheBaseScopeInAFixedOrder) {
  const Json every{{"accounts", {3}},
                   {"types", {"Pay to merchant"}},
                   {"directions", {"دائن"}},
                   {"from", "01/03/2024 00:00"},
                   {"to", "31/03/2024 23:59"},
                   {"introducing_import", 2},
                   {"statement_import", 4},
                   {"section", "Matching"},
                   {"review_states", {"Approved"}},
                   {"statuses", {"Unmatched", "Conflict"}},
                   {"conflict_states", {"Unresolved"}},
                   {"search", {{"kind", "contact_prefix"}, {"term", "Ali"}}}};
  const ResultsConditions full = build(every);
  ASSERT_EQ(full.conditions.size(), 14U);
  EXPECT_EQ(full.conditions[1], "b.account_id IN (?2)");
  EXPECT_EQ(full.conditions[2], "b.transaction_type IN (?3)");
  EXPECT_EQ(full.conditions[3], "b.direction IN (?4)");
  EXPECT_EQ(full.conditions[4], "b.interpreted_at >= ?5");
  EXPECT_EQ(full.conditions[5], "b.interpreted_at <= ?6");
  EXPECT_EQ(full.conditions[6],
            "(SELECT min(import_id) FROM active_transaction_occurrence WHERE transaction_id=b.transaction_id)=?7");
  EXPECT_EQ(full.conditions[7],
            "EXISTS(SELECT 1 FROM active_transaction_occurrence member WHERE member.transaction_id=b.transaction_id "
            "AND member.import_id=?8 AND member.classification IN ('New','Duplicate','InFileDuplicate'))");
  EXPECT_EQ(full.conditions[8], "b.direction='دائن'");
  EXPECT_EQ(full.conditions[9], "b.direction='دائن' AND NOT (" + completed_instant_sale_sql() + ")");
  EXPECT_EQ(full.conditions[10], std::string(kReviewKindSql) + " IN (?9)");
  EXPECT_EQ(full.conditions[11], std::string(kDisplayStatusSql) + " IN (?10,?11)");
  EXPECT_EQ(full.conditions[12], "m.conflict_state IN (?12)");
  EXPECT_EQ(full.conditions[13],
            "substr(CAST(" + std::string(kAttributedContactNameSql) + " AS BLOB),1,length(?13))=?13");
  // The dates are bound in the stored year-first form.
  EXPECT_EQ(full.parameters[4], SqlValue(std::string("2024-03-01 00:00")));
  EXPECT_EQ(full.parameters[5], SqlValue(std::string("2024-03-31 23:59")));
  EXPECT_EQ(full.parameters[12], blob_of("Ali"));
  EXPECT_EQ(full.parameters.size(), 13U);

  const ResultsConditions base = build(every, ConditionsForm::BaseScope);
  EXPECT_EQ(base.conditions, Conditions(full.conditions.begin(), full.conditions.begin() + 9));
  EXPECT_EQ(base.parameters.size(), 8U);

  // The sections' directions: outgoing is debit (twice in the full form),
  // the instant sales are the completed ones.
  EXPECT_EQ(build(Json{{"section", "Outgoing"}}).conditions,
            (Conditions{"1=1", "b.direction='مدين'", "b.direction='مدين'"}));
  EXPECT_EQ(build(Json{{"section", "InstantSale"}}).conditions,
            (Conditions{"1=1", "b.direction='دائن'", completed_instant_sale_sql()}));
  EXPECT_EQ(build(Json{{"section", "InstantSale"}}, ConditionsForm::BaseScope).conditions,
            (Conditions{"1=1", "b.direction='دائن'"}));
}

TEST(ResultsConditions, EachSearchKindHasItsConditionAndValues) {
  struct Case {
    Json search;
    bool in_base_scope;
    std::string condition_start;
    SqlParams values;  // after the fingerprint
  };
  const std::string phone_start = "b.transaction_type='Pay to merchant' AND EXISTS(SELECT 1 FROM phone_entry sp";
  const Case cases[] = {
      {{{"kind", "transaction_exact"}, {"term", "T-1"}}, true, "b.transaction_number=?2 COLLATE BINARY",
       {std::string("T-1")}},
      // The prefix, then the same numbers as a range of texts: from the term
      // to the term with its last byte raised.
      {{{"kind", "transaction_prefix"}, {"term", "T-"}}, true,
       "substr(CAST(b.transaction_number AS BLOB),1,length(?2))=?2 AND b.transaction_number>=?3 AND "
       "b.transaction_number<?4",
       {blob_of("T-"), std::string("T-"), std::string("T.")}},
      {{{"kind", "transaction_prefix"}, {"term", "49"}}, true,
       "substr(CAST(b.transaction_number AS BLOB),1,length(?2))=?2 AND b.transaction_number>=?3 AND "
       "b.transaction_number<?4",
       {blob_of("49"), std::string("49"), std::string("4:")}},
      {{{"kind", "phone_key_exact"}, {"term", "050-123 4567"}}, false, "m.normalized_key=?2",
       {std::string("0501234567")}},
      // A phone key search whose term normalises without a key searches the
      // raw phones.
      {{{"kind", "phone_key_exact"}, {"term", "1234"}}, true, phone_start,
       {std::string("1234"), std::string()}},
      {{{"kind", "raw_phone_contains"}, {"term", "+972 50 123 4567"}}, true, phone_start,
       {std::string("972501234567"), std::string("0501234567")}},
      {{{"kind", "raw_phone_contains"}, {"term", "abc"}}, true,
       "b.transaction_type='Pay to merchant' AND instr(CAST(o.raw_o AS BLOB),?2)>0", {blob_of("abc")}},
      {{{"kind", "contact_prefix"}, {"term", "0501234"}}, false, "(substr(CAST(",
       {blob_of("0501234"), std::string("0501234"), std::string()}},
  };
  for (const Case& c : cases) {
    const Json json{{"search", c.search}};
    const ResultsConditions full = build(json);
    ASSERT_EQ(full.conditions.size(), 2U) << c.search.dump();
    EXPECT_EQ(full.conditions[1].rfind(c.condition_start, 0), 0U) << full.conditions[1];
    EXPECT_EQ(SqlParams(full.parameters.begin() + 1, full.parameters.end()), c.values) << c.search.dump();
    const ResultsConditions base = build(json, ConditionsForm::BaseScope);
    EXPECT_EQ(base.conditions.size(), c.in_base_scope ? 2U : 1U) << c.search.dump();
  }
  // The contact prefix that normalises also searches by phone: the prefix
  // blob is ?2, the phone's digits ?3 and key ?4.
  const ResultsConditions both = build(Json{{"search", {{"kind", "contact_prefix"}, {"term", "0501234"}}}});
  EXPECT_NE(both.conditions[1].find("length(?2))=?2 OR (b.transaction_type='Pay to merchant'"), std::string::npos);
  EXPECT_NE(both.conditions[1].find("se.normalized_key=?4 OR instr(se.normalized_key,?3)>0"), std::string::npos);
  // The raw phone is folded before it is searched: both Arabic-Indic digit
  // sets become ASCII.
  EXPECT_NE(both.conditions[1].find("'\xD9\xA9','9')"), std::string::npos);
  EXPECT_NE(both.conditions[1].find("'\xDB\xB0','0')"), std::string::npos);
}

TEST(ResultsConditions, AnEmptyAccountListAddsNoCondition) {
  domain::CommittedFilter filter;
  filter.accounts = std::vector<std::int64_t>{};
  EXPECT_EQ(build_results_conditions(filter, ConditionsForm::FullFilter, kFingerprint).conditions, Conditions{"1=1"});
}

TEST(ResultsConditions, TheFreshnessPredicateIsTheRowTestOfTheFixedPreflight) {
  const std::string predicate = rule_freshness_predicate(domain::built_in_rule_set());
  EXPECT_EQ(predicate.size(), 2601U);
  EXPECT_EQ(predicate.rfind("COALESCE( cache_exists = 1 AND explicitly_stale = 0", 0), 0U);
  EXPECT_TRUE(predicate.ends_with("current_resolution_state = 'Active') ) ) ) ) ), 0)"));
}

}  // namespace
}  // namespace results_conditions_test
}  // namespace tovren::committed
