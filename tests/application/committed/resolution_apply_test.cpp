// Shared-key decisions written through the session's write transaction and
// read back through the key review, over the standard history (Basel and
// Dana sharing 0522222222, ACC-1's 4000002 a Conflict over it): the road of
// one key from a first activation through change, revoke and re-activation
// with every row the writer leaves (match result, generation, re-evaluation
// record, revision, history), the count rows of two accounts, the refusals
// of the allowed-action rule, of stale requests and of a stale match (with
// nothing left behind), the service's gate and clock, the request's two
// forms, and a void that hides every transaction of a decided key, after
// which the review still offers exactly what the writer accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/workspace_access_gate.h"
#include "application/committed/resolution_apply.h"
#include "application/committed/resolution_views.h"
#include "base/sqlite_query.h"
#include "commands/resolution.h"
#include "committed_reader_fixture.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::commands {
namespace resolution_apply_test {
namespace {

using Json = nlohmann::ordered_json;
using domain::DecisionAction;
using tovren::testing::StandardWorkspace;

// Held as a std::string because the tests put it into JSON requests, compare it with bound
// parameters and use it as the key of a ResolutionRequest.
const std::string kShared(StandardWorkspace::kSharedKey);
// The writer is given its time as an argument, so the tests that call it directly use one fixed
// reading. The void test reuses it as the time of the void.
constexpr const char* kTime = "2026-12-18T01:02:03.004+02:00";

// Each row expects either the parsed revision or a refusal. Activate and change need a contact id,
// and revoke takes an absent or null one but refuses 3. The generation must be a JSON integer
// above zero, so 0, 4.0 and "4" fail. The revision must be text: "007" and "+7" both give 7 and
// "-0" gives 0, while 9223372036854775808 is one more than a signed 64-bit integer holds. A field
// too many or a field missing is refused, in the object and in the array form.
TEST(ResolutionRequest, IsReadStrictlyInBothForms) {
  const Json g = 4;
  const struct {
    Json request;
    std::optional<std::int64_t> revision;  // none: refused
  } cases[] = {
      {Json{{"key", kShared}, {"action", "activate"}, {"contact_id", 3}, {"generation", g}, {"revision", "7"}}, 7},
      {Json{{"key", kShared}, {"action", "change"}, {"contact_id", 3}, {"generation", g}, {"revision", "007"}}, 7},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "+7"}}, 7},
      {Json{{"key", kShared}, {"action", "revoke"}, {"contact_id", nullptr}, {"generation", g}, {"revision", "-0"}}, 0},
      {Json::array({kShared, "reconfirm", nullptr, g, "12"}), 12},
      {Json{{"key", kShared}, {"action", "revoke"}, {"contact_id", 3}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "activate"}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "Activate"}, {"contact_id", 3}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", 7}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "-1"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "+"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", ""}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "9223372036854775808"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", 0}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", 4.0}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", "4"}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "change"}, {"contact_id", 0}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", "0022222222"}, {"action", "revoke"}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", "052222222"}, {"action", "revoke"}, {"generation", g}, {"revision", "7"}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "7"}, {"extra", 1}}, {}},
      {Json{{"key", kShared}, {"action", "revoke"}, {"revision", "7"}}, {}},
      {Json::array({kShared, "revoke", nullptr, g}), {}},
      {Json(std::string(4096, 'x')), {}},
      {Json(nullptr), {}},
  };
  // The accepted rows share the generation g, so 4 is expected for each of them. The refused rows
  // get one and the same error, whichever field is wrong, so the dumped request is what tells a
  // failing row apart.
  for (const auto& c : cases) {
    const auto parsed = parse_resolution_request(c.request);
    if (c.revision) {
      ASSERT_TRUE(parsed.has_value()) << c.request.dump();
      EXPECT_EQ(parsed->revision, *c.revision) << c.request.dump();
      EXPECT_EQ(parsed->generation, 4) << c.request.dump();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.request.dump();
      EXPECT_EQ(parsed.error(), committed::resolution_error("INVALID_RESOLUTION_REQUEST")) << c.request.dump();
    }
  }
  // The cap is on the compact text: 4,096 bytes pass the size check.
  Json padded{{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", ""}};
  // The size is measured while the revision is still empty, so 4096 minus that size is exactly the
  // number of zeros that fit. A zero needs no escaping in JSON and adds one byte.
  padded["revision"] = std::string(4096 - json::dump(padded).size(), '0');
  EXPECT_EQ(json::dump(padded).size(), 4096U);
  EXPECT_TRUE(parse_resolution_request(padded).has_value());
  // One more zero makes 4,097 bytes. The number is still 0 and the other fields are unchanged, so
  // only the length can be the reason for the refusal.
  padded["revision"] = padded["revision"].get<std::string>() + "0";
  EXPECT_FALSE(parse_resolution_request(padded).has_value());
}

// Ties the two sides together: the reads go through views_ and its gate, while the writes made by
// apply() go straight to a ResolutionWriter and pass no gate. Only the service test puts the gate
// in front of a write.
class ResolutionApplyTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Must stay declared before views_, which is initialised from it; members are constructed in the
  // order of their declaration.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  committed_services::ResolutionViews views_{gate_, domain::shared_built_in_rule_set()};

  // A failed read comes back as a JSON string holding the error's code, so callers check
  // is_object() before they look at fields and a failure prints its code.
  Json review() {
    auto reply = run_key_review(views_, ticket(), kShared);
    return reply ? *reply : Json(reply.error().code);
  }
  // The request as the review in front of the user would send it.
  committed::ResolutionRequest request(DecisionAction action, std::optional<std::int64_t> contact) {
    const Json shown = review();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a request.
    EXPECT_TRUE(shown.is_object()) << shown;
    // The revision through Json::at: Json::value with a text default draws
    // GCC's false report of a null dereference inside the library at -O3.
    const std::string revision = shown.contains("revision") ? shown.at("revision").get<std::string>() : "0";
    // Generation and revision come from the same review, so the request describes one state of the
    // key. Any write after this makes it stale, which is why the tests build a new request for
    // each action.
    return committed::ResolutionRequest{kShared, action, contact, shown.value("generation", std::int64_t{0}),
                                        std::stoll(revision)};
  }
  std::expected<committed::ResolutionApplied, domain::ViewError> apply(const committed::ResolutionRequest& r) {
    committed_services::ResolutionWriter writer(ticket(), domain::shared_built_in_rule_set());
    return writer.apply_resolution(r, kTime);
  }
  // Turns success into a code as well, so that an accepted and a refused action can both be
  // checked with one comparison of text.
  std::string code(const committed::ResolutionRequest& r) {
    auto done = apply(r);
    return done ? "RESOLUTION_APPLIED" : done.error().code;
  }
  // The shared transaction's match result: status, conflict state, attributed contact.
  std::string match() {
    std::string out;
    read_workspace([&](sqlite::Connection& c) {
      // The COALESCE calls keep the text whole when a column is null: a result with no attributed
      // contact ends in 0, as in Conflict/Unresolved/0 after a revoke. Without them one null would
      // make the whole concatenation null.
      auto rows = sqlite::query_rows(
          c, "SELECT m.status||'/'||COALESCE(m.conflict_state,'-')||'/'||COALESCE(m.attributed_contact_id,0) FROM "
             "match_result m JOIN business_transaction b ON b.transaction_id=m.transaction_id WHERE "
             "b.transaction_number='4000002'");
      // ASSERT leaves only the lambda here, not the test. The text then stays empty, so the
      // caller's comparison fails as well.
      ASSERT_TRUE(rows && rows->size() == 1);
      out = std::get<std::string>((*rows)[0][0]);
    });
    return out;
  }
};

