// history_reevaluations_page and history_reevaluation_detail through
// tovren-headless: a new workspace answers empty pages, not errors, and
// refuses bad references and filters; after a user's imports each listed
// evaluation has its detail, with the reply's keys in byte order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace reevaluation_history_e2e {
namespace {

using J = nlohmann::ordered_json;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";

// Tests compare the whole reply with this, so a changed message fails them as well as a changed
// code; ordered_json also compares the order of keys.
J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

class ReevaluationHistoryEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  // Answers the reply as it came, under "ok" or "error"; callers that index "ok" on a const reply
  // must know it is there, since a missing key is undefined behaviour.
  J page(const J& filter, const J& window = J{{"offset", 0}, {"limit", 50}}) {
    return call("history_reevaluations_page", {{"filter", filter}, {"page", window}});
  }
  J detail(const J& ref) { return call("history_reevaluation_detail", {{"evaluationRef", ref}}); }
};

TEST_F(ReevaluationHistoryEndToEnd, ANewWorkspaceAnswersEmptyPagesAndRefusesBadReferences) {
  const J empty = page(J::object());
  ASSERT_TRUE(empty.contains("ok")) << empty;
  EXPECT_EQ(empty["ok"]["rows"], J::array());
  EXPECT_EQ(empty["ok"]["count"], 0);
  EXPECT_EQ(empty["ok"]["next_offset"], nullptr);
  EXPECT_EQ(page({{"trigger", "ContactCorrection"}})["ok"]["count"], 0);
  // A filter may also be an array of values by position; the empty array is refused below.
  EXPECT_EQ(page(J::array({"ExplicitRules"}))["ok"]["count"], 0);
  EXPECT_EQ(detail({{"kind", "Legacy"}, {"id", 1}}), failure("NOT_FOUND"));
  // The largest id accepted, 2^53 - 1: it passes the reference check and is then not found, while
  // 2^53 below is refused as malformed.
  EXPECT_EQ(detail(J::array({"ContactCorrection", 9'007'199'254'740'991LL})), failure("NOT_FOUND"));

  for (const J& bad : {J(nullptr), J("ExplicitRules"), J::array(), J{{"trigger", "explicitrules"}},
                       J{{"trigger", "ContactCorrection"}, {"x", 1}}}) {
    EXPECT_EQ(page(bad), failure("INVALID_FILTER")) << bad;
  }
  // In turn: no id, a fractional type even with a whole value, a kind in the wrong case, an id
  // below 1, an id one past the limit, and one array element too many.
  for (const J& bad : {J{{"kind", "Legacy"}}, J{{"kind", "Legacy"}, {"id", 5.0}}, J{{"kind", "LEGACY"}, {"id", 5}},
                       J{{"kind", "Legacy"}, {"id", 0}}, J{{"kind", "Legacy"}, {"id", 9'007'199'254'740'992LL}},
                       J::array({"Legacy", 5, 6})}) {
    EXPECT_EQ(detail(bad), failure("INVALID_FILTER")) << bad;
  }
  // A well-formed window that starts past the first row is stale here, not an empty page.
  EXPECT_EQ(page(J::object(), {{"offset", 1}, {"limit", 5}}), failure("VIEW_STALE"));
  // The whole argument object is checked: an extra key is refused.
  EXPECT_EQ(call("history_reevaluation_detail", {{"evaluationRef", {{"kind", "Legacy"}, {"id", 1}}}, {"more", 1}}),
            failure("INVALID_FILTER"));
}

TEST_F(ReevaluationHistoryEndToEnd, EveryListedEvaluationHasItsDetail) {
  // The contact and the payment share one number, so the statement's row has a holder to match.
  ASSERT_TRUE(import_contacts_file(
      *program_, write_file("contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}}}))));
  ASSERT_TRUE(import_statement_file(
      *program_, write_file("march.xlsx", tovren::testing::statement_workbook_bytes(
                                              {tovren::testing::merchant_row("7100001", "0521111111")}))));
  const J listed = page(J::object());
  ASSERT_TRUE(listed.contains("ok")) << listed;
  // ordered_json keeps the keys as they were sent, so the first one shows the order: "count" sorts
  // before "next_offset" and "rows".
  EXPECT_EQ(listed["ok"].begin().key(), "count");
  // Without a row the loop below would pass having checked nothing.
  EXPECT_FALSE(listed["ok"]["rows"].empty()) << listed;
  for (const J& row : listed["ok"]["rows"]) {
    // The listed reference goes back unchanged, so the list must write the form that the detail
    // command reads.
    const J one = detail(row["evaluation_ref"]);
    ASSERT_TRUE(one.contains("ok")) << one;
    EXPECT_EQ(one["ok"]["evaluation_ref"], row["evaluation_ref"]);
    EXPECT_EQ(one["ok"]["finished_at"], row["finished_at"]);
    // An exact count: a member added to the detail or dropped from it must be matched here.
    EXPECT_EQ(one["ok"].size(), 26u);
    EXPECT_EQ(one["ok"]["phones_after"]["unclassified"], 0);
  }
}

}  // namespace
}  // namespace reevaluation_history_e2e
}  // namespace tovren::views_e2e
