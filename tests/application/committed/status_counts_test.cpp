// The status counts of one account over a real workspace (a contact file,
// then the statements of ACC-1 and ACC-2, through the import road): the
// reply with its three groups, a status selection that narrows only the
// sections, an approved instant sale and a resolved conflict in their
// buckets, stale match states refusing the counts, and the checks in their
// order: the filter, the pin (read as a page revision: a sign and leading
// zeros are accepted, unlike the canonical revision texts of other
// commands), the filter's limits, then the pinned revision and the names the
// filter gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/committed/committed_reader.h"
#include "commands/status_counts.h"
#include "domain/revision_pin.h"
#include "domain/rule_set.h"
#include "committed_reader_fixture.h"
#include "imported_workspace.h"

namespace tovren::commands {
namespace status_counts_test {
namespace {

using Json = nlohmann::ordered_json;
using tovren::testing::StandardWorkspace;

class StatusCountsTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // The reply as compact JSON text, or the error's code.
  std::string counts(const Json& filter, const Json& pin = Json::object()) {
    auto reply = run_status_counts(reader_, ticket(), filter, pin);
    return reply ? json::dump(status_counts_reply_json(*reply)) : reply.error().code;
  }
  Json reply(const Json& filter, const Json& pin = Json::object()) {
    auto got = run_status_counts(reader_, ticket(), filter, pin);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().code);
    return got ? status_counts_reply_json(*got) : Json();
  }
  Json account(const std::string& name, Json more = Json::object()) {
    more["accounts"] = Json::array({account_id_of(name)});
    return more;
  }
  std::string revision() { return std::to_string(id_of("SELECT preview_revision FROM workspace_state")); }
};

TEST_F(StatusCountsTest, CountsTheAccountByStatusAndBySection) {
  const std::string r = revision();
  EXPECT_EQ(counts(account("ACC-1")),
            "{\"revision\":\"" + r +
                "\",\"counts\":{\"all\":6,\"matched\":2,\"unmatched\":1,\"conflict\":1,\"unresolved\":1,"
                "\"needs_review\":0,\"resolved\":0,\"not_matchable\":1,\"not_applicable\":1},\"sections\":{"
                "\"matching\":{\"all\":5,\"matched\":1,\"unmatched\":1,\"conflict\":1,\"unresolved\":1,"
                "\"needs_review\":0,\"resolved\":0,\"not_matchable\":1,\"not_applicable\":1},\"outgoing\":1,"
                "\"instant_sale\":0}}");

  // The statuses narrow only the two section sizes.
  const Json all = reply(account("ACC-1"));
  const Json unmatched = reply(account("ACC-1", Json{{"statuses", {"Unmatched"}}}));
  EXPECT_EQ(unmatched["counts"], all["counts"]);
  EXPECT_EQ(unmatched["sections"]["matching"], all["sections"]["matching"]);
  EXPECT_EQ(unmatched["sections"]["outgoing"], 0);
  EXPECT_EQ(reply(account("ACC-1", Json{{"statuses", {"Matched"}}}))["sections"]["outgoing"], 1);
  // The section of the filter applies to `counts`, never to `matching`.
  const Json outgoing = reply(account("ACC-1", Json{{"section", "Outgoing"}}));
  EXPECT_EQ(outgoing["counts"]["all"], 1);
  EXPECT_EQ(outgoing["sections"]["matching"], all["sections"]["matching"]);
  EXPECT_EQ(reply(account("ACC-1", Json{{"types", {"Administration"}}}))["counts"]["all"], 1);
  EXPECT_EQ(reply(account("ACC-2"))["counts"]["all"], 2);

  // An approved unmatched credit is a completed instant sale.
  review_instant_sale("4000003", "Approved");
  const Json approved = reply(account("ACC-1"));
  EXPECT_EQ(approved["revision"], revision());
  EXPECT_EQ(approved["sections"]["instant_sale"], 1);
  EXPECT_EQ(approved["sections"]["matching"]["all"], 4);
  EXPECT_EQ(approved["sections"]["matching"]["unmatched"], 0);
  EXPECT_EQ(approved["counts"], all["counts"]);
  const Json reviewed = reply(account("ACC-1", Json{{"review_states", {"Approved"}}}));
  EXPECT_EQ(reviewed["counts"]["all"], 1);
  EXPECT_EQ(reviewed["sections"]["instant_sale"], 1);
  EXPECT_EQ(reviewed["sections"]["outgoing"], 0);
  review_instant_sale("4000003", "Revoked");
  EXPECT_EQ(reply(account("ACC-1"))["sections"]["instant_sale"], 0);
}

TEST_F(StatusCountsTest, StaleMatchStatesInTheScopeRefuseTheCounts) {
  // A decision for the shared key and a statement of ACC-3 matching it: the
  // ACC-3 conflict is resolved, ACC-1's result for that key is left stale.
  commit_acc3_over_the_resolved_shared_key();
  const Json resolved = reply(account("ACC-3"));
  EXPECT_EQ(resolved["counts"]["matched"], 1);
  EXPECT_EQ(resolved["counts"]["resolved"], 1);
  EXPECT_EQ(resolved["counts"]["conflict"], 0);

  for (const Json& more : {Json::object(), Json{{"statuses", {"Matched"}}},
                           Json{{"search", {{"kind", "contact_prefix"}, {"term", "Dana"}}}}}) {
    EXPECT_EQ(counts(account("ACC-1", more)), "MATCH_STATE_NOT_CURRENT") << more.dump();
  }
  // Outside the stale transaction's scope the counts are served.
  EXPECT_EQ(reply(account("ACC-1", Json{{"section", "Outgoing"}}))["counts"]["all"], 1);
  EXPECT_EQ(reply(account("ACC-1", Json{{"search", {{"kind", "transaction_exact"}, {"term", "4000001"}}}}))["counts"]["all"],
            1);
  EXPECT_EQ(reply(account("ACC-2"))["counts"]["all"], 2);
}

TEST_F(StatusCountsTest, ChecksTheFilterThenThePinThenTheSnapshot) {
  const std::string r = revision();
  const std::string older = std::to_string(std::stoll(r) - 1);
  const Json acc1 = account("ACC-1");
  const Json missing{{"accounts", {999}}};
  struct Case {
    Json filter;
    Json pin;
    std::string answer;  // "ok" or the code
  };
  const Case cases[] = {
      {Json::object(), Json::object(), "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", Json::array()}}, Json::object(), "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", {account_id_of("ACC-1"), account_id_of("ACC-2")}}}, Json::object(), "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", {account_id_of("ACC-1")}}, {"extra", 1}}, Json(nullptr), "INVALID_FILTER"},
      {Json(nullptr), Json::object(), "INVALID_FILTER"},
      {account("ACC-1", Json{{"from", "06/03/2024 00:00"}, {"to", "05/03/2024 23:59"}}), Json::object(),
       "INVALID_FILTER"},
      {acc1, Json(nullptr), "INVALID_PAGE"},
      {acc1, Json::array(), "INVALID_PAGE"},
      {acc1, Json{{"revision", 5}}, "INVALID_PAGE"},
      {acc1, Json{{"revision", r}, {"extra", 1}}, "INVALID_PAGE"},
      {acc1, Json{{"revision", "-1"}}, "INVALID_PAGE"},
      {acc1, Json{{"revision", ""}}, "INVALID_PAGE"},
      {acc1, Json{{"revision", "1e3"}}, "INVALID_PAGE"},
      {missing, Json{{"revision", "x"}}, "INVALID_PAGE"},  // the pin before the filter's names
      {acc1, Json{{"revision", older}}, "VIEW_STALE"},
      {missing, Json{{"revision", older}}, "VIEW_STALE"},  // the revision before the names
      {missing, Json::object(), "INVALID_FILTER"},
      {account("ACC-1", Json{{"statement_import", 1}}), Json::object(), "INVALID_FILTER"},
      {acc1, Json::object(), "ok"},
      {acc1, Json{{"revision", nullptr}}, "ok"},
      {acc1, Json::array({nullptr}), "ok"},
      {acc1, Json::array({r}), "ok"},
      {acc1, Json{{"revision", r}}, "ok"},
      {acc1, Json{{"revision", "+" + r}}, "ok"},
      {acc1, Json{{"revision", "00" + r}}, "ok"},
      {account("ACC-1", Json{{"statement_import", 2}, {"introducing_import", 2}}), Json::object(), "ok"},
  };
  for (const Case& c : cases) {
    auto got = run_status_counts(reader_, ticket(), c.filter, c.pin);
    EXPECT_EQ(got ? std::string("ok") : got.error().code, c.answer) << c.filter.dump() << " " << c.pin.dump();
    if (!got) {
      EXPECT_EQ(got.error(), domain::view_error(c.answer));
    }
  }
  EXPECT_EQ(run_status_counts(reader_, ticket(), Json::object(), Json::object()).error().message,
            "Select one account to view or export financial data.");
  // The other family of revision texts: a pin read canonically refuses what
  // the status counts accept.
  const auto signed_pin = domain::RevisionPinDefinition::parse(Json{{"revision", "+" + r}});
  ASSERT_TRUE(signed_pin.has_value());
  EXPECT_EQ(signed_pin->pinned_revision().error().code, "INVALID_PAGE");
}

}  // namespace
}  // namespace status_counts_test
}  // namespace tovren::commands
