// The shared-key review reads through the ResolutionViews port and their
// commands' work, over the standard history imported through the import
// road (Basel and Dana sharing 0522222222, ACC-1's 4000002 a Conflict over
// it): the filters' forms, the statements' parameter numbering, the key
// list with its state, holder and key filters, the ledger through the life
// of a decision and past a superseded one, the holders page walked with its revision, and the key's
// transactions with their freshness, account filter and roles.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/workspace_access_gate.h"
#include "application/committed/resolution_views.h"
#include "commands/resolution.h"
#include "committed_reader_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::commands {
namespace resolution_views_test {
namespace {

using Json = nlohmann::ordered_json;
using tovren::testing::StandardWorkspace;

const std::string kShared(StandardWorkspace::kSharedKey);

// Null means no filter for the three text fields, but with_transactions_only must be a real
// boolean: null and 1 are refused. Names are matched exactly, so "active" and the unknown field
// "holder" fail. A key needs its full ten digits, and a sign or a space in place of a digit is
// refused.
TEST(SharedKeyFilter, ReadsObjectsOfTheFourFieldsOnly) {
  const struct {
    Json filter;
    bool accepted;
  } cases[] = {
      {Json::object(), true},
      {Json{{"resolution_state", nullptr}, {"key", nullptr}, {"holders", nullptr}}, true},
      {Json{{"resolution_state", "NoResolution"}, {"with_transactions_only", true}}, true},
      {Json{{"holders", "TwoOrMore"}, {"key", "0599123456"}}, true},
      {Json{{"resolution_state", "NoResolutionOrRevoked"}, {"holders", "TwoOrMore"}}, true},
      {Json{{"resolution_state", "NoResolution|Revoked"}}, false},
      {Json{{"resolution_state", "active"}}, false},
      {Json{{"holders", "Two"}}, false},
      {Json{{"holder", "One"}}, false},
      {Json{{"with_transactions_only", nullptr}}, false},
      {Json{{"with_transactions_only", 1}}, false},
      {Json{{"resolution_state", 1}}, false},
      {Json{{"key", "0099123456"}}, false},
      {Json{{"key", "059912345"}}, false},
      {Json{{"key", "05991234567"}}, false},
      {Json{{"key", "+599123456"}}, false},
      {Json{{"key", "0599 23456"}}, false},
      {Json{{"key", "\xD9\xA0\xD9\xA5\xD9\xA9\xD9\xA9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6"}}, false},
      {Json(nullptr), false},
      {Json("x"), false},
      {Json(3), false},
      {Json(true), false},
      {Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shared_key_filter(c.filter).has_value(), c.accepted) << c.filter.dump();
  // The table only tells accepted from refused. Here the values themselves are checked, and that a
  // flag left out reads as false.
  const auto parsed = parse_shared_key_filter(Json{{"resolution_state", "Revoked"}, {"holders", "One"}});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->state, committed::ResolutionStateFilter::Revoked);
  EXPECT_EQ(parsed->holders, committed::HolderCountFilter::One);
  EXPECT_FALSE(parsed->with_transactions_only);
}

// The array form is positional, state first and key second. A shorter array leaves the rest open,
// so an empty one filters nothing. A third element is refused even when it is null.
TEST(LedgerFilter, ReadsObjectsAndArraysOfTwo) {
  const struct {
    Json filter;
    bool accepted;
  } cases[] = {
      {Json::object(), true},
      {Json{{"state", "Superseded"}, {"key", "0522222222"}}, true},
      {Json{{"state", nullptr}}, true},
      {Json::array(), true},
      {Json::array({"Active"}), true},
      {Json::array({nullptr, "0522222222"}), true},
      {Json::array({"Active", nullptr, nullptr}), false},
      {Json{{"state", "active"}}, false},
      {Json{{"key", "+522222222"}}, false},
      {Json{{"key", "052222222"}}, false},
      {Json{{"kind", "Active"}}, false},
      {Json::array({1}), false},
      {Json(nullptr), false},
      {Json("Active"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ledger_filter(c.filter).has_value(), c.accepted) << c.filter.dump();
}

// The page statement uses numbered parameters, so the numbers of LIMIT and OFFSET depend on how
// many filter values are bound before them. A wrong number would bind the limit to a filter or the
// other way round.
TEST(ResolutionQueries, NumberTheFilterParametersBeforeTheWindow) {
  committed::SharedKeyFilter keys;
  keys.state = committed::ResolutionStateFilter::Active;
  keys.key = kShared;
  keys.holders = committed::HolderCountFilter::TwoOrMore;
  keys.with_transactions_only = true;
  const committed::SharedKeyQuery both = committed::shared_key_query(keys);
  // Four filters are set but only two values are bound, the state and the key. The holder and
  // transaction conditions are written into the text as fixed comparisons, so the window starts at
  // ?3.
  ASSERT_EQ(both.params.size(), 2u);
  EXPECT_TRUE(both.params[0] == committed::sql_text("Active"));
  EXPECT_TRUE(both.params[1] == committed::sql_text(kShared));
  EXPECT_TRUE(both.page_sql.ends_with(
      " WHERE (holders>=2 OR state IS NOT NULL) AND state=?1 AND holders>=2 AND txns>0 AND k=?2 ORDER BY k LIMIT ?3 "
      "OFFSET ?4"))
      << both.page_sql;
  // The count statement wraps the inner select in count(*) and needs no window.
  EXPECT_TRUE(both.count_sql.starts_with("SELECT count(*) FROM (SELECT * FROM (SELECT p.normalized_key AS k, "));
  committed::SharedKeyFilter none;
  // NoResolution has no value to bind: it becomes a test for a null state. The key therefore moves
  // up to ?1 and the window to ?2 and ?3.
  none.state = committed::ResolutionStateFilter::NoResolution;
  none.key = kShared;
  const committed::SharedKeyQuery key_only = committed::shared_key_query(none);
  ASSERT_EQ(key_only.params.size(), 1u);
  // No holder count asked for: the first condition alone bounds the holders.
  EXPECT_TRUE(key_only.page_sql.ends_with(
      " WHERE (holders>=2 OR state IS NOT NULL) AND state IS NULL AND k=?1 ORDER BY k LIMIT ?2 OFFSET ?3"))
      << key_only.page_sql;
  // Never decided or revoked: the state's name is the first parameter.
  committed::SharedKeyFilter waiting;
  waiting.state = committed::ResolutionStateFilter::NoResolutionOrRevoked;
  waiting.holders = committed::HolderCountFilter::TwoOrMore;
  const committed::SharedKeyQuery undecided = committed::shared_key_query(waiting);
  // A key that was never decided has a null state, which no comparison with a bound text would
  // find, so the condition needs both halves. Only the name Revoked is bound.
  ASSERT_EQ(undecided.params.size(), 1u);
  EXPECT_TRUE(undecided.params[0] == committed::sql_text("Revoked"));
  EXPECT_TRUE(undecided.page_sql.ends_with(
      " WHERE (holders>=2 OR state IS NOT NULL) AND (state IS NULL OR state=?1) AND holders>=2 ORDER BY k LIMIT ?2 "
      "OFFSET ?3"))
      << undecided.page_sql;

  committed::LedgerFilter ledger;
  // The constant 1=1 lets every filter be added with AND, whether or not another came before it.
  // With no filter the window starts at ?1.
  EXPECT_TRUE(committed::ledger_query(ledger).page_sql.ends_with(" WHERE 1=1 ORDER BY k, id LIMIT ?1 OFFSET ?2"));
  ledger.state = committed::LedgerStateFilter::Superseded;
  ledger.key = kShared;
  const committed::LedgerQuery filtered = committed::ledger_query(ledger);
  EXPECT_TRUE(filtered.params[0] == committed::sql_text("Superseded"));
  EXPECT_TRUE(filtered.page_sql.ends_with(" WHERE 1=1 AND state=?1 AND k=?2 ORDER BY k, id LIMIT ?3 OFFSET ?4"));

  // The key is ?2 here and the account, when asked for, ?3, so leaving the account out moves the
  // window from ?4 and ?5 to ?3 and ?4. The transaction id closes the sort order, so rows equal in
  // time and number keep a fixed place and pages neither repeat nor skip them.
  EXPECT_TRUE(committed::key_transactions_query("X", true).page_sql.ends_with(
      " WHERE m.normalized_key=?2 AND b.account_id=?3 ORDER BY b.account_id,b.interpreted_at,b.transaction_number "
      "COLLATE BINARY,b.transaction_id LIMIT ?4 OFFSET ?5"));
  EXPECT_TRUE(committed::key_transactions_query("X", false).page_sql.ends_with(" LIMIT ?3 OFFSET ?4"));
}

// The helpers run the commands' work and flatten each reply into one JSON value: an object for a
// page, a string for an error code. A test can therefore compare a refusal directly with its code.
class ResolutionViewsTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Declared before views_, which takes it in its initialiser. The gate test uses this same object
  // to shut the reads out.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  committed_services::ResolutionViews views_{gate_, domain::shared_built_in_rule_set()};

  // Read straight from the table and not from a reply, so the revision in a reply can be checked
  // against it. It is text because pages carry it as text.
  std::string revision() { return std::to_string(id_of("SELECT preview_revision FROM workspace_state")); }
  // Without a revision the page asks for the current state, which is accepted only at offset 0.
  // Later pages must name the revision of the first.
  static Json page(int offset, int limit, std::optional<std::string> rev = std::nullopt) {
    return Json{{"offset", offset}, {"limit", limit}, {"revision", rev ? Json(*rev) : Json(nullptr)}};
  }
  // The reply, or the error's code as a JSON text.
  static Json of(const ResolutionReply& reply) { return reply ? *reply : Json(reply.error().code); }
  // 200 is the largest limit a page may ask for; 201 is refused as INVALID_PAGE.
  Json keys(const Json& filter, const Json& p = page(0, 200)) {
    return of(run_conflicts_keys_page(views_, ticket(), filter, p));
  }
  Json ledger(const Json& filter, const Json& p = page(0, 200)) {
    return of(run_resolutions_ledger_page(views_, ticket(), filter, p));
  }
  Json holders(std::string_view key, const Json& p = page(0, 200)) {
    return of(run_key_holders_page(views_, ticket(), key, p));
  }
  // No account means the key's transactions in all accounts.
  Json transactions(std::string_view key, std::optional<std::int64_t> account = std::nullopt,
                    const Json& p = page(0, 200)) {
    return of(run_key_transactions_page(views_, ticket(), key, account, p));
  }
  // ordered_json keeps its fields in insertion order, so comparing this list checks the order of
  // the fields and not only their names.
  static std::vector<std::string> field_names(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
  }
};

TEST_F(ResolutionViewsTest, TheKeyListShowsTheSharedKeyUndecidedAndFiltersIt) {
  const std::string r = revision();
  const Json all = keys(Json::object());
  ASSERT_TRUE(all.is_object()) << all;
  EXPECT_EQ(field_names(all), (std::vector<std::string>{"rows", "count", "revision", "next_offset"}));
  EXPECT_EQ(all["rows"], Json::parse(R"([{"key":"0522222222","holder_count":2,"state":"NoResolution",)"
                                     R"("selected_contact":null,"transaction_count":1,"selected_contact_removed":false}])"));
  EXPECT_EQ(all["count"], 1);
  EXPECT_EQ(all["revision"], r);
  // No offset is given when no row is left after the page.
  EXPECT_EQ(all["next_offset"], nullptr);
  const struct {
    Json filter;
    std::size_t rows;
  } cases[] = {
      {Json{{"resolution_state", nullptr}, {"key", nullptr}, {"holders", nullptr}}, 1},
      {Json{{"resolution_state", "NoResolution"}}, 1},
      {Json{{"resolution_state", "Active"}}, 0},
      {Json{{"resolution_state", "NoResolutionOrRevoked"}, {"holders", "TwoOrMore"}}, 1},
      {Json{{"holders", "TwoOrMore"}, {"with_transactions_only", true}}, 1},
      {Json{{"holders", "One"}}, 0},
      {Json{{"holders", "OneOrMore"}}, 1},
      {Json{{"holders", "Zero"}}, 0},
      {Json{{"key", kShared}}, 1},
      {Json{{"key", std::string(StandardWorkspace::kAmalKey)}}, 0},
      {Json{{"resolution_state", "NoResolution"}, {"key", kShared}}, 1},
  };
  // Every result fits on one page, so the count must equal the number of rows. The list holds only
  // keys with two or more holders or with a decision, which is why Amal's key and the filter for
  // one holder find nothing.
  for (const auto& c : cases) {
    const Json reply = keys(c.filter);
    ASSERT_TRUE(reply.is_object()) << c.filter.dump() << " " << reply;
    EXPECT_EQ(reply["rows"].size(), c.rows) << c.filter.dump();
    EXPECT_EQ(reply["count"], c.rows) << c.filter.dump();
  }
  // Pages: past the end, stale, and a bad filter before a bad page.
  const Json beyond = keys(Json::object(), page(1, 10, r));
  EXPECT_EQ(beyond["rows"], Json::array());
  EXPECT_EQ(beyond["count"], 1);
  EXPECT_EQ(beyond["next_offset"], nullptr);
  // The same offset without a revision is refused, because nothing ties the page to the one before
  // it.
  EXPECT_EQ(keys(Json::object(), page(1, 10)), "VIEW_STALE");
  // A revision that is given must match at offset 0 as well.
  EXPECT_EQ(keys(Json::object(), page(0, 10, std::to_string(std::stoll(r) + 1))), "VIEW_STALE");
  EXPECT_EQ(keys(Json::object(), page(0, 201)), "INVALID_PAGE");
  // Both the filter and the page are wrong here, and the filter's code is the one returned.
  EXPECT_EQ(keys(Json{{"holders", "Many"}}, page(0, 201)), "INVALID_FILTER");
  EXPECT_EQ(keys(Json(std::string(5000, 'x'))), "INVALID_FILTER");
}

// The key list and the ledger are read after each step, so the two views are checked against each
// other while the decision moves from Activated to Revoked.
TEST_F(ResolutionViewsTest, TheLedgerFollowsADecisionFromActivationToRevocation) {
  EXPECT_EQ(ledger(Json::object())["rows"], Json::array());
  EXPECT_EQ(ledger(Json::object())["count"], 0);
  const std::int64_t dana = contact_id_of("Dana");
  const auto ids = activate_resolution(kShared, dana);
  // The key leaves the NoResolution filter at the moment it enters the Active one, and the list
  // now names the selected contact.
  const Json decided = keys(Json{{"resolution_state", "Active"}});
  ASSERT_EQ(decided["rows"].size(), 1u) << decided;
  EXPECT_EQ(decided["rows"][0]["state"], "Active");
  EXPECT_EQ(decided["rows"][0]["selected_contact"], "Dana");
  EXPECT_EQ(keys(Json{{"resolution_state", "NoResolution"}})["count"], 0);
  const Json waiting = Json{{"resolution_state", "NoResolutionOrRevoked"}, {"holders", "TwoOrMore"}};
  // An Active key is neither undecided nor revoked, so the combined filter drops it until the
  // revoke below.
  EXPECT_EQ(keys(waiting)["count"], 0);

  const Json active = ledger(Json{{"state", "Active"}, {"key", kShared}});
  ASSERT_EQ(active["rows"].size(), 1u) << active;
  const Json& row = active["rows"][0];
  EXPECT_EQ(field_names(row), (std::vector<std::string>{"decision_id", "key", "selected_contact_id",
                                                         "selected_contact", "state", "is_current", "activated_at",
                                                         "rule_version", "previous_decision_id", "snapshot_holders",
                                                         "current_holders"}));
  EXPECT_EQ(row["decision_id"], ids.decision_id);
  EXPECT_EQ(row["selected_contact_id"], dana);
  EXPECT_EQ(row["selected_contact"], "Dana");
  EXPECT_EQ(row["is_current"], true);
  EXPECT_EQ(row["activated_at"], "2024-03-06T08:00:00.000+02:00");
  EXPECT_EQ(row["rule_version"], "v2-reviewed");
  EXPECT_EQ(row["previous_decision_id"], nullptr);
  // The first number counts the holders recorded with the decision, the second those the key has
  // now. They agree because the holders have not changed since the activation.
  EXPECT_EQ(row["snapshot_holders"], 2);
  EXPECT_EQ(row["current_holders"], 2);

  // Revoked: the key's current row still points at the decision.
  move_resolution(kShared, "Revoked", "Revoked");
  const Json revoked = ledger(Json::array({"Revoked"}));
  ASSERT_EQ(revoked["rows"].size(), 1u) << revoked;
  // Revoking ends the decision's effect but not its place as the key's current one. A superseded
  // decision, by contrast, reads is_current false.
  EXPECT_EQ(revoked["rows"][0]["state"], "Revoked");
  EXPECT_EQ(revoked["rows"][0]["is_current"], true);
  EXPECT_EQ(ledger(Json{{"state", "Active"}})["count"], 0);
  const Json listed = keys(Json{{"resolution_state", "Revoked"}});
  ASSERT_EQ(listed["rows"].size(), 1u);
  EXPECT_EQ(listed["rows"][0]["selected_contact"], "Dana");
  // Its transactions wait for a decision again, as before the first one.
  EXPECT_EQ(keys(waiting)["rows"], listed["rows"]);
  EXPECT_EQ(keys(waiting)["count"], 1);
  EXPECT_EQ(keys(Json{{"resolution_state", "NoResolution"}})["count"], 0);
  EXPECT_EQ(ledger(Json{{"state", "active"}}), "INVALID_FILTER");
  // The page check comes before any look at the data: an offset of 20 with no revision is refused,
  // not answered with an empty page.
  EXPECT_EQ(ledger(Json::object(), page(20, 20)), "VIEW_STALE");
}

TEST_F(ResolutionViewsTest, ASupersededDecisionStaysInTheLedgerBeforeItsSuccessor) {
  const auto first = activate_resolution(kShared, contact_id_of("Dana"));
  // The owner changes the selection to Basel: the first decision is
  // superseded, the second names it as its predecessor and becomes current.
  const std::string k = "'" + kShared + "'";
  const std::string generation = "(SELECT generation_id FROM phone_key_current WHERE normalized_key=" + k + ")";
  // The next id can be had by adding one because the decision just activated is the only one in
  // the workspace.
  const std::string second = std::to_string(first.decision_id + 1);
  // This is a piece of SQL and not a number, so it is worked out anew in each statement that uses
  // it. If the activation is event 1, the Superseded event becomes 2 and the new Activated event
  // 3.
  const std::string superseded = "(SELECT max(event_id)+1 FROM resolution_event)";
  // The order matters. The Superseded event closes the first decision and names its activation as
  // the event before it. Then come the second decision, a copy of the key's present holders, and
  // its Activated event. The current row is moved last, because max(event_id) must by then be that
  // Activated event.
  write("INSERT INTO resolution_event VALUES(" + superseded + "," + std::to_string(first.decision_id) + "," + k + "," +
        std::to_string(first.event_id) + ",'Superseded','Superseded','OwnerChoice','2024-03-08T08:00:00.000+02:00',"
        "'v2-reviewed'," + generation + ");"
        "INSERT INTO resolution_decision VALUES(" + second + "," + k + "," + std::to_string(contact_id_of("Basel")) +
        ",'Basel','2024-03-08T08:00:00.000+02:00','v2-reviewed'," + generation + "," +
        std::to_string(first.decision_id) + ");"
        "INSERT INTO resolution_holder SELECT " + second + ",contact_id FROM phone_key_holder WHERE normalized_key=" + k +
        ";INSERT INTO resolution_event VALUES(" + superseded + "," + second + "," + k +
        ",NULL,'Activated','Active','OwnerChoice','2024-03-08T08:00:00.000+02:00','v2-reviewed'," + generation + ");"
        "UPDATE resolution_current SET decision_id=" + second + ",event_id=(SELECT max(event_id) FROM "
        "resolution_event),state='Active' WHERE normalized_key=" + k + ";");
  // A limit of 1 splits the two decisions over two pages. The ledger sorts by key and then by id,
  // so the superseded one comes first.
  const Json all = ledger(Json::object(), page(0, 1));
  ASSERT_TRUE(all.is_object()) << all;
  EXPECT_EQ(all["count"], 2);
  EXPECT_EQ(all["next_offset"], 1);
  EXPECT_EQ(all["rows"][0]["decision_id"], first.decision_id);
  EXPECT_EQ(all["rows"][0]["state"], "Superseded");
  EXPECT_EQ(all["rows"][0]["is_current"], false);
  // The second page passes on the revision the first one returned, as a caller walking the list
  // has to.
  const Json next = ledger(Json::object(), page(1, 1, all["revision"].get<std::string>()));
  ASSERT_EQ(next["rows"].size(), 1u) << next;
  EXPECT_EQ(next["rows"][0]["previous_decision_id"], first.decision_id);
  EXPECT_EQ(next["rows"][0]["selected_contact"], "Basel");
  EXPECT_EQ(next["rows"][0]["is_current"], true);
  EXPECT_EQ(next["next_offset"], nullptr);
  const Json superseded_only = ledger(Json{{"state", "Superseded"}});
  ASSERT_EQ(superseded_only["rows"].size(), 1u);
  EXPECT_EQ(superseded_only["rows"][0]["decision_id"], first.decision_id);
  // The key still has a single row in the key list, which shows the decision now current and not
  // the one it replaced.
  EXPECT_EQ(keys(Json::object())["rows"][0]["selected_contact"], "Basel");
}

// Two holders and a limit of 1 give two pages: the first returns next_offset 1, and the second,
// read at the same revision, returns null.
TEST_F(ResolutionViewsTest, TheHoldersPageWalksTheKeyAtOneRevision) {
  const std::string r = revision();
  const Json first = holders(kShared, page(0, 1));
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["rows"], Json::array({Json{{"contact_id", contact_id_of("Basel")}, {"display_name", "Basel"}}}));
  EXPECT_EQ(first["count"], 2);
  EXPECT_EQ(first["next_offset"], 1);
  const Json second = holders(kShared, page(1, 1, first["revision"].get<std::string>()));
  EXPECT_EQ(second["rows"], Json::array({Json{{"contact_id", contact_id_of("Dana")}, {"display_name", "Dana"}}}));
  EXPECT_EQ(second["next_offset"], nullptr);
  // Past the last holder the page is empty but still a valid answer, as long as the revision is
  // current.
  EXPECT_EQ(holders(kShared, page(5, 1, r))["rows"], Json::array());
  // This page is not limited to shared keys: Amal's key has one holder and is answered, although
  // the key list leaves it out.
  EXPECT_EQ(holders(std::string(StandardWorkspace::kAmalKey))["count"], 1);
  // The second row has a key that is too short and a page that is no page. It gets INVALID_FILTER,
  // so the key is judged first. The rows with the shared key can fail only on their page: a limit
  // of 0 is invalid, and a missing or wrong revision is stale.
  const struct {
    std::string key;
    Json page;
    const char* code;
  } refused[] = {
      {"0599999999", page(0, 1), "INVALID_FILTER"},  // well formed, no generation
      {"052222222", Json("not a page"), "INVALID_FILTER"},
      {"0022222222", page(0, 1), "INVALID_FILTER"},
      {kShared, page(0, 0), "INVALID_PAGE"},
      {kShared, page(1, 1), "VIEW_STALE"},
      {kShared, page(0, 1, std::to_string(std::stoll(r) + 1)), "VIEW_STALE"},
  };
  for (const auto& c : refused) EXPECT_EQ(holders(c.key, c.page), c.code) << c.key << " " << c.page.dump();
}

// A transaction of the key is always listed, but its status, conflict state and attributed contact
// are shown only while the stored result is current. The test reads the same transaction on both
// sides of that change.
TEST_F(ResolutionViewsTest, TheKeysTransactionsShowTheirResultOnlyWhileItIsCurrent) {
  const Json undecided = transactions(kShared);
  ASSERT_TRUE(undecided.is_object()) << undecided;
  ASSERT_EQ(undecided["rows"].size(), 1u);
  const Json& row = undecided["rows"][0];
  EXPECT_EQ(field_names(row), (std::vector<std::string>{"account_id", "account", "label", "role",
                                                         "transaction_number", "timestamp", "transaction_type",
                                                         "direction", "amount", "current", "status",
                                                         "conflict_state", "attributed_contact"}));
  EXPECT_EQ(row["account_id"], account_id_of("ACC-1"));
  EXPECT_EQ(row["account"], "ACC-1");
  EXPECT_EQ(row["label"], nullptr);
  EXPECT_EQ(row["role"], "Previous");
  EXPECT_EQ(row["transaction_number"], "4000002");
  EXPECT_EQ(row["transaction_type"], "Pay to merchant");
  EXPECT_EQ(row["current"], true);
  EXPECT_EQ(row["status"], "Conflict");
  EXPECT_EQ(row["conflict_state"], "Unresolved");
  EXPECT_EQ(row["attributed_contact"], nullptr);
  // An account without transactions of this key gives a count of 0 and no error.
  EXPECT_EQ(transactions(kShared, account_id_of("ACC-2"))["count"], 0);
  EXPECT_EQ(transactions(kShared, account_id_of("ACC-1"))["count"], 1);
  // Unlike the holders page, which refuses this key, the transactions page answers a well-formed
  // key it does not know with an empty list.
  const Json unknown = transactions("0599999999");
  EXPECT_EQ(unknown["rows"], Json::array());
  EXPECT_EQ(unknown["count"], 0);
  EXPECT_EQ(unknown["next_offset"], nullptr);
  // Two keys of the wrong length, one with a wrong start, and the account ids 0 and -1. Each is
  // sent with a page that is invalid too, so INVALID_FILTER shows that key and account are checked
  // before the page.
  for (const auto& [key, account] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"052222222", std::nullopt}, {"05222222222", std::nullopt}, {"0022222222", std::nullopt}, {kShared, 0},
           {kShared, -1}}) {
    EXPECT_EQ(transactions(key, account, Json("bad page")), "INVALID_FILTER") << key;
  }
  EXPECT_EQ(transactions(kShared, std::nullopt, page(1, 1)), "VIEW_STALE");

