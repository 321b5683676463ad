// The account commands through tovren-headless after a user's imports: two
// statements of ACC-1 (the second opening at a balance the first did not
// close at, a break in its chain) and one of ACC-2 that replaces ACC-1 as
// the current account. Then the current account, the catalog, the
// activation periods, the chain with and without breaksOnly, the accounts
// page, the account choice (refused: the workspace has its current account)
// and labels set, refused and cleared; and the chain of a stretch voided and
// imported again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace account_views_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";
constexpr const char* kLabelFailed = "The account name could not be saved.";
constexpr const char* kChoiceFailed = "The account choice could not be completed.";

J failure(std::string_view code, std::string_view message = kQueryFailed) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

// A credit of 20.00 at `when` from `before` to `before` + 20.00.
StatementRaw credit(std::string number, std::string account, std::string when, std::string before, std::string after) {
  StatementRaw raw = plain_statement_raw(std::move(number), std::move(account));
  raw[1] = std::move(when);
  raw[7] = std::move(before);
  raw[8] = std::move(after);
  return raw;
}

class AccountViewsEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  void import_statement(const std::string& name, const std::vector<StatementRaw>& rows) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << tovren::testing::statement_workbook_bytes(rows);
    ASSERT_TRUE(import_statement_file(*program_, path)) << name;
  }
};

TEST_F(AccountViewsEndToEnd, AWorkspaceJustCreatedHasNoCurrentAccount) {
  const J view = call("current_account", J::object());
  EXPECT_EQ(view, (J{{"ok", {{"revision", "0"}, {"choice_required", false}, {"head", nullptr}, {"legacy_choice", nullptr}}}}));
  EXPECT_EQ(call("accounts_catalog_page", {{"page", {{"offset", 0}, {"limit", 10}}}}),
            (J{{"ok", {{"rows", J::array()}, {"count", 0}, {"revision", "0"}, {"next_offset", nullptr}}}}));
  // No account yet: no choice to make.
  EXPECT_EQ(call("account_choose_current", {{"accountId", 1}, {"expectedRevision", "0"}}),
            failure("ACCOUNT_CHOICE_NOT_AVAILABLE", "A current account has been established. Refresh to check it."));
}

