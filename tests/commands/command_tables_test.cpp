// The command tables: every one of the 121 names is routed by exactly one
// road, the six quick commands run inline, and every body answers once.
#include "commands/command_tables.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/application.h"
#include "app/command_gateway.h"
#include "app/secure_arguments.h"

namespace tovren::commands {
namespace {

using J = nlohmann::ordered_json;

TEST(CommandTables, NamesAndStyles) {
  const auto tables = command_tables();
  // These counts pin the tables: 16 secure and 100 main entries make 116, and the five update
  // commands, which are in neither list, bring the total to 121. Adding a command means changing
  // the counts here and in the test below.
  EXPECT_EQ(tables.secure.size(), 16U);
  EXPECT_EQ(tables.main.size(), 100U);
  // The update bodies sit in fields of their own, so the loops below do not reach them.
  ASSERT_NE(tables.update.check, nullptr);
  ASSERT_NE(tables.update.download, nullptr);

  // One set serves both loops, so a name that appears in both tables is caught as well as one
  // repeated within a table.
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names;
  // Starts above any expected length, so that the first main entry replaces it; longest starts at
  // 0 for the same reason.
  std::size_t shortest = 1000;
  std::size_t longest = 0;
  for (const auto& entry : tables.secure) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    // The name alone must tell which table an entry is in, because the secure group test takes
    // nothing but the name. The main loop checks the reverse, so neither table can hold a name the
    // other road would claim.
    EXPECT_TRUE(app::is_secure_group_name(entry.name)) << entry.name;
    EXPECT_EQ(entry.style, app::DispatchStyle::Async) << entry.name;
    EXPECT_NE(entry.body, nullptr);
  }
  for (const auto& entry : tables.main) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_FALSE(app::is_secure_group_name(entry.name)) << entry.name;
    // Names with this prefix belong to the update road and must not also be found in the main
    // table.
    EXPECT_FALSE(entry.name.starts_with("update_")) << entry.name;
    EXPECT_NE(entry.body, nullptr);
    // Collected here and compared as a whole set below, so both a missing inline command and an
    // unexpected one fail the test.
    if (entry.style == app::DispatchStyle::Inline) inline_names.insert(entry.name);
    // Measured over the main table alone; the names of the secure group do not count towards
    // either figure.
    shortest = std::min(shortest, entry.name.size());
    longest = std::max(longest, entry.name.size());
  }
  // Follows from 16 + 100 with no repeats.
  EXPECT_EQ(names.size(), 116U);
  EXPECT_EQ(inline_names, (std::set<std::string_view>{"get_health_status", "reevaluation_start", "operation_status",
                                                       "operation_list", "operation_cancel", "operation_take_outcome"}));
  EXPECT_EQ(shortest, 11U);  // import_void
  EXPECT_EQ(longest, 40U);   // activity_instant_sale_batch_members_page
}