// One test and not several, because each step starts from the state the step before it left: Basel
// is activated, the choice changes to Dana, is revoked, and Basel is activated again. The history
// checked at the end depends on all four writes.
TEST_F(ResolutionApplyTest, OneKeyFromActivationThroughChangeRevokeAndReactivation) {
  const std::int64_t basel = contact_id_of("Basel");
  const std::int64_t dana = contact_id_of("Dana");
  const Json before = review();
  ASSERT_TRUE(before.is_object()) << before;
  EXPECT_EQ(before["state"], "NoResolution");
  EXPECT_EQ(before["rules_current"], true);
  EXPECT_EQ(before["allowed_actions"], Json::array({"activate"}));
  EXPECT_EQ(before["holder_count"], 2);
  EXPECT_EQ(before["transaction_count"], 1);
  EXPECT_EQ(before["history"], Json::array());
  EXPECT_EQ(before["holders"][0]["display_name"], "Basel");
  EXPECT_EQ(before["holders"][1]["phones"].size(), 2U);

  // Kept after it is used: the same request is sent again below to prove it is spent, and its
  // generation later serves as the outdated one.
  const auto first = request(DecisionAction::Activate, basel);
  const auto activated = apply(first);
  ASSERT_TRUE(activated) << activated.error().code;
  EXPECT_EQ(activated->state, domain::ResolutionState::Active);
  EXPECT_EQ(activated->transactions_updated, 1);
  // A write moves the revision by exactly one. The generation only has to grow, so the check does
  // not fix its step.
  EXPECT_EQ(activated->revision, first.revision + 1);
  EXPECT_GT(activated->generation, first.generation);
  // The status stays Conflict after a decision. Only the conflict state and the attributed contact
  // change.
  EXPECT_EQ(match(), "Conflict/Resolved/" + std::to_string(basel));
  const std::string id = std::to_string(activated->reevaluation_id);
  // An account gets 14 count rows, seven pairs of Before and After. The test with two accounts
  // finds 28.
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_count WHERE reevaluation_id=" + id), 14);
  EXPECT_EQ(id_of("SELECT record_count FROM reevaluation_count WHERE reevaluation_id=" + id +
                  " AND side='After' AND status='Conflict' AND conflict_state='Resolved'"),
            1);
  // All conditions stand in one query, so a count of 1 means that a single record has the right
  // trigger, the right number of transactions and the link back to the activation's own event.
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation WHERE reevaluation_id=" + id +
                  " AND trigger_kind='ResolutionAction' AND transactions_evaluated=1 AND trigger_resolution_event_id=" +
                  std::to_string(activated->event_id)),
            1);
  EXPECT_EQ(id_of("SELECT to_generation_id FROM reevaluation_key_change WHERE reevaluation_id=" + id),
            activated->generation);
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_transaction_change WHERE reevaluation_id=" + id), 1);
  // The same request again: the revision has moved on.
  EXPECT_EQ(code(first), "REVIEW_STALE");

  const Json active = review();
  EXPECT_EQ(active["state"], "Active");
  EXPECT_EQ(active["current_decision_id"], activated->decision_id);
  EXPECT_EQ(active["allowed_actions"], Json::array({"change", "revoke"}));
  ASSERT_EQ(active["history"].size(), 1U);
  EXPECT_EQ(active["history"][0]["holders"], Json::array({basel, dana}));
  EXPECT_EQ(active["history"][0]["events"][0]["cause_code"], "USER_ACTIVATE");

  // What the rule refuses in this state, and a stale generation.
  const struct {
    // The table lists actions that do not fit an Active key: a second activation, a reconfirm, a
    // change to Basel, who is already selected, and a change to Amal, who does not hold the key.
    // The last has a code of its own.
    DecisionAction action;
    std::optional<std::int64_t> contact;
    const char* code;
  } refused[] = {
      {DecisionAction::Activate, dana, "RESOLUTION_ACTION_INVALID"},
      {DecisionAction::Reconfirm, std::nullopt, "RESOLUTION_ACTION_INVALID"},
      {DecisionAction::Change, basel, "RESOLUTION_ACTION_INVALID"},
      {DecisionAction::Change, contact_id_of("Amal"), "RESOLUTION_HOLDER_INVALID"},
  };
  // A new request is built for each row, so revision and generation are current and only the
  // action or the contact can cause the refusal.
  for (const auto& c : refused) EXPECT_EQ(code(request(c.action, c.contact)), c.code) << c.code;
  // The revision is current and a change to Dana is allowed, so the generation from before the
  // activation is the one thing wrong with this request.
  auto old_generation = request(DecisionAction::Change, dana);
  old_generation.generation = first.generation;
  EXPECT_EQ(code(old_generation), "REVIEW_STALE");

  // The change just refused for its generation goes through once the request is built from a fresh
  // review.
  ASSERT_EQ(code(request(DecisionAction::Change, dana)), "RESOLUTION_APPLIED");
  EXPECT_EQ(match(), "Conflict/Resolved/" + std::to_string(dana));
  const auto revoked = apply(request(DecisionAction::Revoke, std::nullopt));
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->state, domain::ResolutionState::Revoked);
  EXPECT_EQ(match(), "Conflict/Unresolved/0");
  const Json after_revoke = review();
  EXPECT_EQ(after_revoke["state"], "Revoked");
  EXPECT_EQ(after_revoke["allowed_actions"], Json::array({"activate"}));

  // Activating again adds a third decision and does not revive the first one, although both select
  // Basel.
  ASSERT_EQ(code(request(DecisionAction::Activate, basel)), "RESOLUTION_APPLIED");
  const Json history = review()["history"];
  ASSERT_EQ(history.size(), 3U);
  const struct {
    const char* state;
    std::vector<std::string> events;
  } expected[] = {{"Superseded", {"Activated", "Superseded"}},
                  {"Revoked", {"Activated", "Revoked"}},
                  {"Active", {"Activated"}}};
  // The size asserted above keeps the indexes in range. Each decision lists its own events: the
  // Superseded event belongs to the decision that was replaced, not to its successor.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(history[i]["state"], expected[i].state) << i;
    std::vector<std::string> events;
    for (const Json& e : history[i]["events"]) events.push_back(e["event_type"]);
    EXPECT_EQ(events, expected[i].events) << i;
    // The chain runs through the revoke: the third decision names the revoked second one as its
    // predecessor, and only the first has none.
    EXPECT_EQ(history[i]["previous_decision_id"], i == 0 ? Json(nullptr) : history[i - 1]["decision_id"]) << i;
  }
  EXPECT_EQ(history[1]["events"][1]["cause_code"], "USER_REVOKE");
  EXPECT_EQ(match(), "Conflict/Resolved/" + std::to_string(basel));
}