  // The decision resolves the ACC-3 statement's conflict; ACC-1's result was
  // not rewritten and is stale now.
  commit_acc3_over_the_resolved_shared_key();
  const Json decided = transactions(kShared);
  // Rows are sorted by account id first, so ACC-1's transaction stays at index 0 and ACC-3's
  // follows.
  ASSERT_EQ(decided["count"], 2) << decided;
  const Json& stale = decided["rows"][0];
  EXPECT_EQ(stale["transaction_number"], "4000002");
  // The three result fields turn null together, so a reader cannot take the old Unresolved state
  // for the present one.
  EXPECT_EQ(stale["current"], false);
  EXPECT_EQ(stale["status"], nullptr);
  EXPECT_EQ(stale["conflict_state"], nullptr);
  EXPECT_EQ(stale["attributed_contact"], nullptr);
  const Json& resolved = decided["rows"][1];
  EXPECT_EQ(resolved["account"], "ACC-3");
  EXPECT_EQ(resolved["current"], true);
  EXPECT_EQ(resolved["status"], "Conflict");
  EXPECT_EQ(resolved["conflict_state"], "Resolved");
  EXPECT_EQ(resolved["attributed_contact"], "Dana");
  // The key list counts both transactions, the one with the stale result included.
  EXPECT_EQ(keys(Json::object())["rows"][0]["transaction_count"], 2);
}

