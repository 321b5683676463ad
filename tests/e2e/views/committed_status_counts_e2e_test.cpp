// committed_status_counts through tovren-headless after a user's imports: a
// contact file, a statement of ACC-1 and a statement of ACC-2 that replaces
// ACC-1 as the current account, each chosen in the scripted file dialog,
// previewed, acknowledged and confirmed. Then the counts of each account with
// every filter field (object and array form), the pin in its forms and a
// stale one, an empty account scope, arguments that do not read, and a
// locked session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";

J view_error(std::string_view code, std::string_view message = kQueryFailed) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

class StatusCountsEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  void import_statement(const fs::path& file) { ASSERT_TRUE(import_statement_file(*program_, file)) << file; }

  void import_contacts(const fs::path& file) { ASSERT_TRUE(import_contacts_file(*program_, file)) << file; }

  J counts(const J& filter, const J& pin = J::object()) {
    return call("committed_status_counts", {{"filter", filter}, {"pin", pin}});
  }
};

J buckets(int all, int matched, int unmatched, int conflict, int unresolved, int not_matchable, int not_applicable) {
  return J{{"all", all},           {"matched", matched},   {"unmatched", unmatched},
           {"conflict", conflict}, {"unresolved", unresolved}, {"needs_review", 0},
           {"resolved", 0},        {"not_matchable", not_matchable}, {"not_applicable", not_applicable}};
}

