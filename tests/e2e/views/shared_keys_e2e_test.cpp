// The shared-key review commands through tovren-headless after a user's
// imports, each chosen in the scripted file dialog, previewed, acknowledged
// and confirmed: two contact files that give one phone number to two
// contacts, then a statement with two payments to that number. The key is
// listed undecided with its counts, its holders and transactions are paged
// at the listing's revision, the ledger is empty, and bad keys, filters,
// cursors and revisions are refused with their codes. Then the key is
// reviewed and decided: a holder activated (a revision with leading zeros),
// the same request refused as stale, the results attributed as decided, the
// decision superseded and revoked, and malformed requests refused. A number
// whose decision was revoked while two contacts still hold it is listed and
// counted, with a number never decided, among those whose transactions wait
// for a decision. A void that hides every transaction of the decided key
// leaves its decision in force, and every view that lists decisions shows
// it. A decision whose holders are all removed is held because its holders
// changed, and the number, held by no one, stays listed with it until it is
// revoked, however its holders went; a number held by no one without a
// decision is not listed. The review of a decision that can be revoked
// counts what the revoke would change for the user, and every applied
// decision counts what it changed: a number held by no one keeps its
// transactions unmatched, and both say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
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
                                           {"transaction_count", 2},
                                           {"selected_contact_removed", false}}}));
  EXPECT_EQ(keys["ok"]["count"], 1);
  EXPECT_EQ(keys["ok"]["next_offset"], nullptr);
  const J revision = keys["ok"]["revision"];
  EXPECT_EQ(call("conflicts_keys_page", {{"filter", {{"resolution_state", "NoResolution"}, {"key", kShared},
                                                      {"with_transactions_only", true}}},
                                           {"page", window(0, 50, revision)}})["ok"]["count"],
            1);
  EXPECT_EQ(call("conflicts_keys_page", {{"filter", {{"holders", "OneOrMore"}}}, {"page", window(0, 50, revision)}})
                ["ok"]["count"],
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
  EXPECT_EQ(review["revoke_impact"], nullptr);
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
  EXPECT_EQ(applied["ok"]["transactions_changed"], 2);
  EXPECT_EQ(applied["ok"]["transactions_staying_unmatched"], 0);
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
  EXPECT_EQ(decided["revoke_impact"], (J{{"transactions_changed", 2}, {"transactions_staying_unmatched", 0}}));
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
  EXPECT_EQ(revoked["ok"]["transactions_changed"], 2);
  EXPECT_EQ(revoked["ok"]["transactions_staying_unmatched"], 0);

  const J last = call("conflicts_key_review", {{"key", kShared}})["ok"];
  EXPECT_EQ(last["state"], "Revoked");
  EXPECT_EQ(last["allowed_actions"], J::array({"activate"}));
  EXPECT_EQ(last["revoke_impact"], nullptr);
  ASSERT_EQ(last["history"].size(), 2U);
  EXPECT_EQ(last["history"][0]["state"], "Superseded");
  EXPECT_EQ(last["history"][1]["state"], "Revoked");
  EXPECT_EQ(call("conflicts_key_transactions_page", {{"key", kShared}, {"page", window(0, 10)}})["ok"]["rows"][0]
                ["conflict_state"],
            "Unresolved");
  EXPECT_EQ(call("resolutions_ledger_page", {{"filter", J::object()}, {"page", window(0, 50)}})["ok"]["count"], 2);
  EXPECT_EQ(call("conflicts_key_review", {{"key", "0599999999"}}), failure("INVALID_FILTER"));
}

