// activity_page, activity_export_detail and
// activity_instant_sale_batch_members_page through tovren-headless.
//
// After a user's imports (a contact file, "march.xlsx" and "april.xlsx" of
// ACC-1), an export of ACC-1's results, the void of "april.xlsx", a label
// set and cleared, and "acc2.xlsx" of ACC-2 replacing ACC-1: the feed lists
// each entry with its kind and subject, newest first, filtered by kind,
// period and scope and paged by 20 with its cursor; the export's record
// with and without its filter; and the refusals of both detail commands.
// A shared number's decision, re-confirmation, change and revoke are four
// entries, each with its action, its number and its decision's contact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace activity_e2e {
namespace {

using J = nlohmann::ordered_json;
using tovren::testing::merchant_row;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";

// ordered_json objects compare member by member in sequence, so a refusal matches only with "code"
// before "message", both texts equal and nothing added to either object.
J failure(std::string_view code, std::string_view message = kQueryFailed) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

// The tests name ids that follow from the order of these steps. The contact file is import 1,
// "march.xlsx" 2, "april.xlsx" 3 and "acc2.xlsx" 4; ACC-1 is account 1 and ACC-2 account 2. Adding
// or moving a step shifts the ids and row positions the tests expect.
class ActivityEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  void SetUp() override {
    CreatedWorkspaceEndToEnd::SetUp();
    ASSERT_TRUE(import_contacts_file(
        *program_, write_file("contacts.vcf", tovren::testing::contact_file_text({{"Amal", {"0521111111"}}}))));
    ASSERT_TRUE(import_statement_file(
        *program_, write_file("march.xlsx", tovren::testing::statement_workbook_bytes(
                                                {merchant_row("7000001", "0521111111")}))));
    // This import carries a single transaction, so voiding it below leaves the import with no
    // active one. The feed test relies on that to find it under the workspace and not under
    // account 1.
    ASSERT_TRUE(import_statement_file(
        *program_, write_file("april.xlsx", tovren::testing::statement_workbook_bytes(
                                                {merchant_row("7000003", "0544444444")}))));
    // Runs before the void and the replacement, which puts ExportSaved:1 between ImportCommitted:3
    // and the two renames in the feed.
    export_results();
    // The void needs the token its preview returned, so the preview comes first. Import 3 is
    // "april.xlsx", because the contact file counts as import 1.
    const J preview = call("import_void_preview", {{"importId", 3}});
    ASSERT_TRUE(preview.contains("ok")) << preview;
    ASSERT_TRUE(call("import_void", {{"importId", 3}, {"previewToken", preview["ok"]["preview_token"]}})
                    .contains("ok"));
    ASSERT_TRUE(call("account_label_set", {{"accountId", 1}, {"label", "main"}}).contains("ok"));
    // Clearing is a rename of its own, with event id 2, and it leaves ACC-1 without a label. That
    // is why the replacement entry later shows a null label for the previous account.
    ASSERT_TRUE(call("account_label_set", {{"accountId", 1}, {"label", nullptr}}).contains("ok"));
    // Comes last: its row of ACC-2 makes account 2 the current one and turns ACC-1 into the
    // previous one.
    ASSERT_TRUE(import_statement_file(
        *program_, write_file("acc2.xlsx", tovren::testing::statement_workbook_bytes(
                                               {merchant_row("8000001", "0521111111", "ACC-2")}))));
  }