TEST_F(StatusCountsEndToEnd, CountsTheImportedStatementsOfOneAccount) {
  using tovren::testing::merchant_row;
  using tovren::testing::plain_statement_raw;
  import_contacts(write_file("contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}},
                                                                                  {"Basel", {"0522222222"}},
                                                                                  {"Dana", {"0522222222", "0533333333"}}})));
  import_statement(write_file(
      "statement-acc1.xlsx",
      tovren::testing::statement_workbook_bytes({merchant_row("4000001", "0521111111"),
                                                 merchant_row("4000002", "0522222222"),
                                                 merchant_row("4000003", "0544444444"), merchant_row("4000004", ""),
                                                 plain_statement_raw("4000005"),
                                                 merchant_row("4000006", "0533333333", "ACC-1", false)})));
  // No pin is needed; the reply names the revision the counts were read at.
  J acc1 = counts({{"accounts", {1}}});
  ASSERT_TRUE(acc1.contains("ok")) << acc1;
  const std::string first = acc1["ok"]["revision"];

  import_statement(write_file("statement-acc2.xlsx",
                              tovren::testing::statement_workbook_bytes(
                                  {merchant_row("5000001", "0521111111", "ACC-2"), plain_statement_raw("5000002", "ACC-2")})));
  acc1 = counts({{"accounts", {1}}});
  ASSERT_TRUE(acc1.contains("ok")) << acc1;
  const std::string revision = acc1["ok"]["revision"];
  EXPECT_NE(revision, first);  // the import moved the revision on
  EXPECT_EQ(acc1["ok"], (J{{"revision", revision},
                           {"counts", buckets(6, 2, 1, 1, 1, 1, 1)},
                           {"sections", {{"matching", buckets(5, 1, 1, 1, 1, 1, 1)}, {"outgoing", 1}, {"instant_sale", 0}}}}));
  EXPECT_EQ(counts({{"accounts", {2}}})["ok"]["counts"], buckets(2, 1, 0, 0, 0, 0, 1));

  // Every filter field, one at a time: the size of `counts`, and of the
  // outgoing section (which the statuses narrow as well).
  const std::string credit = tovren::testing::kCreditText;
  const std::string debit = tovren::testing::kDebitText;
  struct Field {
    J more;
    int all;
    int outgoing;
  };
  const Field fields[] = {
      {{{"section", "Matching"}}, 5, 1},
      {{{"section", "Outgoing"}}, 1, 1},
      {{{"section", "InstantSale"}}, 0, 1},
      {{{"statuses", {"Unmatched"}}}, 6, 0},
      {{{"statuses", {"Matched"}}}, 6, 1},
      {{{"conflict_states", {"Unresolved"}}}, 6, 0},
      {{{"review_states", {"NoReview"}}}, 6, 1},
      {{{"review_states", {"Approved", "Revoked"}}}, 0, 0},
      {{{"types", {"Administration"}}}, 1, 0},
      {{{"directions", {debit}}}, 1, 1},
      {{{"directions", {credit}}}, 5, 0},
      {{{"from", "05/03/2024 09:07"}}, 6, 1},
      {{{"from", "05/03/2024 09:08"}}, 0, 0},
      {{{"to", "05/03/2024 09:07"}}, 6, 1},
      {{{"to", "05/03/2024 09:06"}}, 0, 0},
      {{{"introducing_import", 2}}, 6, 1},
      {{{"introducing_import", 3}}, 0, 0},
      {{{"statement_import", 2}}, 6, 1},
      {{{"search", {{"kind", "transaction_exact"}, {"term", "4000006"}}}}, 1, 1},
      {{{"search", {{"kind", "transaction_prefix"}, {"term", "40000"}}}}, 6, 1},
      {{{"search", {{"kind", "phone_key_exact"}, {"term", "+972 52 111 1111"}}}}, 1, 0},
      {{{"search", {{"kind", "raw_phone_contains"}, {"term", "4444"}}}}, 1, 0},
      {{{"search", {{"kind", "contact_prefix"}, {"term", "Dan"}}}}, 1, 1},
      {{{"sort", "amount_descending"}}, 6, 1},
      {{{"accounts", J::array()}, {"sort", "amount_ascending"}}, -1, -1},  // no account: refused below
  };
  for (const Field& field : fields) {
    J filter = field.more;
    if (!filter.contains("accounts")) filter["accounts"] = {1};
    const J got = counts(filter);
    if (field.all < 0) {
      EXPECT_EQ(got, view_error("ACCOUNT_SCOPE_REQUIRED", "Select one account to view or export financial data."));
      continue;
    }
    ASSERT_TRUE(got.contains("ok")) << filter.dump() << " " << got;
    EXPECT_EQ(got["ok"]["counts"]["all"], field.all) << filter.dump();
    EXPECT_EQ(got["ok"]["sections"]["outgoing"], field.outgoing) << filter.dump();
  }
  // All fields together, in the array form (section, accounts, statuses,
  // conflict_states, review_states, types, directions, from, to,
  // introducing_import, statement_import, search, sort).
  const J together = counts(J::array({"Matching", {1}, {"Unmatched"}, J::array(), {"NoReview"}, {"Pay to merchant"},
                                      {credit}, "01/03/2024 00:00", "31/03/2024 23:59", 2, 2,
                                      {{"kind", "transaction_prefix"}, {"term", "400000"}}, "amount_ascending"}));
  ASSERT_TRUE(together.contains("ok")) << together;
  // The four merchant credits; the statuses do not narrow the buckets.
  EXPECT_EQ(together["ok"]["counts"], buckets(4, 1, 1, 1, 1, 1, 0));
  EXPECT_EQ(together["ok"]["sections"]["matching"], buckets(4, 1, 1, 1, 1, 1, 0));
  EXPECT_EQ(together["ok"]["sections"]["outgoing"], 0);

  // The pin: none, the revision in its forms, a stale one.
  const J acc1_filter{{"accounts", {1}}};
  for (const J& pin : {J::object(), J{{"revision", nullptr}}, J::array({nullptr}), J::array({revision}),
                       J{{"revision", revision}}, J{{"revision", "+" + revision}}, J{{"revision", "0" + revision}}}) {
    EXPECT_EQ(counts(acc1_filter, pin), acc1) << pin.dump();
  }
  EXPECT_EQ(counts(acc1_filter, {{"revision", first}}), view_error("VIEW_STALE"));

  // An empty account scope, and arguments that do not read.
  const J scope_required = view_error("ACCOUNT_SCOPE_REQUIRED", "Select one account to view or export financial data.");
  EXPECT_EQ(counts(J::object()), scope_required);
  EXPECT_EQ(counts({{"accounts", J::array()}}), scope_required);
  EXPECT_EQ(counts({{"accounts", {1, 2}}}), scope_required);
  EXPECT_EQ(counts({{"accounts", {1}}, {"colour", "red"}}), view_error("INVALID_FILTER"));
  EXPECT_EQ(counts({{"accounts", {999}}}), view_error("INVALID_FILTER"));
  EXPECT_EQ(counts({{"accounts", {1}}, {"statement_import", 1}}), view_error("INVALID_FILTER"));
  EXPECT_EQ(counts({{"accounts", {1}}, {"from", "2024-03-05 09:07"}}), view_error("INVALID_FILTER"));
  EXPECT_EQ(counts({{"accounts", {1}}, {"from", "06/03/2024 00:00"}, {"to", "05/03/2024 23:59"}}),
            view_error("INVALID_FILTER"));
  EXPECT_EQ(counts("accounts"), view_error("INVALID_FILTER"));
  EXPECT_EQ(counts(acc1_filter, nullptr), view_error("INVALID_PAGE"));
  EXPECT_EQ(counts(acc1_filter, {{"revision", 5}}), view_error("INVALID_PAGE"));
  EXPECT_EQ(counts(acc1_filter, {{"revision", "-1"}}), view_error("INVALID_PAGE"));
  EXPECT_EQ(counts(acc1_filter, J::array()), view_error("INVALID_PAGE"));
  const J no_pin = call("committed_status_counts", {{"filter", acc1_filter}});
  ASSERT_TRUE(no_pin.contains("error"));
  EXPECT_TRUE(no_pin["error"].is_string()) << no_pin;

  // A locked workspace answers at the gateway.
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  EXPECT_EQ(counts(acc1_filter)["error"]["code"], "WORKSPACE_LOCKED");
}

}  // namespace
}  // namespace tovren::views_e2e
