// Bulk instant-sale approval and frequent numbers through tovren-headless
// after a user's imports (a contact file, then a statement of ACC-1 with six
// credits to 0555555555 and five to 0566666666, numbers nobody holds, and a
// debit): the eleven credits, picked from two pages of the results, are
// summarised and confirmed in one batch whose members the activity log
// lists; the same confirm is answered again; a repeated id and 201 ids are
// refused; the number with six approved sales is a frequent-number
// candidate and the one with five is not, and ignoring it removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace instant_sale_bulk_e2e {
namespace {

using J = nlohmann::ordered_json;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";
const std::string kBatch(32, 'e');

J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

class InstantSaleBulkEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  std::string starting_state() const override { return "bulk instant sale"; }
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}}}))));
    std::vector<tovren::testing::StatementRaw> rows;
    for (int i = 1; i <= 6; ++i) rows.push_back(tovren::testing::merchant_row("400000" + std::to_string(i), "0555555555"));
    for (int i = 1; i <= 5; ++i) rows.push_back(tovren::testing::merchant_row("410000" + std::to_string(i), "0566666666"));
    rows.push_back(tovren::testing::merchant_row("4200001", "0555555555", "ACC-1", false));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "march.xlsx", tovren::testing::statement_workbook_bytes(rows))));
  }

  // Right after an unlock the session's opening check of the rule state
  // holds the workspace for a moment; a command meanwhile answers
  // WORKSPACE_BUSY and is sent again (for at most 30 s).
  J patient(const char* command, const J& args) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      J answer = call(command, args);
      const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
      if (!busy || std::chrono::steady_clock::now() > end) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  J summary(const J& ids, const std::string& revision) {
    return patient("instant_sale_bulk_summary", {{"accountId", 1}, {"transactionIds", ids}, {"revision", revision}});
  }
};