  // ACC-1's results exported to "results.xlsx" and followed until recorded.
  void export_results() {
    // The same filter goes to the destination request and to the start, together with the token
    // that the first call hands to the second.
    const J filter = {{"accounts", J::array({1})}};
    // The path is the answer to the file dialog, so it has to be queued before the command that
    // asks for a destination.
    program_->queue_dialog(dir_ / "results.xlsx");
    const J chosen = call("export_choose_destination", {{"request", filter}});
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    const J started = call("export_start", {{"filter", filter}, {"token", chosen["ok"]["token"]}, {"overwrite", false}});
    ASSERT_TRUE(started.contains("ok")) << started;
    // A steady clock keeps the two-minute limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const J status = call("export_status", {{"handle", started["ok"]["handle"]}});
      ASSERT_TRUE(status.contains("ok")) << status;
      // Waits for the activity record and not merely for an outcome, because the tests read the
      // export back from the feed. The object check comes first, since looking up a member by name
      // in a null value throws.
      if (status["ok"]["outcome"].is_object() && status["ok"]["outcome"]["activity_record"] == "Recorded") break;
      // Checked after the break, so an export seen as recorded passes even when that reply arrives
      // past the deadline.
      ASSERT_LT(std::chrono::steady_clock::now(), until) << status;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The limit and cursor are JSON values and not an int and a string, so a test can send 20.0,
  // "20" or true. A null cursor leaves the argument out altogether.
  J page(const J& filter, const J& limit = 200, const J& cursor = nullptr) {
    J args = {{"filter", filter}, {"limit", limit}};
    if (!cursor.is_null()) args["cursor"] = cursor;
    return call("activity_page", args);
  }
  // Returns each row's key, such as "ImportCommitted:4", in feed order. It uses EXPECT because the
  // ASSERT macros only work in functions that return void.
  std::vector<std::string> keys(const J& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply;
    std::vector<std::string> out;
    for (const J& row : reply["ok"]["rows"]) out.push_back(row["key"]);
    return out;
  }
  static J scope(const J& scope) { return J{{"scope", scope}}; }
  static J all() { return scope({{"kind", "All"}}); }
  static J account(int id) { return scope({{"kind", "Account"}, {"account_id", id}}); }
};

// Reads the whole feed once, then reuses its rows as fixed positions: rows[0] is the replacement,
// rows[4] the export, rows[5] the voided import and rows[8] the contact import. Their timestamps
// also supply the bounds of the period filter.
TEST_F(ActivityEndToEnd, TheFeedByKindPeriodAndScopeTheExportsRecordAndTheBatchMembers) {
  const J feed = page(all());
  // Nine entries. A first import for an account yields two, with the activation listed above its
  // import, while the void adds no entry of its own.
  EXPECT_EQ(keys(feed), (std::vector<std::string>{"AccountActivated:2", "ImportCommitted:4", "AccountRenamed:2",
                                                  "AccountRenamed:1", "ExportSaved:1", "ImportCommitted:3",
                                                  "AccountActivated:1", "ImportCommitted:2", "ImportCommitted:1"}));
  // Nine entries fit within the limit of 200, so there is no further page to point to.
  EXPECT_EQ(feed["ok"]["next_cursor"], nullptr);
  EXPECT_TRUE(feed["ok"]["rename_export_recording_started_at"].is_string());
  const J& rows = feed["ok"]["rows"];
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Equal times are allowed, since neighbouring entries may share one. The times are compared as
    // text, which follows time order as long as they are all written in the same fixed-width form.
    EXPECT_GE(rows[i - 1]["occurred_at"].get<std::string>(), rows[i]["occurred_at"].get<std::string>());
  }
  // Each entry with its subject: the replacement names the account it
  // replaced, the rename its labels, the export its file.
  EXPECT_EQ(rows[0]["account"]["account"], "ACC-2");
  EXPECT_EQ(rows[0]["account"]["role"], "Current");
  EXPECT_EQ(rows[0]["detail"]["activation_kind"], "Replacement");
  EXPECT_EQ(rows[0]["detail"]["import_id"], 4);
  EXPECT_EQ(rows[0]["detail"]["previous_account"],
            (J{{"account_id", 1}, {"account", "ACC-1"}, {"label", nullptr}, {"role", "Previous"}}));
  EXPECT_EQ(rows[2]["detail"], (J{{"kind", "AccountRenamed"}, {"event_id", 2}, {"change", "Clear"}, {"label", nullptr},
                                  {"previous_label", "main"}}));
  EXPECT_EQ(rows[4]["detail"]["file_name"], "results.xlsx");
  EXPECT_EQ(rows[4]["detail"]["scope_kind"], "FilteredResults");
  EXPECT_EQ(rows[4]["attribution"], "Account");
  // The voided import no longer holds an active transaction: it belongs to
  // no account.
  EXPECT_EQ(rows[5]["attribution"], "Workspace");
  EXPECT_EQ(rows[5]["detail"]["file_name"], "april.xlsx");
  EXPECT_EQ(rows[8]["detail"]["source_kind"], "ContactsVcf");
  // ordered_json keeps members in the order they were received, so begin() shows which one was
  // written first: "key" leads the row and the kind leads its detail.
  EXPECT_EQ(rows[8].begin().key(), "key");
  EXPECT_EQ(rows[8]["detail"].begin().value(), "ImportCommitted");

