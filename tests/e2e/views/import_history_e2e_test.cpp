// history_imports_page, history_import_detail, history_import_occurrences_page,
// import_void_preview and import_void through tovren-headless.
//
// After a user's imports (a contact file, then "march-2024.xlsx" and
// "april-2024.xlsx" of ACC-1, the second repeating one row of the first):
// the history with its filters and cursor, one import's detail and
// occurrences, the void previewed twice with one token, made stale by a
// label change, refused for a contact import and while an import attempt is
// open, then committed; the results, counts, chain and summary no longer
// count the rows only the voided import held, and with both statement
// imports voided the history still answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace import_history_e2e {
namespace {

using J = nlohmann::ordered_json;
using tovren::testing::merchant_row;

// Shared by the refusals these tests expect: the code tells them apart while the message stays the
// same.
constexpr const char* kQueryFailed = "The workspace query could not be completed.";
// The ids follow the order in which import_starting_files imports: contacts 1, March 2, April 3.
// Reordering those imports, or adding one before them, breaks these constants and the fourth id
// used further down.
constexpr std::int64_t kContacts = 1, kMarch = 2, kApril = 3;

// Builds the complete error reply, so comparing with it also fails on an extra field or another
// message. ordered_json keeps an object's keys as a sequence, so their order counts in the
// comparison too.
J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

class ImportHistoryEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  std::string starting_state() const override { return "import history"; }
  // Row 7000002 is built with the same arguments in both statements, which makes it April's
  // duplicate. March therefore holds 7000001 and 7000002, April adds just 7000003, and the account
  // has three distinct transactions from four rows.
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}}}))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "march-2024.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {merchant_row("7000001", "0521111111"), merchant_row("7000002", "0544444444")}))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "april-2024.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {merchant_row("7000002", "0544444444"), merchant_row("7000003", "0521111111")}))));
  }

  // The filter may be an object with named fields or an array read by position. The default page
  // names no revision, which is accepted at offset 0.
  J history(const J& filter, const J& page = J{{"offset", 0}, {"limit", 50}}) {
    return call("history_imports_page", {{"filter", filter}, {"page", page}});
  }
  // Needs a successful reply, since it reads ok.rows without checking. The ids keep the reply's
  // order, so comparing them checks the sorting as well as the membership.
  std::vector<std::int64_t> ids(const J& reply) {
    std::vector<std::int64_t> out;
    for (const J& row : reply["ok"]["rows"]) out.push_back(row["import_id"]);
    return out;
  }
  J preview(std::int64_t import_id) { return call("import_void_preview", {{"importId", import_id}}); }
  J void_import(std::int64_t import_id, const J& token) {
    return call("import_void", {{"importId", import_id}, {"previewToken", token}});
  }
  // Returns -1 when the count is missing, so that a malformed reply can't pass for the empty
  // result of 0 expected after both statements are voided.
  std::int64_t results_count() {
    const J page = call("committed_results_page",
                        {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 200}}}});
    EXPECT_TRUE(page.contains("ok")) << page;
    return page["ok"].value("count", -1);
  }
};