TEST_F(AccountViewsEndToEnd, AccountsTheirChainsTotalsAndLabelsAsAUserSeesThem) {
  import_statement("acc1-march.xlsx", {credit("1001", "ACC-1", "05/03/2024 09:00", "100.00", "120.00"),
                                       credit("1002", "ACC-1", "05/03/2024 10:00", "120.00", "140.00")});
  import_statement("acc1-april.xlsx", {credit("1003", "ACC-1", "06/03/2024 09:00", "150.00", "170.00")});
  import_statement("acc2.xlsx", {credit("2001", "ACC-2", "07/03/2024 09:00", "10.00", "30.00")});

  // The current account is ACC-2, the newest activation's.
  const J view = call("current_account", J::object());
  ASSERT_TRUE(view.contains("ok")) << view;
  const std::string revision = view["ok"]["revision"];
  EXPECT_EQ(view["ok"]["choice_required"], false);
  EXPECT_EQ(view["ok"]["head"]["account"], "ACC-2");
  EXPECT_EQ(view["ok"]["head"]["role"], "Current");
  EXPECT_EQ(view["ok"]["head"]["latest_balance"]["raw"], "30.00");
  EXPECT_EQ(view["ok"]["legacy_choice"], nullptr);

  // The catalog, by the accounts' bytes.
  const J catalog = call("accounts_catalog_page", {{"page", {{"offset", 0}, {"limit", 1}}}});
  ASSERT_TRUE(catalog.contains("ok")) << catalog;
  EXPECT_EQ(catalog["ok"]["count"], 2);
  EXPECT_EQ(catalog["ok"]["rows"][0]["account"], "ACC-1");
  const std::int64_t acc1 = catalog["ok"]["rows"][0]["account_id"];
  EXPECT_EQ(catalog["ok"]["next_offset"], 1);
  const J second = call("accounts_catalog_page", {{"page", {{"offset", 1}, {"limit", 1}, {"revision", revision}}}});
  EXPECT_EQ(second["ok"]["rows"][0]["account"], "ACC-2");
  const std::int64_t acc2 = second["ok"]["rows"][0]["account_id"];
  EXPECT_EQ(call("accounts_catalog_page", {{"page", {{"offset", 1}, {"limit", 1}}}}), failure("VIEW_STALE"));

  // ACC-1's period ended when ACC-2's began.
  const J periods = call("account_activation_periods_page", {{"accountId", acc1}, {"page", {{"offset", 0}, {"limit", 5}}}});
  ASSERT_TRUE(periods.contains("ok")) << periods;
  EXPECT_EQ(periods["ok"]["count"], 1);
  EXPECT_EQ(periods["ok"]["rows"][0]["kind"], "FirstImport");
  const J open = call("account_activation_periods_page", {{"accountId", acc2}, {"page", {{"offset", 0}, {"limit", 5}}}});
  EXPECT_EQ(open["ok"]["rows"][0]["kind"], "Replacement");
  EXPECT_EQ(open["ok"]["rows"][0]["ended_at"], nullptr);
  EXPECT_EQ(periods["ok"]["rows"][0]["ended_at"], open["ok"]["rows"][0]["activated_at"]);
  EXPECT_EQ(call("account_activation_periods_page", {{"accountId", "1"}, {"page", {{"offset", 0}, {"limit", 5}}}}),
            failure("INVALID_FILTER"));
  EXPECT_EQ(call("account_activation_periods_page", {{"accountId", 99}, {"page", {{"offset", 0}, {"limit", 5}}}}),
            failure("NOT_FOUND"));

  // The chain of ACC-1: the April statement opens at 150.00 after 140.00.
  const J chain = call("accounts_chain_page", {{"accountId", acc1}, {"breaksOnly", false}, {"page", {{"offset", 0}, {"limit", 10}}}});
  ASSERT_TRUE(chain.contains("ok")) << chain;
  EXPECT_EQ(chain["ok"]["entries"], 3);
  EXPECT_EQ(chain["ok"]["breaks"], 1);
  EXPECT_EQ(chain["ok"]["count"], 3);
  EXPECT_EQ(chain["ok"]["rows"][2], (J{{"transaction_number", "1003"}, {"timestamp", "2024-03-06 09:00"},
                                       {"balance_before", "150.00"}, {"balance_after", "170.00"}, {"is_break", true},
                                       {"previous_balance_after", "140.00"}}));
  const J breaks = call("accounts_chain_page", {{"accountId", acc1}, {"breaksOnly", true}, {"page", {{"offset", 0}, {"limit", 10}}}});
  EXPECT_EQ(breaks["ok"]["count"], 1);
  EXPECT_EQ(breaks["ok"]["rows"].size(), 1u);
  EXPECT_EQ(breaks["ok"]["rows"][0]["transaction_number"], "1003");
  EXPECT_EQ(call("accounts_chain_page", {{"accountId", 0}, {"breaksOnly", false}, {"page", {{"offset", 0}, {"limit", 1}}}}),
            failure("INVALID_FILTER"));
  // A text account is the shell's own argument error, not a view error.
  const J typed = call("accounts_chain_page", {{"accountId", "1"}, {"breaksOnly", false}, {"page", {{"offset", 0}, {"limit", 1}}}});
  ASSERT_TRUE(typed.contains("error")) << typed;
  EXPECT_TRUE(typed["error"].is_string()) << typed;

  // The accounts page of ACC-1: its money, its whole chain.
  const J page = call("accounts_page", {{"filter", {{"accounts", {acc1}}}}, {"page", {{"offset", 0}, {"limit", 10}}}});
  ASSERT_TRUE(page.contains("ok")) << page;
  EXPECT_EQ(page["ok"]["count"], 1);
  EXPECT_EQ(page["ok"]["cross_account"], false);
  const J& row = page["ok"]["rows"][0];
  EXPECT_EQ(row["credit"]["count"], 3);
  EXPECT_EQ(row["credit"]["amount"], "6000");
  EXPECT_EQ(row["debit"]["count"], 0);
  EXPECT_EQ(row["chain"], (J{{"entries", 3}, {"breaks", 1}}));
  EXPECT_EQ(call("accounts_page", {{"filter", {{"accounts", {acc1, acc2}}}}, {"page", {{"offset", 0}, {"limit", 10}}}}),
            failure("ACCOUNT_SCOPE_REQUIRED", "Select one account to view or export financial data."));

  // The money of ACC-1: its April statement, and everything committed.
  const J april = call("statement_financial_summary", {{"request", {{"account_id", acc1}, {"import_id", 2}, {"cumulative", false}}}});
  ASSERT_TRUE(april.contains("ok")) << april;
  EXPECT_EQ(april["ok"]["statement"]["file_name"], "acc1-april.xlsx");
  EXPECT_EQ(april["ok"]["latest_statement"]["file_name"], "acc2.xlsx");
  EXPECT_EQ(april["ok"]["incoming"]["count"], 1);
  EXPECT_EQ(april["ok"]["opening_balance"]["raw"], "150.00");
  EXPECT_EQ(april["ok"]["opening_balance"]["amount"], "15000");
  const J all = call("statement_financial_summary", {{"request", {{"account_id", acc1}, {"cumulative", true}, {"revision", revision}}}});
  ASSERT_TRUE(all.contains("ok")) << all;
  EXPECT_EQ(all["ok"]["statement"], nullptr);
  EXPECT_EQ(all["ok"]["incoming"]["amount"], "6000");
  EXPECT_EQ(all["ok"]["outgoing"]["count"], 0);
  EXPECT_EQ(all["ok"]["opening_balance"]["raw"], "100.00");
  EXPECT_EQ(all["ok"]["closing_balance"]["raw"], "170.00");
  EXPECT_EQ(all["ok"]["balance_evidence_complete"], true);
  EXPECT_EQ(call("statement_financial_summary", {{"request", {{"account_id", acc1}, {"import_id", 2}, {"cumulative", true}}}}),
            failure("INVALID_FILTER"));

  // The choice: the workspace has its current account.
  EXPECT_EQ(call("account_choose_current", {{"accountId", acc1}, {"expectedRevision", revision}}),
            failure("ACCOUNT_CHOICE_NOT_AVAILABLE", "A current account has been established. Refresh to check it."));
  EXPECT_EQ(call("account_choose_current", {{"accountId", acc1}, {"expectedRevision", "0" + revision}}),
            failure("INVALID_FILTER", kChoiceFailed));
  const J absent = call("account_choose_current", {{"accountId", acc1}});
  EXPECT_TRUE(absent.contains("error") && absent["error"].is_string()) << absent;

  // Labels: trimmed, too long, an invisible mark, cleared.
  EXPECT_EQ(call("account_label_set", {{"accountId", acc2}, {"label", "  \xD8\xA7\xD9\x84\xD8\xA7\xD8\xAF\xD8\xAE\xD8\xA7\xD8\xB1\t"}}),
            (J{{"ok", {{"account_id", acc2}, {"label", "\xD8\xA7\xD9\x84\xD8\xA7\xD8\xAF\xD8\xAE\xD8\xA7\xD8\xB1"}}}}));
  EXPECT_EQ(call("current_account", J::object())["ok"]["head"]["label"], "\xD8\xA7\xD9\x84\xD8\xA7\xD8\xAF\xD8\xAE\xD8\xA7\xD8\xB1");
  EXPECT_EQ(call("account_label_set", {{"accountId", acc2}, {"label", std::string(65, 'x')}}),
            failure("LABEL_INVALID", kLabelFailed));
  EXPECT_EQ(call("account_label_set", {{"accountId", acc2}, {"label", "a\xE2\x80\x8F" "b"}}),
            failure("LABEL_INVALID", kLabelFailed));
  EXPECT_EQ(call("account_label_set", {{"accountId", acc1}, {"label", std::string(64, 'y')}}),
            (J{{"ok", {{"account_id", acc1}, {"label", std::string(64, 'y')}}}}));
  EXPECT_EQ(call("accounts_chain_page", {{"accountId", acc1}, {"breaksOnly", true}, {"page", {{"offset", 0}, {"limit", 1}}}})["ok"]["label"],
            std::string(64, 'y'));
  EXPECT_EQ(call("account_label_set", {{"accountId", acc2}, {"label", nullptr}}),
            (J{{"ok", {{"account_id", acc2}, {"label", nullptr}}}}));
  EXPECT_EQ(call("current_account", J::object())["ok"]["head"]["label"], nullptr);
  EXPECT_EQ(call("account_label_set", {{"accountId", 0}, {"label", "x"}}), failure("ACCOUNT_NOT_FOUND", kLabelFailed));
  EXPECT_EQ(call("account_label_set", {{"accountId", 99}, {"label", "x"}}), failure("ACCOUNT_NOT_FOUND", kLabelFailed));
  const J fraction = call("account_label_set", {{"accountId", 1.5}, {"label", "x"}});
  EXPECT_TRUE(fraction.contains("error") && fraction["error"].is_string()) << fraction;

  // Locked: the gateway's body.
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  EXPECT_EQ(call("current_account", J::object())["error"]["code"], "WORKSPACE_LOCKED");
  EXPECT_EQ(call("account_label_set", {{"accountId", acc1}, {"label", "x"}})["error"]["code"], "WORKSPACE_LOCKED");
}

