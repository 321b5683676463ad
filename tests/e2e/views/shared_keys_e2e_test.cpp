// The shared-key review commands through tovren-headless after a user's
// imports, each chosen in the scripted file dialog, previewed, acknowledged
// and confirmed: two contact files that give one phone number to two
// contacts, then a statement with two payments to that number. The key is
// listed undecided with its counts, its holders and transactions are paged
// at the listing's revision, the ledger is empty, and bad keys, filters,
// cursors and revisions are refused with their codes.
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
constexpr const char* kShared = "0522222222";

J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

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

}  // namespace
}  // namespace shared_keys_e2e
}  // namespace tovren::views_e2e