// Two numbers, each held by two contacts and paid from eight times: one
// never decided, the other decided and then revoked. The payments of both
// are in conflict, unresolved, and both numbers are listed and counted
// among those whose transactions wait for a decision (never decided, or
// revoked, with two or more holders); a decision made again leaves the
// list.
TEST_F(SharedKeysEndToEnd, ARevokedNumberItsHoldersStillHoldWaitsForADecisionAsOneNeverDecided) {
  constexpr const char* kRevoked = "0523333333";
  ASSERT_TRUE(import_contacts_file(
      *program_, write_file("shared.vcf", tovren::testing::contact_file_text({{"Basel", {kShared}},
                                                                              {"Dana", {kShared}},
                                                                              {"Huda", {kRevoked}},
                                                                              {"Rami", {kRevoked}}}))));
  std::vector<tovren::testing::StatementRaw> rows;
  for (int i = 0; i < 16; ++i) {
    rows.push_back(tovren::testing::merchant_row(std::to_string(4200000 + i), i % 2 == 0 ? kShared : kRevoked));
  }
  ASSERT_TRUE(import_statement_file(
      *program_, write_file("payments.xlsx", tovren::testing::statement_workbook_bytes(rows))));

  const auto apply = [&](const J& request) {
    const J shown = call("conflicts_key_review", {{"key", kRevoked}});
    J full = request;
    full["key"] = kRevoked;
    full["generation"] = shown["ok"]["generation"];
    full["revision"] = shown["ok"]["revision"];
    return call("resolution_apply", {{"request", full}});
  };
  const J huda = call("conflicts_key_review", {{"key", kRevoked}})["ok"]["holders"][0]["contact_id"];
  ASSERT_EQ(apply({{"action", "activate"}, {"contact_id", huda}})["ok"]["state"], "Active");
  ASSERT_EQ(apply({{"action", "revoke"}})["ok"]["state"], "Revoked");

  const J waiting = {{"resolution_state", "NoResolutionOrRevoked"}, {"holders", "TwoOrMore"}};
  const auto keys = [&](const J& filter) {
    return call("conflicts_keys_page", {{"filter", filter}, {"page", window(0, 50)}});
  };
  const J listed = keys(waiting);
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"]["rows"], J::array({J{{"key", kShared},
                                              {"holder_count", 2},
                                              {"state", "NoResolution"},
                                              {"selected_contact", nullptr},
                                              {"transaction_count", 8},
                                              {"selected_contact_removed", false}},
                                             J{{"key", kRevoked},
                                               {"holder_count", 2},
                                               {"state", "Revoked"},
                                               {"selected_contact", "Huda"},
                                               {"transaction_count", 8},
                                               {"selected_contact_removed", false}}}));
  EXPECT_EQ(listed["ok"]["count"], 2);
  J with_transactions = waiting;
  with_transactions["with_transactions_only"] = true;
  EXPECT_EQ(keys(with_transactions)["ok"]["count"], 2);
  // A number never decided is the one without a resolution.
  EXPECT_EQ(keys({{"resolution_state", "NoResolution"}})["ok"]["count"], 1);

  // The sixteen payments, as the account's status counts give them.
  const J account = call("conflicts_key_transactions_page", {{"key", kRevoked}, {"page", window(0, 1)}})["ok"]["rows"][0]
                        ["account_id"];
  const J counts =
      call("committed_status_counts", {{"filter", {{"accounts", J::array({account})}}}, {"pin", J::object()}});
  ASSERT_TRUE(counts.contains("ok")) << counts;
  EXPECT_EQ(counts["ok"]["counts"]["conflict"], 16);
  EXPECT_EQ(counts["ok"]["counts"]["unresolved"], 16);

  // Decided again, it no longer waits.
  ASSERT_EQ(apply({{"action", "activate"}, {"contact_id", huda}})["ok"]["state"], "Active");
  const J left = keys(waiting);
  ASSERT_EQ(left["ok"]["count"], 1) << left;
  EXPECT_EQ(left["ok"]["rows"][0]["key"], kShared);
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