  EXPECT_EQ(keys(page({{"scope", {{"kind", "All"}}}, {"kinds", {"AccountRenamed", "ExportSaved"}}})),
            (std::vector<std::string>{"AccountRenamed:2", "AccountRenamed:1", "ExportSaved:1"}));
  // The scopes split the feed without overlap: five entries for account 1, two for account 2 and
  // two for the workspace make the nine. The replacement belongs to account 2 alone, although it
  // names ACC-1 as the previous account.
  EXPECT_EQ(keys(page(account(1))), (std::vector<std::string>{"AccountRenamed:2", "AccountRenamed:1",
                                                               "ExportSaved:1", "AccountActivated:1",
                                                               "ImportCommitted:2"}));
  EXPECT_EQ(keys(page(account(2))), (std::vector<std::string>{"AccountActivated:2", "ImportCommitted:4"}));
  EXPECT_EQ(keys(page(scope({{"kind", "Workspace"}}))),
            (std::vector<std::string>{"ImportCommitted:3", "ImportCommitted:1"}));
  // From the first rename (inclusive) to the replacement (exclusive).
  J period = all();
  // rows[3] is AccountRenamed:1 and rows[1] is ImportCommitted:4. The lower bound is included and
  // the upper one is not, which leaves exactly the two renames between them.
  period["period"] = {{"from", rows[3]["occurred_at"]}, {"to", rows[1]["occurred_at"]}};
  EXPECT_EQ(keys(page(period)), (std::vector<std::string>{"AccountRenamed:2", "AccountRenamed:1"}));
  // Equal bounds enclose no instant, and the filter is refused instead of answering with an empty
  // page.
  period["period"] = {{"from", rows[1]["occurred_at"]}, {"to", rows[1]["occurred_at"]}};
  EXPECT_EQ(page(period), failure("INVALID_FILTER"));

  // The refusals of the arguments, limit first.
  EXPECT_EQ(page(all(), 0), failure("INVALID_PAGE"));
  EXPECT_EQ(page(all(), 201), failure("INVALID_PAGE"));
  EXPECT_EQ(page(all(), 20.0), failure("INVALID_PAGE"));
  // The empty filter is invalid too, as the call with limit 5 further down shows, so this reply
  // proves that the limit is checked before the filter.
  EXPECT_EQ(page(J::object(), "20"), failure("INVALID_PAGE"));
  // A limit that is absent counts as INVALID_FILTER, unlike one with a bad value, which is
  // INVALID_PAGE.
  EXPECT_EQ(call("activity_page", {{"filter", all()}}), failure("INVALID_FILTER"));
  EXPECT_EQ(call("activity_page"), failure("INVALID_FILTER"));
  EXPECT_EQ(call("activity_page", {{"filter", all()}, {"limit", 5}, {"extra", 1}}), failure("INVALID_FILTER"));
  EXPECT_EQ(page(all(), 5, 5), failure("ACTIVITY_CURSOR_INVALID"));
  // Both the filter and the cursor are bad here, and the filter is the one reported, so the cursor
  // is checked after it.
  EXPECT_EQ(page(J::object(), 5, true), failure("INVALID_FILTER"));
  EXPECT_EQ(page(account(99)), failure("ACCOUNT_NOT_FOUND"));
  J subject = account(1);
  // The scope names a real account and the subject is well formed, but no transaction 99 exists,
  // which gives a different code from the unknown account above.
  subject["subject"] = {{"kind", "Transaction"}, {"account_id", 1}, {"transaction_id", 99}};
  EXPECT_EQ(page(subject), failure("ACTIVITY_REF_UNKNOWN"));