// A void of the import that holds one stretch of the account's chain, then
// the same rows again: the transaction after the stretch takes the one
// before it as its predecessor (a break appears, its balance opening at 200.00
// after 140.00) and loses it again when the voided transactions come back;
// the chain's counts follow, and each unlock after proves the derived rows.
TEST_F(AccountViewsEndToEnd, AVoidedStretchOfTheChainAndItsReturn) {
  import_statement("early.xlsx", {credit("1001", "ACC-1", "05/03/2024 09:00", "100.00", "120.00"),
                                  credit("1002", "ACC-1", "05/03/2024 10:00", "120.00", "140.00")});
  const std::vector<StatementRaw> middle = {credit("1003", "ACC-1", "05/03/2024 11:00", "140.00", "160.00"),
                                            credit("1004", "ACC-1", "05/03/2024 12:00", "160.00", "180.00"),
                                            credit("1005", "ACC-1", "05/03/2024 13:00", "180.00", "200.00")};
  import_statement("middle.xlsx", middle);
  import_statement("late.xlsx", {credit("1006", "ACC-1", "05/03/2024 14:00", "200.00", "220.00")});
  const auto chain = [this](bool breaks_only) {
    const J page = call("accounts_chain_page",
                        {{"accountId", 1}, {"breaksOnly", breaks_only}, {"page", {{"offset", 0}, {"limit", 10}}}});
    EXPECT_TRUE(page.contains("ok")) << page;
    return page.value("ok", J::object());
  };
  const auto unlock_again = [this] {
    ASSERT_EQ(call("security_lock"), e2e::ok_null());
    ASSERT_EQ(call("security_unlock", {{"password", kCreatedPassword}}), e2e::ok_null());
  };
  EXPECT_EQ(chain(false)["entries"], 6);
  EXPECT_EQ(chain(false)["breaks"], 0);

  const J preview = call("import_void_preview", {{"importId", 2}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["file_name"], "middle.xlsx");
  EXPECT_EQ(preview["ok"]["transactions_hidden"], 3);
  const J voided = call("import_void", {{"importId", 2}, {"previewToken", preview["ok"]["preview_token"]}});
  ASSERT_TRUE(voided.contains("ok")) << voided;
  EXPECT_EQ(chain(false)["entries"], 3);
  EXPECT_EQ(chain(false)["breaks"], 1);
  const J breaks = chain(true);
  ASSERT_EQ(breaks["rows"].size(), 1u) << breaks;
  EXPECT_EQ(breaks["rows"][0]["transaction_number"], "1006");
  unlock_again();
  EXPECT_EQ(chain(false)["breaks"], 1);

  // The same rows in another order (a file of other bytes).
  import_statement("middle-again.xlsx", {middle[2], middle[1], middle[0]});
  EXPECT_EQ(chain(false)["entries"], 6);
  EXPECT_EQ(chain(false)["breaks"], 0);
  EXPECT_EQ(chain(true)["rows"], J::array());
  unlock_again();
  EXPECT_EQ(chain(false)["entries"], 6);
}

}  // namespace
}  // namespace account_views_e2e
}  // namespace tovren::views_e2e