TEST_F(ImportHistoryEndToEnd, HistoryDetailAndOccurrences) {
  const J all = history(J::object());
  ASSERT_TRUE(all.contains("ok")) << all;
  // With an empty filter the newest import comes first.
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{kApril, kMarch, kContacts}));
  EXPECT_EQ(all["ok"]["count"], 3);
  EXPECT_EQ(all["ok"]["next_offset"], nullptr);
  const J& april = all["ok"]["rows"][0];
  EXPECT_EQ(april["file_name"], "april-2024.xlsx");
  EXPECT_EQ(april["is_latest_statement"], true);
  // The count covers both rows of the file, including the repeated 7000002 that the next check
  // counts as the one duplicate.
  EXPECT_EQ(april["transaction_count"], 2);
  EXPECT_EQ(april["duplicate_records"], 1);
  // A contact file has no transactions, so it has no earliest time.
  EXPECT_EQ(all["ok"]["rows"][2]["earliest_at"], nullptr);
  EXPECT_EQ(all["ok"]["rows"][2]["source_kind"], "ContactsVcf");
  const std::string revision = all["ok"]["revision"];

  // The file name search ignores case: MARCH finds march-2024.xlsx.
  EXPECT_EQ(ids(history({{"file_name_contains", "MARCH"}})), (std::vector<std::int64_t>{kMarch}));
  // In the array form the sort comes first and the source kind fourth; null leaves a field unset.
  // The account id used later is the seventh.
  EXPECT_EQ(ids(history(J::array({"oldest", nullptr, nullptr, "TransactionsXlsx"}))),
            (std::vector<std::int64_t>{kMarch, kApril}));
  // Sort names are case-sensitive: "oldest" is accepted above, "Oldest" is not.
  EXPECT_EQ(history({{"sort", "Oldest"}}), failure("INVALID_FILTER"));
  // 2023 is not a leap year, so this well-formed date doesn't exist and is refused.
  EXPECT_EQ(history({{"committed_from", "2023-02-29"}}), failure("INVALID_FILTER"));
  // The cursor: two rows, then the rest at the same revision.
  const J first = history(J::object(), {{"offset", 0}, {"limit", 2}});
  EXPECT_EQ(first["ok"]["next_offset"], 2);
  const J rest = history(J::object(), {{"offset", 2}, {"limit", 2}, {"revision", revision}});
  EXPECT_EQ(ids(rest), (std::vector<std::int64_t>{kContacts}));
  // A later page must name its revision: leaving it out is refused as stale even though nothing
  // was written since the first page.
  EXPECT_EQ(history(J::object(), {{"offset", 2}, {"limit", 2}}), failure("VIEW_STALE"));

  const J detail = call("history_import_detail", {{"importId", kMarch}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  EXPECT_EQ(detail["ok"]["file_name"], "march-2024.xlsx");
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
  EXPECT_EQ(detail["ok"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(detail["ok"]["revision"], revision);
  EXPECT_EQ(detail["ok"]["historical_summaries"][0]["account"], "ACC-1");
  EXPECT_EQ(call("history_import_detail", {{"importId", 0}}), failure("INVALID_FILTER"));
  // This id is 2^53 + 1, which a double can't hold exactly. It is still a valid id that no import
  // has, unlike 0, which is refused as invalid.
  EXPECT_EQ(call("history_import_detail", {{"importId", 9'007'199'254'740'993LL}}), failure("NOT_FOUND"));

  const J occurrences = call("history_import_occurrences_page",
                             {{"importId", kApril}, {"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 10}}}});
  ASSERT_TRUE(occurrences.contains("ok")) << occurrences;
  EXPECT_EQ(occurrences["ok"]["count"], 2);
  EXPECT_EQ(occurrences["ok"]["rows"][0]["classification"], "Duplicate");
  EXPECT_EQ(occurrences["ok"]["rows"][0]["transaction_number"], "7000002");

  // The imports of one account: a statement of a second account is offered
  // to that account alone; a contact file holds no account's transactions.
  ASSERT_TRUE(import_statement_file(
      *program_, write_file("branch-2024.xlsx", tovren::testing::statement_workbook_bytes(
                                                    {merchant_row("7100001", "0521111111", "ACC-2")}))));
  constexpr std::int64_t kBranch = 4;
  EXPECT_EQ(ids(history({{"account_id", 1}})), (std::vector<std::int64_t>{kApril, kMarch}));
  EXPECT_EQ(ids(history({{"account_id", 2}, {"source_kind", "TransactionsXlsx"}})), std::vector<std::int64_t>{kBranch});
  // An account id without imports gives an empty list, not an error.
  EXPECT_EQ(ids(history({{"account_id", 3}})), std::vector<std::int64_t>{});
  EXPECT_EQ(history({{"account_id", 1}})["ok"]["count"], 2);
  EXPECT_EQ(ids(history(J::array({"oldest", nullptr, nullptr, nullptr, nullptr, nullptr, 1}))),
            (std::vector<std::int64_t>{kMarch, kApril}));
  // A string, zero, a negative number and a fraction: an account id must be a positive integer.
  for (const J& refused : {J("1"), J(0), J(-4), J(1.5)}) {
    EXPECT_EQ(history({{"account_id", refused}}), failure("INVALID_FILTER")) << refused;
  }
}

TEST_F(ImportHistoryEndToEnd, VoidPreviewedStaleRefusedThenCommitted) {
  const J first = preview(kApril);
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"]["transactions_hidden"], 1);       // 7000003
  EXPECT_EQ(first["ok"]["transactions_kept_shared"], 1);  // 7000002, also in March
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(first["ok"]["kept_shared_by"], (J::array({{{"import_id", kMarch}, {"file_name", "march-2024.xlsx"}}})));
  EXPECT_EQ(first["ok"]["is_latest_statement"], true);
  // The whole reply is compared, token included, so the token must stay the same while the
  // workspace does.
  EXPECT_EQ(preview(kApril), first);  // nothing written in between
  EXPECT_EQ(preview(kContacts), failure("IMPORT_NOT_VOIDABLE"));
  // The token belongs to April's preview, yet the refusal is about the kind of import, not a stale
  // token.
  EXPECT_EQ(void_import(kContacts, first["ok"]["preview_token"]), failure("IMPORT_NOT_VOIDABLE"));
  EXPECT_EQ(preview(42), failure("IMPORT_NOT_FOUND"));

  // Any committed write in between makes the token stale.
  ASSERT_TRUE(call("account_label_set", {{"accountId", 1}, {"label", "main"}}).contains("ok"));
  EXPECT_EQ(void_import(kApril, first["ok"]["preview_token"]), failure("PREVIEW_STALE"));

  // An open import attempt keeps the workspace from a void.
  const J open = preview_file(*program_, write_file("may.xlsx", tovren::testing::statement_workbook_bytes(
                                                                     {merchant_row("7000009", "")})),
                              "transactions");
  EXPECT_EQ(preview(kApril), failure("WORKSPACE_BUSY"));
  // The attempt is cancelled and closed before the next preview, which would otherwise still be
  // answered WORKSPACE_BUSY.
  EXPECT_EQ(call("import_cancel", {{"attemptHandle", open["attemptHandle"]}}), e2e::ok_null());
  EXPECT_EQ(call("import_close_attempt", {{"attemptHandle", open["attemptHandle"]}}), e2e::ok_null());

  const std::int64_t rows_before = results_count();
  const J fresh = preview(kApril);
  ASSERT_TRUE(fresh.contains("ok")) << fresh;
  EXPECT_NE(fresh["ok"]["preview_token"], first["ok"]["preview_token"]);
  const J done = void_import(kApril, fresh["ok"]["preview_token"]);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["import_id"], kApril);
  EXPECT_EQ(done["ok"]["transactions_hidden"], 1);
  // The void was itself a write, but repeating it with the spent token reports ALREADY_VOIDED
  // rather than PREVIEW_STALE.
  EXPECT_EQ(void_import(kApril, fresh["ok"]["preview_token"]), failure("ALREADY_VOIDED"));

  // The voided rows leave the results, counts, chain and summary.
  EXPECT_EQ(results_count(), rows_before - 1);
  const J counts = call("committed_status_counts", {{"filter", {{"accounts", {1}}}}, {"pin", J::object()}});
  EXPECT_EQ(counts["ok"]["counts"]["all"], rows_before - 1) << counts;
  const J chain = call("accounts_chain_page", {{"accountId", 1}, {"breaksOnly", false},
                                               {"page", {{"offset", 0}, {"limit", 10}}}});
  // Of the three transactions, 7000001 and 7000002 remain; the second survives because March holds
  // it too.
  EXPECT_EQ(chain["ok"]["count"], 2) << chain;
  const J summary =
      call("statement_financial_summary", {{"request", {{"account_id", 1}, {"cumulative", true}}}});
  EXPECT_EQ(summary["ok"]["incoming"]["count"], 2) << summary;
  const J april = call("history_import_detail", {{"importId", kApril}});
  EXPECT_EQ(april["ok"]["voided_at"], done["ok"]["voided_at"]);
  EXPECT_EQ(april["ok"]["is_latest_statement"], false);
  // Voided imports are listed unless include_voided is false.
  EXPECT_EQ(ids(history({{"include_voided", false}})), (std::vector<std::int64_t>{kMarch, kContacts}));

  // With both statement imports voided the history still answers.
  const J march = preview(kMarch);
  ASSERT_TRUE(march.contains("ok")) << march;
  // Now 7000002 is hidden as well: the only other import holding it is voided, so March no longer
  // shares it and both its rows go.
  EXPECT_EQ(march["ok"]["transactions_hidden"], 2);
  ASSERT_TRUE(void_import(kMarch, march["ok"]["preview_token"]).contains("ok"));
  const J all = history(J::object());
  ASSERT_TRUE(all.contains("ok")) << all;
  // The mark doesn't pass to the contact import once no statement is left.
  for (const J& row : all["ok"]["rows"]) EXPECT_EQ(row["is_latest_statement"], false) << row;
  EXPECT_TRUE(call("history_import_detail", {{"importId", kMarch}}).contains("ok"));
  EXPECT_EQ(results_count(), 0);
  EXPECT_EQ(call("get_health_status")["ok"]["is_healthy"], true);
}

}  // namespace
}  // namespace import_history_e2e
}  // namespace tovren::views_e2e