// Only the fingerprint stored for the workspace is replaced and the match row itself is left
// alone. The row still loses its current mark, so freshness depends on the workspace's
// classification as well as on the row.
TEST_F(ResolutionViewsTest, TheWorkspaceRulesOfAnotherProgramMakeEveryRowNotCurrent) {
  write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  const Json reply = transactions(kShared);
  ASSERT_EQ(reply["rows"].size(), 1u) << reply;
  EXPECT_EQ(reply["rows"][0]["current"], false);
  EXPECT_EQ(reply["rows"][0]["status"], nullptr);
}

TEST_F(ResolutionViewsTest, EveryReadIsRefusedWhileAWriterHoldsTheGate) {
  // Taken directly and not through a scoped hold, so the release below has to be called by hand.
  // The checks between the two are EXPECTs, which do not leave the test before it.
  ASSERT_TRUE(gate_->try_acquire_exclusive());
  EXPECT_EQ(keys(Json::object()), "WORKSPACE_BUSY");
  EXPECT_EQ(ledger(Json::object()), "WORKSPACE_BUSY");
  EXPECT_EQ(holders(kShared), "WORKSPACE_BUSY");
  EXPECT_EQ(transactions(kShared), "WORKSPACE_BUSY");
  gate_->release_exclusive();
  // A refusal does not last: the same views object answers as soon as the gate is free.
  EXPECT_TRUE(keys(Json::object()).is_object());
}

}  // namespace
}  // namespace resolution_views_test
}  // namespace tovren::commands
