// The shared-key review commands through tovren-headless after a user's
// imports, each chosen in the scripted file dialog, previewed, acknowledged
// and confirmed: two contact files that give one phone number to two
// contacts, then a statement with two payments to that number. The key is
// listed undecided with its counts, its holders and transactions are paged
// at the listing's revision, the ledger is empty, and bad keys, filters,
// cursors and revisions are refused with their codes. Then the key is
// reviewed and decided: a holder activated (a revision with leading zeros),
// the same request refused as stale, the results attributed as decided, the
// decision superseded and revoked, and malformed requests refused. A void
// that hides every transaction of the decided key leaves its decision in
// force, and every view that lists decisions shows it. A decision whose
// holders are all removed is held because its holders changed, and the
// number, held by no one, leaves the list of shared numbers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace shared_keys_e2e {
namespace {

using J = nlohmann::ordered_json;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";
constexpr const char* kResolutionFailed = "The resolution action could not be completed.";
constexpr const char* kShared = "0522222222";

J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }
J refusal(std::string_view code) { return J{{"error", {{"code", code}, {"message", kResolutionFailed}}}}; }

J window(int offset, int limit, const J& revision = nullptr) {
  return J{{"offset", offset}, {"limit", limit}, {"revision", revision}};
}

class SharedKeysEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  void import_history() {
    ASSERT_TRUE(import_contacts_file(
        *program_, write_file("first.vcf", tovren::testing::contact_file_text({{"Basel", {kShared}}}))));
    ASSERT_TRUE(import_contacts_file(
        *program_, write_file("second.vcf", tovren::testing::contact_file_text(
                                                {{"Dana", {kShared}}, {"Amal", {"0521111111"}}}))));
    ASSERT_TRUE(import_statement_file(
        *program_, write_file("march.xlsx", tovren::testing::statement_workbook_bytes(
                                                {tovren::testing::merchant_row("4000001", kShared),
                                                 tovren::testing::merchant_row("4000002", "0521111111"),
                                                 tovren::testing::merchant_row("4000003", kShared)}))));
  }
};