// The helper commits ACC-3 with Dana's decision in force, so a change to Basel is an allowed
// action that touches one transaction in each of two accounts.
TEST_F(ResolutionApplyTest, TwoAccountsGiveTheirCountRowsInAccountOrder) {
  commit_acc3_over_the_resolved_shared_key();
  const auto changed = apply(request(DecisionAction::Change, contact_id_of("Basel")));
  ASSERT_TRUE(changed) << changed.error().code;
  EXPECT_EQ(changed->transactions_updated, 2);
  const std::string id = std::to_string(changed->reevaluation_id);
  EXPECT_EQ(id_of("SELECT count(*) FROM reevaluation_count WHERE reevaluation_id=" + id), 28);
  // Rows in insertion order: the first account's 14, Before before After in
  // each pair, then the second account's.
  const std::int64_t acc1 = id_of("SELECT account_id FROM account WHERE raw_d='ACC-1'");
  // The lower account id must be ACC-1's, or the check below that its rows come first would not
  // show account order.
  const std::int64_t acc3 = id_of("SELECT account_id FROM account WHERE raw_d='ACC-3'");
  EXPECT_LT(acc1, acc3);
  // The inner query takes the first 14 rows written and the outer one counts ACC-1's among them. A
  // result of 14 means that no row of ACC-3 is mixed in.
  EXPECT_EQ(id_of("SELECT count(*) FROM (SELECT account_id FROM reevaluation_count WHERE reevaluation_id=" + id +
                  " ORDER BY rowid LIMIT 14) WHERE account_id=" + std::to_string(acc1)),
            14);
  // One of the first two rows is a Before row, so the sides are not written as two blocks of
  // seven.
  EXPECT_EQ(id_of("SELECT count(*) FROM (SELECT side FROM reevaluation_count WHERE reevaluation_id=" + id +
                  " ORDER BY rowid LIMIT 2) WHERE side='Before'"),
            1);
  EXPECT_EQ(id_of("SELECT record_count FROM reevaluation_count WHERE reevaluation_id=" + id + " AND account_id=" +
                  std::to_string(acc3) + " AND side='After' AND conflict_state='Resolved'"),
            1);
  EXPECT_EQ(match(), "Conflict/Resolved/" + std::to_string(contact_id_of("Basel")));
}