  // The export's record, with and without its filter.
  const J detail = call("activity_export_detail", {{"exportId", 1}, {"includeFilter", false}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  EXPECT_EQ(detail["ok"]["file_name"], "results.xlsx");
  EXPECT_EQ(detail["ok"]["layout"], "ReviewedResults");
  EXPECT_EQ(detail["ok"]["recorded_by"], "Export");
  // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(detail["ok"]["file_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(detail["ok"]["account"]["account"], "ACC-1");
  EXPECT_EQ(detail["ok"]["filter"], nullptr);
  // Fixes the number of members, the null filter included, so a field added to or dropped from the
  // record fails here.
  EXPECT_EQ(detail["ok"].size(), 15u);
  const J with_filter = call("activity_export_detail", {{"exportId", 1}, {"includeFilter", true}, {"accountId", 1}});
  ASSERT_TRUE(with_filter.contains("ok")) << with_filter;
  EXPECT_TRUE(with_filter["ok"]["filter"].is_object());
  const std::string scope_message = "Select one account to view or export financial data.";
  // Asking for the filter without an account is refused for its missing scope even though the
  // export id is invalid as well, so the scope is checked first.
  EXPECT_EQ(call("activity_export_detail", {{"exportId", -1}, {"includeFilter", true}}),
            failure("ACCOUNT_SCOPE_REQUIRED", scope_message));
  // Six different causes share one code: an unknown export, an account that is not the export's,
  // account 0 even when no filter is asked for, an id sent as text, the id 2^53, and an unexpected
  // argument.
  for (const J& args : {J{{"exportId", 2}, {"includeFilter", false}},
                        J{{"exportId", 1}, {"includeFilter", true}, {"accountId", 2}},
                        J{{"exportId", 1}, {"includeFilter", false}, {"accountId", 0}},
                        J{{"exportId", "1"}, {"includeFilter", false}},
                        J{{"exportId", 9007199254740992LL}, {"includeFilter", false}},
                        J{{"exportId", 1}, {"includeFilter", false}, {"extra", 1}}}) {
    EXPECT_EQ(call("activity_export_detail", args), failure("ACTIVITY_REF_UNKNOWN")) << args;
  }
  EXPECT_EQ(call("activity_export_detail"), failure("INVALID_FILTER"));

  // No bulk approval exists yet.
  const J first_page = {{"offset", 0}, {"limit", 10}};
  // Well formed but naming no batch, so a request that is right in every other respect ends in
  // ACTIVITY_REF_UNKNOWN. The calls below change one part at a time to show which check answers
  // earlier.
  const std::string batch(32, 'a');
  const auto members = [&](const J& args) { return call("activity_instant_sale_batch_members_page", args); };
  EXPECT_EQ(members({{"accountId", 1}, {"batchId", batch}, {"page", first_page}}), failure("ACTIVITY_REF_UNKNOWN"));
  // The null account is reported although the batch id "x" is malformed too.
  EXPECT_EQ(members({{"accountId", nullptr}, {"batchId", "x"}, {"page", first_page}}),
            failure("ACCOUNT_SCOPE_REQUIRED", scope_message));
  // Account 0 is ACCOUNT_NOT_FOUND here, whereas activity_export_detail answers
  // ACTIVITY_REF_UNKNOWN for it.
  EXPECT_EQ(members({{"accountId", 0}, {"batchId", batch}, {"page", first_page}}), failure("ACCOUNT_NOT_FOUND"));
  EXPECT_EQ(members({{"accountId", 99}, {"batchId", batch}, {"page", first_page}}), failure("ACCOUNT_NOT_FOUND"));
  EXPECT_EQ(members({{"accountId", 1}, {"batchId", std::string(32, 'A')}, {"page", first_page}}),
            failure("ACTIVITY_REF_UNKNOWN"));
  // The batch is unknown in this call and the next, yet the page and then its revision are what is
  // reported, so both are checked before the batch is looked up.
  EXPECT_EQ(members({{"accountId", 1}, {"batchId", batch}, {"page", {{"offset", 5}, {"limit", 10}}}}),
            failure("INVALID_PAGE"));
  EXPECT_EQ(members({{"accountId", 1}, {"batchId", batch}, {"page", {{"offset", 0}, {"limit", 10}, {"revision", "999"}}}}),
            failure("VIEW_STALE"));
  EXPECT_EQ(members({{"accountId", 1}, {"batchId", batch}, {"page", first_page}, {"extra", 1}}), failure("INVALID_PAGE"));
}

// Uses the fixture's nine entries plus 24 renames, 33 in all, which gives one full page of 20 and
// a second of 13.
TEST_F(ActivityEndToEnd, PagesOfTwentyFollowTheirCursorOnlyForTheirFilter) {
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(call("account_label_set", {{"accountId", 2}, {"label", "label " + std::to_string(i)}}).contains("ok"));
  }
  // The feed in a single page of 200 is the reference that the two joined pages are compared with.
  const std::vector<std::string> everything = keys(page(all()));
  ASSERT_EQ(everything.size(), 33u);
  // Rename ids run on across accounts: account 1 used 1 and 2, so the 24 renames of account 2 are
  // 3 to 26.
  EXPECT_EQ(everything.front(), "AccountRenamed:26");
  const J first = page(all(), 20);
  ASSERT_EQ(keys(first).size(), 20u);
  ASSERT_TRUE(first["ok"]["next_cursor"].is_string());
  const J second = page(all(), 20, first["ok"]["next_cursor"]);
  std::vector<std::string> paged = keys(first);
  for (const std::string& key : keys(second)) paged.push_back(key);
  // Equality with the single page shows that no entry is skipped or repeated where the two pages
  // meet.
  EXPECT_EQ(paged, everything);
  EXPECT_EQ(second["ok"]["next_cursor"], nullptr);
  EXPECT_EQ(page(all(), 20, first["ok"]["next_cursor"]), second);  // the same cursor twice

  // Kinds in another order give the same cursor; another filter refuses it.
  const J renames_exports = page({{"scope", {{"kind", "All"}}}, {"kinds", {"ExportSaved", "AccountRenamed"}}}, 20);
  const J exports_renames = page({{"scope", {{"kind", "All"}}}, {"kinds", {"AccountRenamed", "ExportSaved"}}}, 20);
  ASSERT_TRUE(renames_exports["ok"]["next_cursor"].is_string()) << renames_exports;
  EXPECT_EQ(renames_exports["ok"]["next_cursor"], exports_renames["ok"]["next_cursor"]);
  EXPECT_EQ(keys(page({{"scope", {{"kind", "All"}}}, {"kinds", {"AccountRenamed", "ExportSaved"}}}, 20,
                      renames_exports["ok"]["next_cursor"])),
            (std::vector<std::string>{"AccountRenamed:6", "AccountRenamed:5", "AccountRenamed:4",
                                      "AccountRenamed:3", "AccountRenamed:2", "AccountRenamed:1", "ExportSaved:1"}));
  EXPECT_EQ(page(all(), 20, renames_exports["ok"]["next_cursor"]), failure("ACTIVITY_CURSOR_INVALID"));
  // The cursor was issued for the scope of all entries, so it is refused for account 2 although
  // that account's entries are part of that feed.
  EXPECT_EQ(page(account(2), 20, first["ok"]["next_cursor"]), failure("ACTIVITY_CURSOR_INVALID"));
  EXPECT_EQ(page(all(), 20, "abc"), failure("ACTIVITY_CURSOR_INVALID"));

  // Locked: the gateway's body, whatever the command.
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  const J locked = failure("WORKSPACE_LOCKED", "The workspace is not available right now.");
  // The same cursor returned a page before the lock. The empty arguments two calls below would not
  // be a valid request either, and they too get the locked reply.
  EXPECT_EQ(page(all(), 20, first["ok"]["next_cursor"]), locked);
  EXPECT_EQ(call("activity_export_detail", {{"exportId", 1}, {"includeFilter", false}}), locked);
  EXPECT_EQ(call("activity_instant_sale_batch_members_page", J::object()), locked);
}

// A shared number decided, re-confirmed once one of the contacts it was
// decided among was removed, changed and revoked: the feed lists each of the four as its own
// action, newest first, each naming the number and the contact of its
// decision as the decision log does.
class DecisionActivityEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  static constexpr const char* kShared = "0522222222";