TEST_F(SharedKeysEndToEnd, ADecisionWhoseHoldersAreAllRemovedIsHeldForThatAndItsNumberStaysListed) {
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

  // Held by no one, its decision still waits: the list keeps the number
  // (the only way to reach the decision), with every filter that fits it.
  for (const J& filter : {J::object(), J{{"resolution_state", "NeedsReview"}}, J{{"holders", "Zero"}}}) {
    const J listed = call("conflicts_keys_page", {{"filter", filter}, {"page", window(0, 50)}});
    ASSERT_TRUE(listed.contains("ok")) << listed;
    ASSERT_EQ(listed["ok"]["count"], 1) << filter << listed;
    EXPECT_EQ(listed["ok"]["rows"][0]["state"], "NeedsReview");
    EXPECT_EQ(listed["ok"]["rows"][0]["holder_count"], 0);
  }
  // The decision is still in the log, and can still be revoked.
  EXPECT_EQ(call("resolutions_ledger_page", {{"filter", J::object()}, {"page", window(0, 50)}})["ok"]["count"], 1);
  const J revoked = call("resolution_apply", {{"request", {{"key", kShared},
                                                           {"action", "revoke"},
                                                           {"generation", review["ok"]["generation"]},
                                                           {"revision", review["ok"]["revision"]}}}});
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["state"], "Revoked");
}

// A statement of 200 rows, every fifth paid from a number that the contact
// file gives to "Amal One" and "Basma Two" (one other paid from the number
// of a third contact, the rest from a number no one holds), decided for
// Amal One; then the number's holders go, one way or another.
constexpr const char* kDecided = "0597561234";
constexpr const char* kHuda = "0598888888";

class DecidedNumberWithoutHolders;

struct LastHoldersCase {
  const char* name;
  // The holder the decision selects once both holders are gone, and whether
  // that contact is removed then (its phone may be what went).
  const char* selected;
  bool selected_removed;
  // Takes both holders of kDecided away, checking the list in between.
  void (*remove)(DecidedNumberWithoutHolders&);
};

void PrintTo(const LastHoldersCase& c, std::ostream* out) { *out << c.name; }

class DecidedNumberWithoutHolders : public CreatedWorkspaceEndToEnd,
                                    public ::testing::WithParamInterface<LastHoldersCase> {
 public:
  std::string starting_state() const override { return "a number of two holders"; }
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf",
                               tovren::testing::contact_file_text(
                                   {{"Amal One", {kDecided}}, {"Basma Two", {kDecided}}, {"Huda Six", {kHuda}}}))));
    std::vector<tovren::testing::StatementRaw> rows;
    for (int i = 0; i < 200; ++i) {
      rows.push_back(tovren::testing::merchant_row(std::to_string(4100000 + i),
                                                   i % 5 == 0 ? kDecided : (i < 2 ? kHuda : "0591111111")));
    }
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "statement.xlsx", tovren::testing::statement_workbook_bytes(rows))));
  }

  ContactChangeSteps& changes() {
    if (!changes_) changes_.emplace(*program_);
    return *changes_;
  }

  // The row of kDecided on the list, as every filter that fits it shows it:
  // the decision's contact by the name it had, marked when removed.
  J row(int holders, const char* state, const J& selected, bool removed = false) const {
    return J{{"key", kDecided},
             {"holder_count", holders},
             {"state", state},
             {"selected_contact", selected},
             {"transaction_count", 40},
             {"selected_contact_removed", removed}};
  }
  J keys(const J& filter) { return call("conflicts_keys_page", {{"filter", filter}, {"page", window(0, 50)}}); }
  // The key's review, and its decision applied with `action` from there.
  J review() { return call("conflicts_key_review", {{"key", kDecided}}); }
  J apply(const std::string& action, const J& contact = nullptr) {
    const J shown = review();
    J request = {{"key", kDecided},
                 {"action", action},
                 {"generation", shown["ok"]["generation"]},
                 {"revision", shown["ok"]["revision"]}};
    if (!contact.is_null()) request["contact_id"] = contact;
    return call("resolution_apply", {{"request", request}});
  }
  void remove_contact(const std::string& name) {
    ASSERT_EQ(changes().apply({{"kind", "RemoveContact"}, {"contact_id", changes().contact(name)}}), "Applied");
  }
  void remove_phone(const std::string& name) {
    const std::int64_t id = changes().contact(name);
    ASSERT_EQ(
        changes().apply({{"kind", "RemovePhone"}, {"contact_id", id}, {"phone_ref", changes().phone_ref(id, kDecided)}}),
        "Applied");
  }
  // With one holder left the decision waits, listed as before the mend too;
  // revoked, its 40 payments would be matched to that holder.
  void expect_one_holder_left(const char* selected) {
    EXPECT_EQ(keys(J::object())["ok"]["rows"], J::array({row(1, "NeedsReview", selected)}));
    EXPECT_EQ(review()["ok"]["revoke_impact"], impact(40, 0));
  }
  static J impact(int changed, int staying_unmatched) {
    return J{{"transactions_changed", changed}, {"transactions_staying_unmatched", staying_unmatched}};
  }
  // How many of the key's 40 payments are Unmatched, with no contact.
  int unmatched_without_contact() {
    const J page = call("conflicts_key_transactions_page", {{"key", kDecided}, {"page", window(0, 200)}});
    EXPECT_EQ(page["ok"]["count"], 40) << page;
    int n = 0;
    for (const J& payment : page["ok"]["rows"]) {
      n += payment["status"] == "Unmatched" && payment["attributed_contact"].is_null() ? 1 : 0;
    }
    return n;
  }

 private:
  std::optional<ContactChangeSteps> changes_;
};