// Both actions tried here are allowed for an Active key, so the refusal comes from the stale match
// and not from the action rule.
TEST_F(ResolutionApplyTest, AStaleMatchRefusesEveryActionAndLeavesNoTrace) {
  ASSERT_EQ(code(request(DecisionAction::Activate, contact_id_of("Dana"))), "RESOLUTION_APPLIED");
  write("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=(SELECT transaction_id FROM "
        "business_transaction WHERE transaction_number='4000002')");
  // The numbers are read after the direct update, so a difference at the end could only come from
  // the refused actions.
  const std::int64_t generations = id_of("SELECT count(*) FROM phone_key_generation");
  const std::int64_t events = id_of("SELECT count(*) FROM resolution_event");
  const std::int64_t revision = id_of("SELECT preview_revision FROM workspace_state");
  EXPECT_EQ(code(request(DecisionAction::Revoke, std::nullopt)), "REEVALUATION_REQUIRED");
  EXPECT_EQ(code(request(DecisionAction::Change, contact_id_of("Basel"))), "REEVALUATION_REQUIRED");
  // A decision adds a generation and an event and moves the revision, so a write that was only
  // partly undone would show in one of these three.
  EXPECT_EQ(id_of("SELECT count(*) FROM phone_key_generation"), generations);
  EXPECT_EQ(id_of("SELECT count(*) FROM resolution_event"), events);
  EXPECT_EQ(id_of("SELECT preview_revision FROM workspace_state"), revision);
}