  void SetUp() override {
    CreatedWorkspaceEndToEnd::SetUp();
    const std::string cards =
        tovren::testing::contact_file_text({{"Basel", {kShared}}, {"Dana", {kShared}}, {"Hala", {kShared}}});
    ASSERT_TRUE(import_contacts_file(*program_, write_file("contacts.vcf", cards)));
    const std::string statement =
        tovren::testing::statement_workbook_bytes({merchant_row("4000001", kShared), merchant_row("4000002", kShared)});
    ASSERT_TRUE(import_statement_file(*program_, write_file("march.xlsx", statement)));
  }

  // Applies `action` on the shared number, for the holder named `name`
  // where the action takes one, at the review's generation and revision.
  void apply(const std::string& action, const std::string& name = "") {
    const J review = call("conflicts_key_review", {{"key", kShared}});
    ASSERT_TRUE(review.contains("ok")) << review;
    J request = {{"key", kShared}, {"action", action}};
    if (!name.empty()) {
      for (const J& holder : review["ok"]["holders"]) {
        if (holder["display_name"] == name) request["contact_id"] = holder["contact_id"];
      }
      // Stops here if no holder has that name; otherwise the request would go out without its
      // contact.
      ASSERT_TRUE(request.contains("contact_id")) << review;
    }
    request["generation"] = review["ok"]["generation"];
    request["revision"] = review["ok"]["revision"];
    const J applied = call("resolution_apply", {{"request", request}});
    ASSERT_TRUE(applied.contains("ok")) << request << applied;
  }
};