TEST_P(DecidedNumberWithoutHolders, StaysListedWhileItsDecisionWaitsAndAfterItIsRevoked) {
  const J amal = changes().contact("Amal One");
  ASSERT_EQ(apply("activate", amal)["ok"]["code"], "RESOLUTION_APPLIED");
  GetParam().remove(*this);
  ASSERT_FALSE(HasFailure());

  // The review as the issue shows it: waiting, no holder, a revoke offered.
  const J waiting = review();
  ASSERT_TRUE(waiting.contains("ok")) << waiting;
  EXPECT_EQ(waiting["ok"]["state"], "NeedsReview");
  EXPECT_EQ(waiting["ok"]["holder_count"], 0);
  EXPECT_EQ(waiting["ok"]["allowed_actions"], J::array({"revoke"}));
  // Its 40 payments are unmatched with no contact, and a revoke leaves them
  // so: the review counts none that would change.
  EXPECT_EQ(unmatched_without_contact(), 40);
  EXPECT_EQ(waiting["ok"]["revoke_impact"], impact(0, 40));

  // Every filter that fits the number lists it, counted as listed; the
  // others leave it out.
  const auto expect_filters = [&](const J& listed, const std::vector<J>& fitting, const std::vector<J>& others) {
    for (const J& filter : fitting) {
      const J page = keys(filter);
      ASSERT_TRUE(page.contains("ok")) << filter << page;
      EXPECT_EQ(page["ok"]["rows"], J::array({listed})) << filter;
      EXPECT_EQ(page["ok"]["count"], 1) << filter;
      EXPECT_EQ(page["ok"]["next_offset"], nullptr) << filter;
    }
    for (const J& filter : others) {
      const J page = keys(filter);
      ASSERT_TRUE(page.contains("ok")) << filter << page;
      EXPECT_EQ(page["ok"]["rows"], J::array()) << filter;
      EXPECT_EQ(page["ok"]["count"], 0) << filter;
    }
  };
  const std::vector<J> states = {J{{"resolution_state", "NoResolution"}}, J{{"resolution_state", "Active"}},
                                 J{{"resolution_state", "NeedsReview"}}, J{{"resolution_state", "Revoked"}}};
  const auto but = [&](const std::string& kept) {
    std::vector<J> out = {J{{"holders", "One"}}, J{{"holders", "TwoOrMore"}}, J{{"holders", "OneOrMore"}},
                          J{{"key", kHuda}}};
    for (const J& s : states) {
      if (s["resolution_state"] != kept) out.push_back(s);
    }
    return out;
  };
  const std::vector<J> fitting = {J::object(),
                                  J{{"key", kDecided}},
                                  J{{"holders", "Zero"}},
                                  J{{"with_transactions_only", true}},
                                  J{{"resolution_state", nullptr}, {"key", nullptr}, {"holders", nullptr}}};
  std::vector<J> waiting_fits = fitting;
  waiting_fits.push_back({{"resolution_state", "NeedsReview"}, {"holders", "Zero"}, {"key", kDecided}});
  std::vector<J> waiting_others = but("NeedsReview");
  waiting_others.push_back({{"resolution_state", "NoResolutionOrRevoked"}});
  expect_filters(row(0, "NeedsReview", GetParam().selected, GetParam().selected_removed), waiting_fits,
                 waiting_others);

  // Revoked, the number keeps its resolution state and its place on the list.
  const J revoked = apply("revoke");
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["state"], "Revoked");
  // All 40 rewritten, none changed for the user: they stay unmatched.
  EXPECT_EQ(revoked["ok"]["transactions_updated"], 40);
  EXPECT_EQ(revoked["ok"]["transactions_changed"], 0);
  EXPECT_EQ(revoked["ok"]["transactions_staying_unmatched"], 40);
  EXPECT_EQ(unmatched_without_contact(), 40);
  std::vector<J> revoked_fits = fitting;
  revoked_fits.push_back({{"resolution_state", "Revoked"}, {"holders", "Zero"}});
  revoked_fits.push_back({{"resolution_state", "NoResolutionOrRevoked"}});
  // Held by no one, it waits for no decision.
  std::vector<J> revoked_others = but("Revoked");
  revoked_others.push_back({{"resolution_state", "NoResolutionOrRevoked"}, {"holders", "TwoOrMore"}});
  expect_filters(row(0, "Revoked", GetParam().selected, GetParam().selected_removed), revoked_fits, revoked_others);
  EXPECT_EQ(review()["ok"]["allowed_actions"], J::array());
  EXPECT_EQ(review()["ok"]["revoke_impact"], nullptr);
}

