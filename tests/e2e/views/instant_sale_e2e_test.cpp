// The single instant-sale review through tovren-headless after a user's
// imports (a contact file, then a statement of ACC-1 with a credit matched
// to a contact, a credit to a number nobody holds and a debit to it): the
// unmatched credit is approved, its history and the account's operational
// counts are read at the new revision, the same request is answered again
// without a new event, the same request id on the revoke is refused as
// reused, and the approval is revoked. A stale revision, an account given as
// a string and transactions that are no candidates are refused with their
// codes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace instant_sale_e2e {
namespace {

using J = nlohmann::ordered_json;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";
constexpr const char* kScopeRequired = "Select one account to view or export financial data.";
const std::string kFirstId(32, 'a');
const std::string kSecondId(32, 'b');

J failure(std::string_view code, const char* message = kQueryFailed) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

class InstantSaleEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  std::string starting_state() const override { return "instant sale"; }
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}}}))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "march.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {tovren::testing::merchant_row("4000001", "0521111111"),
                                    tovren::testing::merchant_row("4000002", "0544444444"),
                                    tovren::testing::merchant_row("4000003", "0544444444", "ACC-1", false)}))));
  }

  // Right after an unlock the session's opening check of the rule state
  // holds the workspace for a moment; a write meanwhile answers
  // WORKSPACE_BUSY and is sent again (for at most 30 s).
  J review(const char* command, const J& transaction, const J& revision, const std::string& request_id,
           const J& account = 1) {
    const J args = {{"accountId", account}, {"transactionId", transaction}, {"revision", revision},
                    {"requestId", request_id}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      J answer = call(command, args);
      const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
      if (!busy || std::chrono::steady_clock::now() > end) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  J history(const J& transaction, const J& revision = nullptr) {
    J args = {{"accountId", 1}, {"transactionId", transaction}, {"page", {{"offset", 0}, {"limit", 10}}}};
    if (!revision.is_null()) args["revision"] = revision;
    return call("instant_sale_history", args);
  }
  J counts(const J& pin = nullptr) {
    J args = {{"accountId", 1}, {"filter", {{"accounts", {1}}}}};
    if (!pin.is_null()) args["pin"] = pin;
    return call("instant_sale_operational_counts", args);
  }
};

TEST_F(InstantSaleEndToEnd, AnUnmatchedCreditIsApprovedReadBackAndRevokedOnce) {
  const J rows = call("committed_results_page",
                      {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(rows.contains("ok")) << rows;
  std::map<std::string, J> id;
  for (const J& row : rows["ok"]["rows"]) id[row["transaction_number"]] = row["transaction_id"];
  ASSERT_EQ(id.size(), 3U);
  const std::string r0 = rows["ok"]["revision"];
  const std::string r1 = std::to_string(std::stoll(r0) + 1);
  const std::string r2 = std::to_string(std::stoll(r0) + 2);

  const J before = counts();
  ASSERT_TRUE(before.contains("ok")) << before;
  EXPECT_EQ(before["ok"]["revision"], r0);
  EXPECT_EQ(before["ok"]["counts"]["all"], 3);
  EXPECT_EQ(before["ok"]["counts"]["contact_matched"], 1);
  EXPECT_EQ(before["ok"]["counts"]["awaiting_decision"], 2);
  EXPECT_EQ(before["ok"]["has_stale"], false);

  // Approve the unmatched credit; the same request again answers the same.
  const J approved = J{{"ok",
                        {{"transaction_id", id["4000002"]},
                         {"review_state", "Approved"},
                         {"operational_classification", "CompletedInstantSale"},
                         {"revision", r1}}}};
  EXPECT_EQ(review("instant_sale_approve", id["4000002"], r0, kFirstId), approved);
  EXPECT_EQ(review("instant_sale_approve", id["4000002"], r0, kFirstId), approved);

  const J shown = history(id["4000002"], r1);
  ASSERT_TRUE(shown.contains("ok")) << shown;
  EXPECT_EQ(shown["ok"]["transaction_id"], id["4000002"]);
  EXPECT_EQ(shown["ok"]["review_state"], "Approved");
  EXPECT_EQ(shown["ok"]["revision"], r1);
  EXPECT_EQ(shown["ok"]["next_offset"], nullptr);
  ASSERT_EQ(shown["ok"]["events"].size(), 1U);
  const J& event = shown["ok"]["events"][0];
  EXPECT_EQ(event["kind"], "Approved");
  EXPECT_EQ(event["reason"], "ManualApproval");
  EXPECT_EQ(event["request_id"], kFirstId);
  EXPECT_EQ(event["batch_id"], nullptr);
  EXPECT_EQ(event["underlying_status"], "Unmatched");
  EXPECT_EQ(event["phone_key"], "0544444444");
  EXPECT_EQ(event["decided_at"].get<std::string>().size(), 29U);

  const J after = counts({{"revision", r1}});
  ASSERT_TRUE(after.contains("ok")) << after;
  EXPECT_EQ(after["ok"]["counts"]["completed_instant_sale"], 1);
  EXPECT_EQ(after["ok"]["counts"]["completed_total"], 2);
  EXPECT_EQ(after["ok"]["counts"]["awaiting_decision"], 1);

  // The approval's id on the revoke, then the revocation itself.
  EXPECT_EQ(review("instant_sale_revoke", id["4000002"], r1, kFirstId), failure("INSTANT_SALE_REQUEST_REUSED"));
  EXPECT_EQ(review("instant_sale_revoke", id["4000002"], r1, kSecondId),
            (J{{"ok",
                {{"transaction_id", id["4000002"]},
                 {"review_state", "Revoked"},
                 {"operational_classification", "AwaitingDecision"},
                 {"revision", r2}}}}));
  const J revoked = history(id["4000002"]);
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["review_state"], "Revoked");
  EXPECT_EQ(revoked["ok"]["events"].size(), 2U);
  EXPECT_EQ(counts()["ok"]["counts"]["awaiting_decision"], 2);

  // Refusals.
  const std::string third(32, 'c');
  EXPECT_EQ(review("instant_sale_approve", id["4000002"], r0, third), failure("VIEW_STALE"));
  EXPECT_EQ(review("instant_sale_approve", id["4000002"], r2, third, "1"),
            failure("ACCOUNT_SCOPE_REQUIRED", kScopeRequired));
  EXPECT_EQ(review("instant_sale_approve", id["4000001"], r2, third), failure("INSTANT_SALE_NOT_ELIGIBLE"));
  EXPECT_EQ(review("instant_sale_approve", id["4000003"], r2, third), failure("INSTANT_SALE_NOT_ELIGIBLE"));
  EXPECT_EQ(review("instant_sale_revoke", id["4000001"], r2, third), failure("INSTANT_SALE_NOT_APPROVED"));
  EXPECT_EQ(history(id["4000002"], r1), failure("VIEW_STALE"));
  EXPECT_EQ(counts({{"revision", r1}}), failure("VIEW_STALE"));
  EXPECT_EQ(call("instant_sale_operational_counts", {{"accountId", "1"}, {"filter", {{"accounts", {1}}}}}),
            failure("ACCOUNT_SCOPE_REQUIRED", kScopeRequired));
  EXPECT_EQ(history(id["4000002"])["ok"]["revision"], r2);
}

// The feed names the approved and the revoked transaction, under the whole
// workspace's activity as under its account's, so that it can show and link
// it.
TEST_F(InstantSaleEndToEnd, TheActivityFeedNamesTheReviewedTransactionUnderEveryScope) {
  const J rows = call("committed_results_page",
                      {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(rows.contains("ok")) << rows;
  std::map<std::string, J> id;
  for (const J& row : rows["ok"]["rows"]) id[row["transaction_number"]] = row["transaction_id"];
  const std::string r0 = rows["ok"]["revision"];
  ASSERT_TRUE(review("instant_sale_approve", id["4000002"], r0, kFirstId).contains("ok"));
  ASSERT_TRUE(review("instant_sale_revoke", id["4000002"], std::to_string(std::stoll(r0) + 1), kSecondId).contains("ok"));
  const J named = {{"transaction_id", id["4000002"]}, {"transaction_number", "4000002"}};
  for (const J& scope : {J{{"kind", "All"}}, J{{"kind", "Account"}, {"account_id", 1}}}) {
    const J page = call("activity_page", {{"filter", {{"scope", scope}, {"kinds", {"InstantSaleApproved", "InstantSaleRevoked"}}}},
                                          {"limit", 20}});
    ASSERT_TRUE(page.contains("ok")) << page;
    ASSERT_EQ(page["ok"]["rows"].size(), 2U) << page;
    for (const J& entry : page["ok"]["rows"]) {
      EXPECT_EQ(entry["attribution"], "Account") << scope;
      EXPECT_EQ(entry["detail"]["transaction"], named) << scope << " " << entry;
    }
  }
}

}  // namespace
}  // namespace instant_sale_e2e
}  // namespace tovren::views_e2e