TEST_F(SharedKeysEndToEnd, TheSharedNumberIsListedWithItsHoldersAndTransactions) {
  EXPECT_EQ(call("conflicts_keys_page", {{"filter", J::object()}, {"page", window(0, 50)}}),
            (J{{"ok", {{"rows", J::array()}, {"count", 0}, {"revision", "0"}, {"next_offset", nullptr}}}}));
  import_history();

  const J keys = call("conflicts_keys_page", {{"filter", J::object()}, {"page", window(0, 50)}});
  ASSERT_TRUE(keys.contains("ok")) << keys;
  EXPECT_EQ(keys["ok"]["rows"], J::array({J{{"key", kShared},
                                           {"holder_count", 2},
                                           {"state", "NoResolution"},
                                           {"selected_contact", nullptr},
                                           {"transaction_count", 2}}}));
  EXPECT_EQ(keys["ok"]["count"], 1);
  EXPECT_EQ(keys["ok"]["next_offset"], nullptr);
  const J revision = keys["ok"]["revision"];
  EXPECT_EQ(call("conflicts_keys_page", {{"filter", {{"resolution_state", "NoResolution"}, {"key", kShared},
                                                      {"with_transactions_only", true}}},
                                           {"page", window(0, 50, revision)}})["ok"]["count"],
            1);

  // The holders, one per page, at the listing's revision.
  const J first = call("conflicts_key_holders_page", {{"key", kShared}, {"page", window(0, 1)}});
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"]["rows"][0]["display_name"], "Basel");
  EXPECT_EQ(first["ok"]["count"], 2);
  EXPECT_EQ(first["ok"]["next_offset"], 1);
  const J second = call("conflicts_key_holders_page", {{"key", kShared}, {"page", window(1, 1, revision)}});
  ASSERT_TRUE(second.contains("ok")) << second;
  EXPECT_EQ(second["ok"]["rows"][0]["display_name"], "Dana");
  EXPECT_EQ(second["ok"]["next_offset"], nullptr);

  // The two payments, one per page, both current and unresolved.
  const J txns = call("conflicts_key_transactions_page", {{"key", kShared}, {"page", window(0, 1)}});
  ASSERT_TRUE(txns.contains("ok")) << txns;
  EXPECT_EQ(txns["ok"]["count"], 2);
  EXPECT_EQ(txns["ok"]["next_offset"], 1);
  const J& row = txns["ok"]["rows"][0];
  EXPECT_EQ(row["account"], "ACC-1");
  EXPECT_EQ(row["role"], "Current");
  EXPECT_EQ(row["transaction_number"], "4000001");
  EXPECT_EQ(row["current"], true);
  EXPECT_EQ(row["status"], "Conflict");
  EXPECT_EQ(row["conflict_state"], "Unresolved");
  EXPECT_EQ(row["attributed_contact"], nullptr);
  const J rest = call("conflicts_key_transactions_page",
                      {{"key", kShared}, {"account", row["account_id"]}, {"page", window(1, 1, revision)}});
  ASSERT_TRUE(rest.contains("ok")) << rest;
  EXPECT_EQ(rest["ok"]["rows"][0]["transaction_number"], "4000003");
  EXPECT_EQ(rest["ok"]["next_offset"], nullptr);

  EXPECT_EQ(call("resolutions_ledger_page", {{"filter", J::object()}, {"page", window(0, 50)}}),
            (J{{"ok", {{"rows", J::array()}, {"count", 0}, {"revision", revision}, {"next_offset", nullptr}}}}));

  // Refusals: codes of the commands, and the shell's text for a wrong kind.
  const std::string later = std::to_string(std::stoll(revision.get<std::string>()) + 1);
  const struct {
    const char* command;
    J args;
    const char* code;
  } refused[] = {
      {"conflicts_keys_page", {{"filter", {{"key", "052222222"}}}, {"page", window(0, 50)}}, "INVALID_FILTER"},
      {"conflicts_keys_page", {{"filter", {{"holder", "One"}}}, {"page", window(0, 500)}}, "INVALID_FILTER"},
      {"conflicts_keys_page", {{"filter", J::object()}, {"page", window(1, 50)}}, "VIEW_STALE"},
      {"conflicts_keys_page", {{"filter", J::object()}, {"page", window(0, 50, later)}}, "VIEW_STALE"},
      {"conflicts_keys_page", {{"filter", J::object()}, {"page", window(0, 0)}}, "INVALID_PAGE"},
      {"conflicts_key_holders_page", {{"key", "0599999999"}, {"page", window(0, 1)}}, "INVALID_FILTER"},
      {"conflicts_key_holders_page", {{"key", "0022222222"}, {"page", "no page"}}, "INVALID_FILTER"},
      {"conflicts_key_holders_page", {{"key", kShared}, {"page", window(0, 1, "-1")}}, "INVALID_PAGE"},
      {"conflicts_key_transactions_page", {{"key", kShared}, {"account", 0}, {"page", window(0, 1)}},
       "INVALID_FILTER"},
      {"conflicts_key_transactions_page", {{"key", kShared}, {"page", window(0, 1, later)}}, "VIEW_STALE"},
      {"resolutions_ledger_page", {{"filter", J::array({"Active", nullptr, nullptr})}, {"page", window(0, 50)}},
       "INVALID_FILTER"},
      {"resolutions_ledger_page", {{"filter", {{"state", "active"}}}, {"page", window(0, 50)}}, "INVALID_FILTER"},
      {"resolutions_ledger_page", {{"filter", J::object()}, {"page", window(20, 20)}}, "VIEW_STALE"},
  };
  for (const auto& c : refused) EXPECT_EQ(call(c.command, c.args), failure(c.code)) << c.command << " " << c.args;
  for (const auto& [command, args] : std::vector<std::pair<std::string, J>>{
           {"conflicts_key_holders_page", {{"key", 522222222}, {"page", window(0, 1)}}},
           {"conflicts_key_transactions_page", {{"key", kShared}, {"account", 1.5}, {"page", window(0, 1)}}},
           {"conflicts_keys_page", {{"page", window(0, 1)}}},
           {"resolutions_ledger_page", {{"filter", J::object()}}}}) {
    const J reply = call(command, args);
    EXPECT_TRUE(reply.contains("error") && reply["error"].is_string()) << command << " " << reply;
  }
}