const LastHoldersCase kLastHolders[] = {
    {"BothContactsRemoved", "Amal One", true,
     [](DecidedNumberWithoutHolders& t) {
       t.remove_contact("Basma Two");
       t.expect_one_holder_left("Amal One");
       t.remove_contact("Amal One");
     }},
    {"BothPhonesRemoved", "Amal One", false,
     [](DecidedNumberWithoutHolders& t) {
       t.remove_phone("Basma Two");
       t.expect_one_holder_left("Amal One");
       t.remove_phone("Amal One");
     }},
    {"DecisionMovedToBasmaFirst", "Basma Two", true,
     [](DecidedNumberWithoutHolders& t) {
       ASSERT_EQ(t.apply("change", t.changes().contact("Basma Two"))["ok"]["state"], "Active");
       t.remove_contact("Amal One");
       t.expect_one_holder_left("Basma Two");
       t.remove_contact("Basma Two");
     }},
    {"BothRemovedInOneChange", "Amal One", true,
     [](DecidedNumberWithoutHolders& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "RemoveContacts"}, {"contact_ids", {c.contact("Amal One"), c.contact("Basma Two")}}}),
                 "Applied");
     }},
};

INSTANTIATE_TEST_SUITE_P(EachWayItsHoldersGo, DecidedNumberWithoutHolders, ::testing::ValuesIn(kLastHolders),
                         [](const ::testing::TestParamInfo<LastHoldersCase>& each) {
                           return std::string(each.param.name);
                         });

// A number no one holds any more and that was never decided is no shared
// number: not listed, not even by its holder count.
TEST_F(DecidedNumberWithoutHolders, ANumberWithoutHoldersOrDecisionIsNotListed) {
  EXPECT_EQ(keys(J::object())["ok"]["rows"], J::array({row(2, "NoResolution", nullptr)}));
  ContactChangeSteps& c = changes();
  ASSERT_EQ(c.apply({{"kind", "RemoveContacts"}, {"contact_ids", {c.contact("Amal One"), c.contact("Basma Two")}}}),
            "Applied");
  for (const J& filter : {J::object(), J{{"holders", "Zero"}}, J{{"key", kDecided}}}) {
    EXPECT_EQ(keys(filter)["ok"]["count"], 0) << filter;
  }
}

}  // namespace
}  // namespace shared_keys_e2e
}  // namespace tovren::views_e2e