TEST_F(DecisionActivityEndToEnd, TheFeedTellsADecisionItsReconfirmationItsChangeAndItsRevokeApartByNumberAndContact) {
  apply("activate", "Basel");
  // One of the contacts it was decided among is removed: the decision is on
  // hold until it is re-confirmed.
  ContactChangeSteps changes(*program_);
  ASSERT_EQ(changes.apply({{"kind", "RemoveContact"}, {"contact_id", changes.contact("Dana")}}), "Applied");
  const J held = call("conflicts_key_review", {{"key", kShared}});
  // Confirms that the removal really put the decision on hold, since otherwise the re-confirmation
  // would have nothing to act on.
  ASSERT_EQ(held["ok"]["state"], "NeedsReview") << held;
  apply("reconfirm");
  apply("change", "Hala");
  apply("revoke");

  const J feed = call("activity_page", {{"filter", {{"scope", {{"kind", "All"}}}}}, {"limit", 200}});
  ASSERT_TRUE(feed.contains("ok")) << feed;
  std::vector<J> decisions;
  for (const J& row : feed["ok"]["rows"]) {
    if (row["kind"] == "ConflictDecision") decisions.push_back(row);
  }
  struct Expected {
    const char* action;
    const char* contact;
  };
  const std::vector<Expected> expected = {{"Revoked", "Hala"}, {"Changed", "Hala"}, {"Reconfirmed", "Basel"},
                                          {"Activated", "Basel"}};
  // Has to be fatal, because the loop below indexes both lists with the same i.
  ASSERT_EQ(decisions.size(), expected.size()) << feed;
  // The decision log's rows by their decision.
  const J ledger = call("resolutions_ledger_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(ledger.contains("ok")) << ledger;
  // Keyed by decision and not by action: the revoke and the change carry the same decision id, so
  // both of their entries are checked against the same log row.
  std::map<std::int64_t, J> logged;
  for (const J& row : ledger["ok"]["rows"]) logged[row["decision_id"].get<std::int64_t>()] = row;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].action);
    const J& detail = decisions[i]["detail"];
    EXPECT_EQ(detail["action"], expected[i].action) << decisions[i];
    EXPECT_EQ(detail["key"], kShared);
    EXPECT_EQ(detail["selected_display_name"], expected[i].contact);
    // A decision about a shared number is listed under the workspace, although the imported
    // transactions on that number belong to an account.
    EXPECT_EQ(decisions[i]["attribution"], "Workspace");
    const auto found = logged.find(detail["decision_id"].get<std::int64_t>());
    ASSERT_NE(found, logged.end()) << ledger;
    EXPECT_EQ(found->second["key"], detail["key"]);
    EXPECT_EQ(found->second["selected_contact"], detail["selected_display_name"]);
  }
  // The revoke is of the decision in force, the change's.
  EXPECT_EQ(decisions[0]["detail"]["decision_id"], decisions[1]["detail"]["decision_id"]);
  // A change makes a new decision with its own id, so the entry below it, the re-confirmation,
  // refers to an earlier one.
  EXPECT_NE(decisions[1]["detail"]["decision_id"], decisions[2]["detail"]["decision_id"]);
}

}  // namespace
}  // namespace activity_e2e
}  // namespace tovren::views_e2e