TEST_F(InstantSaleBulkEndToEnd, CreditsFromTwoPagesAreApprovedInOneBatchAndTheFrequentNumberIgnored) {
  // The credits, from two pages of seven.
  J credits = J::array();
  std::string r0;
  for (const int offset : {0, 7}) {
    J page = {{"offset", offset}, {"limit", 7}};
    if (offset > 0) page["revision"] = r0;  // later pages name the first page's revision
    const J rows = call("committed_results_page", {{"filter", {{"accounts", {1}}}}, {"page", page}});
    ASSERT_TRUE(rows.contains("ok")) << rows;
    r0 = rows["ok"]["revision"];
    for (const J& row : rows["ok"]["rows"]) {
      if (row["transaction_number"] != "4200001") credits.push_back(row["transaction_id"]);
    }
  }
  ASSERT_EQ(credits.size(), 11U);
  const std::string r1 = std::to_string(std::stoll(r0) + 1);

  // Refusals before anything is written.
  EXPECT_EQ(summary(J::array({credits[0], credits[0]}), r0), failure("INSTANT_SALE_DUPLICATE_IDENTITY"));
  J too_many = J::array();
  for (int i = 1; i <= 201; ++i) too_many.push_back(i);
  EXPECT_EQ(summary(too_many, r0), failure("INSTANT_SALE_BATCH_TOO_LARGE"));
  EXPECT_EQ(summary(credits, std::to_string(std::stoll(r0) + 5)), failure("VIEW_STALE"));

  // The summary, in another order the same.
  const J summarized = summary(credits, r0);
  ASSERT_TRUE(summarized.contains("ok")) << summarized;
  const J& s = summarized["ok"];
  EXPECT_EQ(s["count"], 11);
  EXPECT_EQ(s["total_amount_minor"], "22000");
  EXPECT_EQ(s["revision"], r0);
  EXPECT_EQ(s["eligible"], true);
  EXPECT_EQ(s["ineligible"], (J{{"not_eligible", 0}, {"already_approved", 0}, {"stale", 0}, {"unknown_transaction", 0}}));
  J reversed = credits;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(summary(reversed, r0), summarized);

  // The confirm, then the same confirm again.
  const J args = {{"accountId", 1},
                  {"transactionIds", reversed},
                  {"batchId", kBatch},
                  {"membershipDigest", s["membership_digest"]},
                  {"revision", r0}};
  J sorted = credits;
  std::sort(sorted.begin(), sorted.end());
  const J confirmed = patient("instant_sale_bulk_confirm", args);
  EXPECT_EQ(confirmed,
            (J{{"ok", {{"batch_id", kBatch}, {"approved", sorted}, {"revision", r1}, {"already_applied", false}}}}));
  EXPECT_EQ(patient("instant_sale_bulk_confirm", args),
            (J{{"ok", {{"batch_id", kBatch}, {"approved", sorted}, {"revision", r1}, {"already_applied", true}}}}));
  // The same digest under a new batch id is stale now.
  J again = args;
  again["batchId"] = std::string(32, 'f');
  EXPECT_EQ(patient("instant_sale_bulk_confirm", again), failure("INSTANT_SALE_SUMMARY_MISMATCH"));
  const J after = summary(credits, r1);
  ASSERT_TRUE(after.contains("ok")) << after;
  EXPECT_EQ(after["ok"]["ineligible"]["already_approved"], 11);

  // The batch in the feed, with the number of its members.
  const J feed = call("activity_page", {{"filter", {{"scope", {{"kind", "All"}}}, {"kinds", {"InstantSaleBulkApproved"}}}},
                                        {"limit", 20}});
  ASSERT_TRUE(feed.contains("ok")) << feed;
  ASSERT_EQ(feed["ok"]["rows"].size(), 1U) << feed;
  EXPECT_EQ(feed["ok"]["rows"][0]["detail"],
            (J{{"kind", "InstantSaleBulkApproved"}, {"batch_id", kBatch}, {"member_count", 11}}));

  // The batch's members in the activity log.
  const J members = call("activity_instant_sale_batch_members_page",
                         {{"accountId", 1}, {"batchId", kBatch}, {"page", {{"offset", 0}, {"limit", 20}}}});
  ASSERT_TRUE(members.contains("ok")) << members;
  EXPECT_EQ(members["ok"]["count"], 11);
  ASSERT_EQ(members["ok"]["rows"].size(), 11U);
  J listed = J::array();
  for (const J& row : members["ok"]["rows"]) listed.push_back(row["transaction_id"]);
  EXPECT_EQ(listed, sorted);

  // Six approved sales make 0555555555 a candidate; five leave 0566666666 out.
  const J candidates = patient("frequent_notice_candidates", {{"limit", 20}});
  EXPECT_EQ(candidates, (J{{"ok",
                            {{"candidates", {{{"phone_key", "0555555555"}, {"approved_transaction_count", 6}}}},
                             {"revision", r1},
                             {"next_after", nullptr}}}}));
  EXPECT_EQ(patient("frequent_notice_candidates", {{"limit", 20}, {"after", nullptr}}), failure("INVALID_FILTER"));
  EXPECT_EQ(patient("frequent_notice_ignore", {{"phoneKey", "055555555"}}), failure("INVALID_FILTER"));
  const J ignored = J{{"ok", {{"phone_key", "0555555555"}, {"ignored", true}}}};
  EXPECT_EQ(patient("frequent_notice_ignore", {{"phoneKey", "0555555555"}}), ignored);
  EXPECT_EQ(patient("frequent_notice_ignore", {{"phoneKey", "0555555555"}}), ignored);
  EXPECT_EQ(patient("frequent_notice_candidates", {{"limit", 20}}),
            (J{{"ok", {{"candidates", J::array()}, {"revision", r1}, {"next_after", nullptr}}}}));
}

}  // namespace
}  // namespace instant_sale_bulk_e2e
}  // namespace tovren::views_e2e