TEST_F(ResolutionApplyTest, TheServiceRefusesWhileAnyoneIsInTheGate) {
  committed_services::ResolutionApplyService service(
      gate_, std::make_shared<committed_services::ResolutionWriter>(ticket(), domain::shared_built_in_rule_set()),
      [] { return platform::now_with_local_offset(); });
  // Built before the gate is taken, because the review behind it reads through the same gate and
  // would itself be answered WORKSPACE_BUSY. The same request is then used three times.
  const auto r = request(DecisionAction::Activate, contact_id_of("Basel"));
  {
    // Another write holds the gate.
    app::AccessGateHold writer(gate_, app::AccessGateHold::Mode::Exclusive);
    ASSERT_TRUE(writer.held());
    const auto refused = service.apply(r);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), committed::resolution_error("WORKSPACE_BUSY"));
  }
  // Given no clock at all. The gate is free at this point, so the refusal can only be about the
  // time.
  committed_services::ResolutionApplyService no_clock(
      gate_, std::make_shared<committed_services::ResolutionWriter>(ticket(), domain::shared_built_in_rule_set()), {});
  EXPECT_EQ(no_clock.apply(r).error().code, "CLOCK_UNAVAILABLE");
  // The request still carries its first revision, so this success also proves that the two
  // refusals wrote nothing.
  const auto applied = service.apply(r);
  ASSERT_TRUE(applied.has_value()) << applied.error().code;
  EXPECT_EQ(applied->revision, r.revision + 1);
}

// Hiding the transactions does not end the decision: state and allowed actions stay those of an
// Active key while the transaction count falls to 0.
TEST_F(ResolutionApplyTest, AVoidThatHidesTheKeysTransactionsLeavesItsDecisionInForce) {
  const std::int64_t dana = contact_id_of("Dana");
  ASSERT_EQ(code(request(DecisionAction::Activate, dana)), "RESOLUTION_APPLIED");
  // Writes the void row directly for the transactions import with the lowest id. Its counts say
  // that one transaction and one resolution are hidden, and no transaction is kept through another
  // import.
  write("INSERT INTO import_void(import_id,voided_at,transactions_hidden,transactions_kept_shared,notes_hidden,"
        "resolutions_hidden) SELECT import_id,'" + std::string(kTime) +
        "',1,0,0,1 FROM committed_import WHERE source_kind='TransactionsXlsx' ORDER BY import_id LIMIT 1");
  const Json shown = review();
  ASSERT_TRUE(shown.is_object()) << shown;
  EXPECT_EQ(shown["state"], "Active");
  EXPECT_EQ(shown["allowed_actions"], Json::array({"change", "revoke"}));
  EXPECT_EQ(shown["transaction_count"], 0);
  // The decision in force is listed; nothing else of the key is.
  ASSERT_EQ(shown["history"].size(), 1U) << shown["history"];
  EXPECT_EQ(shown["history"][0]["selected_contact_id"], dana);
  // The key list must agree with the review. It is read with a null revision, which is accepted
  // for a first page.
  const Json listed = run_conflicts_keys_page(views_, ticket(), Json{{"key", kShared}},
                                              Json{{"offset", 0}, {"limit", 10}, {"revision", nullptr}})
                          .value();
  EXPECT_EQ(listed["rows"][0]["state"], "Active");
  // Every action offered is accepted; activate, which is not, is refused.
  EXPECT_EQ(code(request(DecisionAction::Activate, contact_id_of("Basel"))), "RESOLUTION_ACTION_INVALID");
  // A revoke with no visible transaction is a success that updates 0 match results, not an error.
  const auto revoked = apply(request(DecisionAction::Revoke, std::nullopt));
  ASSERT_TRUE(revoked) << revoked.error().code;
  EXPECT_EQ(revoked->transactions_updated, 0);
  EXPECT_EQ(review()["allowed_actions"], Json::array({"activate"}));
}

}  // namespace
}  // namespace resolution_apply_test
}  // namespace tovren::commands