TEST_F(SharedKeysEndToEnd, TheKeyIsReviewedDecidedSupersededAndRevoked) {
  import_history();
  const J shown = call("conflicts_key_review", {{"key", kShared}});
  ASSERT_TRUE(shown.contains("ok")) << shown;
  const J& review = shown["ok"];
  EXPECT_EQ(review["state"], "NoResolution");
  EXPECT_EQ(review["allowed_actions"], J::array({"activate"}));
  EXPECT_EQ(review["transaction_count"], 2);
  ASSERT_EQ(review["holders"].size(), 2U);
  const J basel = review["holders"][0]["contact_id"];
  const J dana = review["holders"][1]["contact_id"];
  EXPECT_EQ(review["holders"][0]["display_name"], "Basel");
  const std::string revision = review["revision"];
  const J generation = review["generation"];

  const J activate = {{"key", kShared},
                      {"action", "activate"},
                      {"contact_id", basel},
                      {"generation", generation},
                      {"revision", "00" + revision}};
  const J applied = call("resolution_apply", {{"request", activate}});
  ASSERT_TRUE(applied.contains("ok")) << applied;
  const std::string next = std::to_string(std::stoll(revision) + 1);
  EXPECT_EQ(applied["ok"]["code"], "RESOLUTION_APPLIED");
  EXPECT_EQ(applied["ok"]["action"], "activate");
  EXPECT_EQ(applied["ok"]["state"], "Active");
  EXPECT_EQ(applied["ok"]["revision"], next);
  EXPECT_EQ(applied["ok"]["transactions_updated"], 2);
  EXPECT_EQ(call("resolution_apply", {{"request", activate}}), refusal("REVIEW_STALE"));

  // Both payments attributed to Basel, on the key's page and the results page.
  const J txns = call("conflicts_key_transactions_page", {{"key", kShared}, {"page", window(0, 10)}});
  ASSERT_TRUE(txns.contains("ok")) << txns;
  for (const J& row : txns["ok"]["rows"]) {
    EXPECT_EQ(row["conflict_state"], "Resolved");
    EXPECT_EQ(row["attributed_contact"], "Basel");
  }
  const J results = call("committed_results_page", {{"filter", {{"accounts", {txns["ok"]["rows"][0]["account_id"]}}}},
                                                    {"page", window(0, 10)}});
  ASSERT_TRUE(results.contains("ok")) << results;
  int attributed = 0;
  for (const J& row : results["ok"]["rows"]) attributed += row["attributed_contact"] == "Basel" ? 1 : 0;
  EXPECT_EQ(attributed, 2);

  const J decided = call("conflicts_key_review", {{"key", kShared}})["ok"];
  EXPECT_EQ(decided["state"], "Active");
  EXPECT_EQ(decided["allowed_actions"], J::array({"change", "revoke"}));
  EXPECT_EQ(decided["history"][0]["events"][0]["event_type"], "Activated");
  const J g = decided["generation"];
  const J r = decided["revision"];

  // Malformed requests, each refused before anything is written.
  const J refused[] = {
      {{"key", kShared}, {"action", "revoke"}, {"contact_id", basel}, {"generation", g}, {"revision", r}},
      {{"key", kShared}, {"action", "Activate"}, {"contact_id", dana}, {"generation", g}, {"revision", r}},
      {{"key", kShared}, {"action", "change"}, {"generation", g}, {"revision", r}},
      {{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", std::stoll(next)}},
      {{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", "-1"}},
      {{"key", kShared}, {"action", "revoke"}, {"generation", 0}, {"revision", r}},
      {{"key", kShared}, {"action", "revoke"}, {"generation", g}, {"revision", r}, {"note", 1}},
      {{"key", "052222222"}, {"action", "revoke"}, {"generation", g}, {"revision", r}},
      J::array({kShared, "revoke", nullptr, g}),
      J(std::string(5000, 'x')),
  };
  for (const J& request : refused) {
    EXPECT_EQ(call("resolution_apply", {{"request", request}}), refusal("INVALID_RESOLUTION_REQUEST")) << request;
  }

  const J changed = call("resolution_apply", {{"request", {{"key", kShared}, {"action", "change"}, {"contact_id", dana},
                                                           {"generation", g}, {"revision", r}}}});
  ASSERT_TRUE(changed.contains("ok")) << changed;
  EXPECT_EQ(changed["ok"]["state"], "Active");
  const J revoked = call("resolution_apply", {{"request", J::array({kShared, "revoke", nullptr, changed["ok"]["generation"],
                                                                    changed["ok"]["revision"]})}});
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["state"], "Revoked");
  EXPECT_EQ(revoked["ok"]["decision_id"], changed["ok"]["decision_id"]);

  const J last = call("conflicts_key_review", {{"key", kShared}})["ok"];
  EXPECT_EQ(last["state"], "Revoked");
  EXPECT_EQ(last["allowed_actions"], J::array({"activate"}));
  ASSERT_EQ(last["history"].size(), 2U);
  EXPECT_EQ(last["history"][0]["state"], "Superseded");
  EXPECT_EQ(last["history"][1]["state"], "Revoked");
  EXPECT_EQ(call("conflicts_key_transactions_page", {{"key", kShared}, {"page", window(0, 10)}})["ok"]["rows"][0]
                ["conflict_state"],
            "Unresolved");
  EXPECT_EQ(call("resolutions_ledger_page", {{"filter", J::object()}, {"page", window(0, 50)}})["ok"]["count"], 2);
  EXPECT_EQ(call("conflicts_key_review", {{"key", "0599999999"}}), failure("INVALID_FILTER"));
}

// A void that hides every transaction of a decided key leaves the decision
// in force: the key review offers to change or revoke it, and the ledger,
// the key's history and the activity log show it too. Only the decision it
// replaced goes with the transactions, and the void's preview counts that
// one alone as hidden.
TEST_F(SharedKeysEndToEnd, ADecisionInForceAfterAVoidIsShownByEveryViewThatListsDecisions) {
  import_history();
  const J shown = call("conflicts_key_review", {{"key", kShared}})["ok"];
  const J basel = shown["holders"][0]["contact_id"];
  const J dana = shown["holders"][1]["contact_id"];
  const J activated = call("resolution_apply", {{"request", {{"key", kShared}, {"action", "activate"},
                                                             {"contact_id", basel}, {"generation", shown["generation"]},
                                                             {"revision", shown["revision"]}}}});
  ASSERT_TRUE(activated.contains("ok")) << activated;
  const J changed = call("resolution_apply", {{"request", {{"key", kShared}, {"action", "change"}, {"contact_id", dana},
                                                           {"generation", activated["ok"]["generation"]},
                                                           {"revision", activated["ok"]["revision"]}}}});
  ASSERT_TRUE(changed.contains("ok")) << changed;
  const J in_force = changed["ok"]["decision_id"];

  // The statement (import 3) holds every transaction of the key.
  const J preview = call("import_void_preview", {{"importId", 3}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["resolutions_hidden"], 1) << preview;
  ASSERT_TRUE(call("import_void", {{"importId", 3}, {"previewToken", preview["ok"]["preview_token"]}}).contains("ok"));

  const J review = call("conflicts_key_review", {{"key", kShared}})["ok"];
  EXPECT_EQ(review["state"], "Active");
  EXPECT_EQ(review["allowed_actions"], J::array({"change", "revoke"}));
  EXPECT_EQ(review["transaction_count"], 0);
  ASSERT_EQ(review["history"].size(), 1U) << review["history"];
  EXPECT_EQ(review["history"][0]["decision_id"], in_force);
  EXPECT_EQ(review["history"][0]["selected_contact"], "Dana");
  EXPECT_EQ(review["history"][0]["state"], "Active");

  const J ledger = call("resolutions_ledger_page", {{"filter", {{"key", kShared}}}, {"page", window(0, 50)}});
  ASSERT_TRUE(ledger.contains("ok")) << ledger;
  ASSERT_EQ(ledger["ok"]["count"], 1) << ledger;
  EXPECT_EQ(ledger["ok"]["rows"][0]["decision_id"], in_force);
  EXPECT_EQ(ledger["ok"]["rows"][0]["state"], "Active");
  EXPECT_EQ(ledger["ok"]["rows"][0]["is_current"], true);

  const J feed = call("activity_page", {{"filter", {{"scope", {{"kind", "All"}}}}}, {"limit", 200}});
  ASSERT_TRUE(feed.contains("ok")) << feed;
  std::vector<J> decisions;
  for (const J& row : feed["ok"]["rows"]) {
    if (row["key"].get<std::string>().starts_with("ConflictDecision:")) decisions.push_back(row);
  }
  ASSERT_EQ(decisions.size(), 1U) << feed;
  EXPECT_EQ(decisions[0]["detail"]["decision_id"], in_force);
  EXPECT_EQ(decisions[0]["detail"]["action"], "Changed");
}

TEST_F(SharedKeysEndToEnd, ADecisionWhoseHoldersAreAllRemovedIsHeldForThatAndItsNumberLeavesTheList) {
  import_history();
  const J shown = call("conflicts_key_review", {{"key", kShared}});
  ASSERT_TRUE(shown.contains("ok")) << shown;
  const J activated = call("resolution_apply", {{"request", {{"key", kShared},
                                                             {"action", "activate"},
                                                             {"contact_id", shown["ok"]["holders"][0]["contact_id"]},
                                                             {"generation", shown["ok"]["generation"]},
                                                             {"revision", shown["ok"]["revision"]}}}});
  ASSERT_TRUE(activated.contains("ok")) << activated;
  ContactChangeSteps changes(*program_);
  ASSERT_EQ(changes.apply({{"kind", "RemoveAll"}}), "Applied");

  // On hold because its holders changed, not the rules; only a revoke is left.
  const J review = call("conflicts_key_review", {{"key", kShared}});
  ASSERT_TRUE(review.contains("ok")) << review;
  EXPECT_EQ(review["ok"]["state"], "NeedsReview");
  EXPECT_EQ(review["ok"]["holder_count"], 0);
  EXPECT_EQ(review["ok"]["allowed_actions"], J::array({"revoke"}));
  const J& events = review["ok"]["history"][0]["events"];
  ASSERT_EQ(events.size(), 2U) << events;
  EXPECT_EQ(events[1]["event_type"], "NeedsReview");
  EXPECT_EQ(events[1]["cause_code"], "HolderSetChanged");

  // Held by no one, it is no shared number: neither listed nor counted, as
  // the decision's own card counts it; asked for by its holders, it is there.
  for (const J& filter : {J::object(), J{{"resolution_state", "NeedsReview"}}}) {
    EXPECT_EQ(call("conflicts_keys_page", {{"filter", filter}, {"page", window(0, 50)}})["ok"]["count"], 0) << filter;
  }
  const J zero = call("conflicts_keys_page", {{"filter", {{"holders", "Zero"}}}, {"page", window(0, 50)}});
  ASSERT_TRUE(zero.contains("ok")) << zero;
  ASSERT_EQ(zero["ok"]["count"], 1) << zero;
  EXPECT_EQ(zero["ok"]["rows"][0]["state"], "NeedsReview");
  // The decision is still in the log, and can still be revoked.
  EXPECT_EQ(call("resolutions_ledger_page", {{"filter", J::object()}, {"page", window(0, 50)}})["ok"]["count"], 1);
  const J revoked = call("resolution_apply", {{"request", {{"key", kShared},
                                                           {"action", "revoke"},
                                                           {"generation", review["ok"]["generation"]},
                                                           {"revision", review["ok"]["revision"]}}}});
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["state"], "Revoked");
}

}  // namespace
}  // namespace shared_keys_e2e
}  // namespace tovren::views_e2e