// Each of the 121 names through the real gateway with an open session and
// an installed registry: every one is handled and answered exactly once, the
// bodies not yet built with NOT_AVAILABLE and the three gateway update commands with
// the update status.
TEST(CommandTables, EveryNameReachesItsBody) {
  const auto tables = command_tables();
  auto context = app::generate_app_context();
  // Two workers let bodies run side by side, so the order of the replies is not fixed and the
  // checks below go by name.
  app::Runtime::Options options;
  options.workers = 2;
  auto application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                         std::make_unique<app::Runtime>(options));
  // Wires the same three parts the first test inspects: the secure table, the main table and the
  // update bodies. The secure dispatcher comes first and the main one third, both of the same
  // type, so swapping them would still compile.
  application->install_gateway(std::make_unique<app::CommandGateway>(
      app::CommandDispatcher(tables.secure), application->session_controller(), app::CommandDispatcher(tables.main),
      tables.update));
  // One epoch is used for both the gate and the installed session, so the two belong to the same
  // opening.
  const auto epoch = *app::next_session_epoch();
  auto gate = app::AdmissionGate::create(epoch);
  // begin_open comes before install_open, and both are asserted: without an open session the
  // replies below would not show what the bodies do.
  ASSERT_TRUE(application->session_controller()->begin_open());
  ASSERT_TRUE(application->session_controller()->install_open(std::make_shared<app::OpenWorkspace>(gate),
                                                              "/w/workspace.db", epoch));
  // The map holds the gate and nothing else. That is what makes the built bodies give the fixed
  // WORKSPACE_LOCKED reply, so the test needs no database.
  app::ServiceMap map;
  map.insert(gate);
  application->session_services()->install(std::move(map));

  struct Reply {
    std::string name;
    app::ReplyKind kind;
    J value;
  };
  // Guards replies, which the reply callbacks fill while the test thread waits on the condition
  // variable.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Reply> replies;

  std::vector<std::string> all;
  for (const auto& e : tables.secure) all.emplace_back(e.name);
  for (const auto& e : tables.main) all.emplace_back(e.name);
  // Written out by hand because the update commands are not entries of either table.
  for (const char* n : {"update_check", "update_download", "update_status", "update_cancel", "update_install"}) {
    all.emplace_back(n);
  }
  ASSERT_EQ(all.size(), 121U);

  // Arguments in the shape each of these commands takes, with placeholder values. A name that is
  // not listed is sent null.
  auto valid_args = [](const std::string& name) -> J {
    if (name == "security_unlock" || name == "security_create_workspace" || name == "security_reissue_recovery_kit") {
      return J::parse(R"({"password":"p"})");
    }
    if (name == "security_change_password") {
      return J::parse(R"({"currentPassword":"a","newPassword":"b","rotateKey":false})");
    }
    if (name == "security_unlock_with_recovery_key") return J::parse(R"({"recoveryKey":"k","newPassword":"p"})");
    if (name == "workspace_delete") return J::parse(R"({"password":"p","phrase":"x"})");
    if (name == "workspace_delete_forgotten") return J::parse(R"({"phrase":"x"})");
    if (name == "backup_verify") return J::parse(R"({"handle":"h","kind":"password","secret":"s"})");
    if (name == "backup_restore_current") return J::parse(R"({"handle":"h","kind":"password","secret":"s"})");
    return nullptr;
  };

  // The secure group runs after every other command has answered: its lock
  // command ends the session, which the other commands would then see.
  auto send = [&](const std::string& name) {
    // The callback keeps its own copy of the name, as it may run after this call has returned; the
    // mutex, the condition variable and the list are shared by reference.
    auto request = app::make_request(
        name, valid_args(name),
        [&, name](app::ReplyKind kind, std::string text) {
          std::lock_guard lock(mutex);
          replies.push_back({name, kind, J::parse(text)});
          cv.notify_all();
        },
        application);
    // Handled::Yes says that a road took the request, not that it has answered. The answer is
    // counted separately, through the callback.
    EXPECT_EQ(application->gateway().invoke_gate(request), app::Handled::Yes) << name;
  };
  auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is tested under the lock before each wait, so a reply that came in earlier is
    // not missed. After 20 seconds the wait gives up and returns false, which turns a body that
    // does not answer into a failed assertion instead of a hang.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return replies.size() >= count; });
  };
  std::size_t sent = 0;
  // Counts what it sends, so the wait below knows how many replies to expect before the secure
  // group may start.
  for (const auto& name : all) {
    if (app::is_secure_group_name(name)) continue;
    send(name);
    ++sent;
  }
  ASSERT_TRUE(wait_for(sent));
  for (const auto& name : all) {
    if (app::is_secure_group_name(name)) send(name);
  }
  // The count is cumulative: replies from the first round stay in the list, so this waits for all
  // 121 and not just for the second round.
  ASSERT_TRUE(wait_for(all.size()));
  application->shutdown();
  // The waits accept more replies than they ask for, so the exact size is checked here: a command
  // that answered twice would make it 122.
  ASSERT_EQ(replies.size(), all.size());
  // Both bodies are compared whole, message included, so a change of wording in the gateway must
  // be repeated here. An ordered_json comparison also sees member order: code comes before
  // message.
  const J not_available = J::parse(R"({"code":"NOT_AVAILABLE","message":"This command is not available yet."})");
  const J locked = J::parse(R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");
  // The sets from here on name the commands whose bodies are built and answer the locked body in
  // this setup. A command in none of them, and matched by no other branch below, is expected to
  // answer NOT_AVAILABLE, so building a body means adding its name to one of the sets.
  const std::set<std::string> kImportFrameBodies = {"import_start", "import_status", "import_cancel",
                                                    "import_continue_duplicate", "import_close_attempt",
                                                    "notices_read", "notices_dismiss", "import_retry_cleanup",
                                                    "acknowledge_preserved_leftovers", "import_preview",
                                                    "import_findings_summary", "import_findings_page",
                                                    "import_txn_confirmation", "import_txn_records_page",
                                                    "import_txn_group_page", "import_txn_side_by_side_page",
                                                    "import_txn_accounts_page", "import_txn_summary",
                                                    "import_ack_state", "import_acknowledge", "import_confirm",
                                                    "import_resolve_outcome", "import_contacts_summary",
                                                    "import_contacts_confirm", "import_contacts_restoration_options",
                                                    "import_contacts_choose_restoration"};
  // These share the import_contacts_ prefix with several names in the set above. Membership is by
  // full name, so the prefix does not tell which set a command is in.
  const std::set<std::string> kContactPreviewBodies = {
      "import_contacts_card",   "import_contacts_card_phones", "import_contacts_card_properties",
      "import_contacts_cards",  "import_contacts_search",      "import_contacts_key_holders",
      "import_contacts_shared_keys", "import_contacts_cf20",   "import_contacts_mat20"};
  // import_void and import_void_preview are listed here rather than with the import commands, in
  // spite of their prefix.
  const std::set<std::string> kViewBodies = {"committed_results_page", "committed_status_counts", "current_account", "accounts_catalog_page",
                                              "account_activation_periods_page", "accounts_chain_page", "accounts_page",
                                              "statement_financial_summary", "account_choose_current",
                                              "account_label_set", "committed_contacts_page",
                                              "committed_contact_detail", "committed_contact_properties_page",
                                              "contact_phone_validate", "committed_transaction_detail",
                                              "committed_transaction_occurrences_page",
                                              "history_import_findings_page", "history_import_occurrences_page",
                                              "contact_change_resolve_outcome", "committed_contact_changes_page",
                                              "contact_change_preview", "contact_change_confirm",
                                              "contact_change_impact_page", "contact_change_status",
                                              "contact_change_cancel", "contact_change_close",
                                              "contact_change_discard_preview",
                                              "conflicts_keys_page", "conflicts_key_holders_page", "conflicts_key_review",
                                              "resolution_apply", "conflicts_key_transactions_page",
                                              "resolutions_ledger_page", "history_imports_page", "history_import_detail",
                                              "import_void_preview", "import_void", "history_reevaluations_page",
                                              "history_reevaluation_detail", "activity_page",
                                              "activity_export_detail",
                                              "activity_instant_sale_batch_members_page",
                                              "instant_sale_approve", "instant_sale_revoke", "instant_sale_history",
                                              "instant_sale_operational_counts", "instant_sale_bulk_summary",
                                              "instant_sale_bulk_confirm", "frequent_notice_candidates",
                                              "frequent_notice_ignore"};
  // Not the same six as the inline commands of the first test: reevaluation_state is here but does
  // not run inline, and get_health_status runs inline but has a branch of its own below.
  const std::set<std::string> kOperationBodies = {"reevaluation_state",     "reevaluation_start",
                                                  "operation_status",       "operation_list",
                                                  "operation_cancel",       "operation_take_outcome"};
  const std::set<std::string> kExportBodies = {"export_choose_destination", "export_start", "export_start_arabic",
                                               "export_start_import", "export_status", "export_cancel",
                                               "export_outcome", "export_import_scope"};
  // With the exact size checked above, no repeated name here means that each command answered
  // once.
  std::set<std::string> answered;
  for (const auto& reply : replies) {
    EXPECT_TRUE(answered.insert(reply.name).second) << reply.name;
    // The branches are tried in order and the last one takes whatever is left, so a misspelt name
    // in a set shows up as a command that wrongly gives the locked body.
    if (reply.name.starts_with("update_")) {
      // Every update command answers a status; the five run side by side, so
      // only the check's own outcome is fixed: this build has no update
      // endpoint, so the check fails with SERVER.
      EXPECT_EQ(reply.kind, app::ReplyKind::Success) << reply.name;
      EXPECT_TRUE(reply.value["phase"].is_string()) << reply.name;
      if (reply.name == "update_check") {
        EXPECT_EQ(reply.value["phase"], "failed");
        EXPECT_EQ(reply.value["code"], "SERVER");
      }
    } else if (kImportFrameBodies.contains(reply.name) || kContactPreviewBodies.contains(reply.name) ||
               kViewBodies.contains(reply.name) || kOperationBodies.contains(reply.name) ||
               kExportBodies.contains(reply.name)) {
      // Built: the registry holds no session entry, so the import frame, the
      // view frame and the operation commands answer the gateway's own body
      // before decoding any argument.
      EXPECT_EQ(reply.kind, app::ReplyKind::Failure) << reply.name;
      // The locked body, not a decoding error, must come back even though these commands were sent
      // null arguments, which shows that the session is looked at first.
      EXPECT_EQ(reply.value, locked) << reply.name;
    } else if (reply.name == "get_health_status") {
      // Built: answers from the open session (its registry holds no
      // workspace connection here, so a failure with a code).
      EXPECT_TRUE(reply.value.is_object()) << reply.name;
    } else if (reply.name.starts_with("security_") || reply.name.starts_with("backup_") ||
               reply.name.starts_with("workspace_delete")) {
      // Built: reached its body, which answers null, a reply object or a
      // security error body (a code, no message).
      EXPECT_TRUE(reply.value.is_null() || reply.value.is_object()) << reply.name;
      // The missing message tells a body's own security error from the gateway's replies, which
      // carry one. A secure command stopped at the gateway with the locked or not-available body
      // would fail here.
      if (reply.kind == app::ReplyKind::Failure) { EXPECT_FALSE(reply.value.contains("message")) << reply.name; }
    } else {
      // Names that reach this branch are routed but have no working body yet; the fixed reply
      // shows that the road exists.
      EXPECT_EQ(reply.kind, app::ReplyKind::Failure) << reply.name;
      EXPECT_EQ(reply.value, not_available) << reply.name;
    }
  }
}

}  // namespace
}  // namespace tovren::commands
