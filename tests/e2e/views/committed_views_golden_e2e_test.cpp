// The replies of the committed views over a varied workspace, byte for byte
// as the program gave them before its views read the derived state of the
// committed transactions (with the members added to them since: a shared
// number's row marks its decision's contact when removed).
//
// The workspace (golden_views/workspace, with its password) was made through
// tovren-headless as a user makes one: a contact file (a number shared by two
// contacts), four statements of two accounts (the third replacing the first
// account, the second repeating rows of the first), a decision on the shared
// number, instant-sale approvals and a revocation, a later contact file that
// matches approved payments, a contact renamed and one
// removed through contact changes, an account label, a voided statement and a
// rebuild re-evaluation. golden_views/replies.jsonl holds, line by line, the
// name of each read and its reply as the program of that time answered it.
//
// The test copies the workspace (the program migrates it on unlock: the
// derived state is computed once from what the older schema holds), runs the
// same reads in the same order (their arguments taken from earlier replies,
// which are the recorded ones) and compares each reply's compact JSON text
// with the recorded one. With TOVREN_GOLDEN_RECORD=<folder> (and
// TOVREN_GOLDEN_HEADLESS=<program>, the program to record with) it makes the
// workspace again and writes both into the folder instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace golden_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using tovren::testing::StatementRaw;

constexpr const char* kPassword = "a long enough password";
const std::string kCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن
const std::string kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";   // مدين

// A row of `account` at `when` ("dd/mm/yyyy hh:mm") for `amount`, its
// balance going from `before` to `after` (texts as written; empty: none).
StatementRaw row(const std::string& number, const std::string& when, const std::string& raw_o,
                 const std::string& amount, bool credit, const std::string& before, const std::string& after,
                 const std::string& account) {
  StatementRaw raw = tovren::testing::merchant_row(number, raw_o, account, credit);
  raw[1] = when;
  raw[4] = amount;
  raw[5] = amount;
  raw[7] = before;
  raw[8] = after;
  return raw;
}

StatementRaw administration(const std::string& number, const std::string& when, const std::string& account) {
  StatementRaw raw = tovren::testing::plain_statement_raw(number, account);
  raw[1] = when;
  return raw;
}

fs::path write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const fs::path path = folder / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Sends a command again while the session's opening check holds the
// workspace (for at most 30 s).
J patient(Headless& program, const std::string& command, const J& args) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    J answer = program.call(command, args);
    const bool busy = answer.contains("error") && e2e::text_member(answer["error"], "code") == "WORKSPACE_BUSY";
    if (!busy || std::chrono::steady_clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

J results(Headless& program, const J& filter, const J& page = J{{"offset", 0}, {"limit", 200}}) {
  return program.call("committed_results_page", {{"filter", filter}, {"page", page}});
}

std::int64_t transaction_id(Headless& program, std::int64_t account, const std::string& number) {
  const J page = results(program, {{"accounts", {account}}, {"search", {{"kind", "transaction_exact"}, {"term", number}}}});
  if (!page.contains("ok") || page["ok"]["rows"].empty()) return 0;
  return page["ok"]["rows"][0]["transaction_id"];
}

std::string revision_of(Headless& program) {
  const J page = program.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 1}}}});
  return page.contains("ok") ? page["ok"]["revision"].get<std::string>() : "";
}

std::int64_t contact_id(Headless& program, const std::string& name) {
  const J page = program.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  for (const J& contact : page["ok"]["rows"]) {
    if (contact["display_name"] == name) return contact["contact_id"];
  }
  return 0;
}

// A contact change previewed, confirmed and followed to its outcome.
void change_contact(Headless& program, const J& action, int request) {
  std::string id(64, '0');
  const std::string n = std::to_string(request);
  id.replace(64 - n.size(), n.size(), n);
  const J previewed = program.call(
      "contact_change_preview", {{"request", {{"request_id", id}, {"revision", revision_of(program)}, {"action", action}}}});
  ASSERT_TRUE(previewed.contains("ok")) << previewed;
  const J confirmed = program.call("contact_change_confirm",
                                   {{"requestId", id},
                                    {"previewHandle", previewed["ok"]["preview_handle"]},
                                    {"confirmation", {{"allow_shared_keys", true}, {"remove_all_phrase", nullptr}}}});
  ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  J status;
  do {
    status = program.call("contact_change_status", {{"handle", confirmed["ok"]["handle"]}});
    if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  ASSERT_EQ(status["ok"]["outcome"]["state"], "Applied") << status;
  ASSERT_EQ(program.call("contact_change_close", {{"handle", confirmed["ok"]["handle"]}}), e2e::ok_null());
}

// Makes the workspace of the recorded replies in a created, unlocked
// program, with its files written in `folder`.
void make_workspace(Headless& program, const fs::path& folder) {
  ASSERT_TRUE(import_contacts_file(
      program, write(folder, "contacts.vcf",
                     tovren::testing::contact_file_text({{"Amal", {"0521111111"}},
                                                         {"Basel", {"0522222222"}},
                                                         {"Dana", {"0522222222", "0533333333"}},
                                                         {"Eyad", {"0544444444"}},
                                                         {"Fadi", {"0555555555"}}}))));
  // ACC-1 in March: a chain with breaks where the balance jumps.
  ASSERT_TRUE(import_statement_file(
      program,
      write(folder, "march-acc1.xlsx",
            tovren::testing::statement_workbook_bytes(
                {row("5000001", "01/03/2024 08:00", "0521111111", "20.00", true, "100.00", "120.00", "ACC-1"),
                 row("5000002", "01/03/2024 09:00", "0522222222", "30.00", true, "120.00", "150.00", "ACC-1"),
                 row("5000003", "02/03/2024 10:00", "0599123456", "15.00", true, "150.00", "165.00", "ACC-1"),
                 row("5000004", "02/03/2024 11:00", "0599123456", "15.00", true, "165.00", "180.00", "ACC-1"),
                 row("5000005", "03/03/2024 12:00", "", "5.00", true, "180.00", "185.00", "ACC-1"),
                 row("5000006", "03/03/2024 13:00", "12ab", "7.00", true, "190.00", "197.00", "ACC-1"),
                 administration("5000007", "04/03/2024 09:07", "ACC-1"),
                 row("5000008", "04/03/2024 10:00", "0533333333", "10.00", false, "120.00", "110.00", "ACC-1"),
                 row("5000009", "05/03/2024 11:00", "0544444444", "12.00", true, "110.00", "122.00", "ACC-1"),
                 row("5000010", "05/03/2024 12:00", "0555555555", "8.00", true, "122.00", "130.00", "ACC-1"),
                 row("5000011", "06/03/2024 08:30", "0599123456", "15.00", true, "130.00", "145.00", "ACC-1"),
                 row("5000012", "06/03/2024 09:30", "+972 50 123 4567", "3.50", true, "145.00", "148.50", "ACC-1")}))));
  // ACC-1 in April, repeating two March rows.
  ASSERT_TRUE(import_statement_file(
      program,
      write(folder, "april-acc1.xlsx",
            tovren::testing::statement_workbook_bytes(
                {row("5000011", "06/03/2024 08:30", "0599123456", "15.00", true, "130.00", "145.00", "ACC-1"),
                 row("5000012", "06/03/2024 09:30", "+972 50 123 4567", "3.50", true, "145.00", "148.50", "ACC-1"),
                 row("5000013", "01/04/2024 10:00", "0599123456", "15.00", true, "148.50", "163.50", "ACC-1"),
                 row("5000014", "02/04/2024 10:00", "0521111111", "1000.00", false, "163.50", "", "ACC-1"),
                 row("5000015", "03/04/2024 10:00", "0566666666", "2.25", true, "", "2.25", "ACC-1")}))));
  // ACC-2 replaces ACC-1 in May; its June statement is voided below.
  ASSERT_TRUE(import_statement_file(
      program,
      write(folder, "may-acc2.xlsx",
            tovren::testing::statement_workbook_bytes(
                {row("5100001", "01/05/2024 08:00", "0521111111", "40.00", true, "0.00", "40.00", "ACC-2"),
                 row("5100002", "01/05/2024 08:00", "0599123456", "15.00", true, "40.00", "55.00", "ACC-2"),
                 row("5100003", "02/05/2024 08:00", "0522222222", "9.99", false, "55.00", "45.01", "ACC-2"),
                 administration("5100004", "03/05/2024 09:07", "ACC-2"),
                 row("5100005", "04/05/2024 08:00", "", "1.00", true, "20.00", "21.00", "ACC-2"),
                 row("5100006", "05/05/2024 08:00", "0544444444", "11.00", true, "21.00", "32.00", "ACC-2")}))));
  ASSERT_TRUE(import_statement_file(
      program,
      write(folder, "june-acc2.xlsx",
            tovren::testing::statement_workbook_bytes(
                {row("5100006", "05/05/2024 08:00", "0544444444", "11.00", true, "21.00", "32.00", "ACC-2"),
                 row("5100007", "01/06/2024 08:00", "0555555555", "6.00", true, "32.00", "38.00", "ACC-2"),
                 row("5100008", "02/06/2024 08:00", "0599123456", "15.00", true, "38.00", "53.00", "ACC-2")}))));

  // The shared number decided for Basel.
  const J review = patient(program, "conflicts_key_review", {{"key", "0522222222"}});
  ASSERT_TRUE(review.contains("ok")) << review;
  std::int64_t basel = 0;
  for (const J& holder : review["ok"]["holders"]) {
    if (holder["display_name"] == "Basel") basel = holder["contact_id"];
  }
  const J decided = patient(program, "resolution_apply",
                            {{"request",
                              {{"key", "0522222222"},
                               {"action", "activate"},
                               {"contact_id", basel},
                               {"generation", review["ok"]["generation"]},
                               {"revision", review["ok"]["revision"]}}}});
  ASSERT_TRUE(decided.contains("ok")) << decided;

  // Instant sales: three approvals on ACC-1 (one later revoked), one on ACC-2.
  int request = 0;
  const auto review_sale = [&](const char* command, std::int64_t account, const std::string& number) {
    std::string id(32, '0');
    const std::string n = std::to_string(++request);
    id.replace(32 - n.size(), n.size(), n);
    const J answer = patient(program, command,
                             {{"accountId", account},
                              {"transactionId", transaction_id(program, account, number)},
                              {"revision", revision_of(program)},
                              {"requestId", id}});
    EXPECT_TRUE(answer.contains("ok")) << command << " " << number << " " << answer;
  };
  review_sale("instant_sale_approve", 1, "5000003");
  review_sale("instant_sale_approve", 1, "5000004");
  review_sale("instant_sale_approve", 1, "5000005");
  review_sale("instant_sale_approve", 1, "5000011");
  review_sale("instant_sale_revoke", 1, "5000004");
  review_sale("instant_sale_approve", 2, "5100002");

  // A later contact file holds the number of three approved payments: they
  // match now, and their approvals no longer complete sales.
  ASSERT_TRUE(import_contacts_file(
      program, write(folder, "more-contacts.vcf", tovren::testing::contact_file_text({{"Ghada", {"0599123456"}}}))));

  // Contacts corrected: Eyad renamed, Fadi removed.
  change_contact(program, {{"kind", "Rename"}, {"contact_id", contact_id(program, "Eyad")}, {"name", "Eyad Nasser"}}, 1);
  change_contact(program, {{"kind", "RemoveContact"}, {"contact_id", contact_id(program, "Fadi")}}, 2);

  ASSERT_TRUE(patient(program, "account_label_set", {{"accountId", 2}, {"label", "الحساب الجديد"}}).contains("ok"));

  // The June statement voided.
  const J imports = program.call("history_imports_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  std::int64_t june = 0;
  for (const J& entry : imports["ok"]["rows"]) {
    if (entry["file_name"] == "june-acc2.xlsx") june = entry["import_id"];
  }
  const J preview = program.call("import_void_preview", {{"importId", june}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  ASSERT_TRUE(patient(program, "import_void", {{"importId", june}, {"previewToken", preview["ok"]["preview_token"]}})
                  .contains("ok"));

  // A rebuild followed to its outcome.
  const J started = patient(program, "reevaluation_start", {{"kind", "rebuild"}, {"revision", revision_of(program)}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string handle = started["ok"]["handle"];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  J status;
  do {
    status = program.call("operation_status", {{"handle", handle}});
    if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(status.contains("ok") && !status["ok"]["outcome"].is_null()) << status;
  (void)program.call("operation_take_outcome", {{"handle", handle}});
}

// Every read of the recorded replies, in order, each named.
std::vector<std::pair<std::string, J>> read_views(Headless& program) {
  std::vector<std::pair<std::string, J>> out;
  const auto read = [&](const std::string& name, const std::string& command, const J& args) -> const J& {
    out.emplace_back(name, patient(program, command, args));
    return out.back().second;
  };
  const J page200 = {{"offset", 0}, {"limit", 200}};
  for (const int account : {1, 2}) {
    const std::string a = "account " + std::to_string(account) + ": ";
    const J only = {{"accounts", {account}}};
    const J& first = read(a + "results", "committed_results_page", {{"filter", only}, {"page", page200}});
    const std::string revision = first.contains("ok") ? first["ok"]["revision"].get<std::string>() : "";
    const std::vector<std::pair<std::string, J>> filters = {
        {"type", {{"types", {"Administration"}}}},
        {"direction", {{"directions", {kDebit}}}},
        {"period", {{"from", "02/03/2024 10:00"}, {"to", "05/05/2024 08:00"}}},
        {"statuses", {{"statuses", {"Unmatched", "NotMatchable"}}}},
        {"conflict states", {{"conflict_states", {"Resolved"}}}},
        {"review states", {{"review_states", {"Approved", "Revoked"}}}},
        {"matching", {{"section", "Matching"}}},
        {"outgoing", {{"section", "Outgoing"}}},
        {"instant sale", {{"section", "InstantSale"}}},
        {"exact", {{"search", {{"kind", "transaction_exact"}, {"term", "5000003"}}}}},
        {"prefix", {{"search", {{"kind", "transaction_prefix"}, {"term", "51000"}}}}},
        {"phone key", {{"search", {{"kind", "phone_key_exact"}, {"term", "0599123456"}}}}},
        {"raw phone", {{"search", {{"kind", "raw_phone_contains"}, {"term", "123 4"}}}}},
        {"contact prefix", {{"search", {{"kind", "contact_prefix"}, {"term", "Ba"}}}}},
        {"ascending", {{"sort", "amount_ascending"}}},
        {"descending", {{"sort", "amount_descending"}, {"section", "Matching"}}},
        {"introducing import", {{"introducing_import", 2}}},
        {"statement import", {{"statement_import", 3}}},
    };
    for (const auto& [name, extra] : filters) {
      J filter = only;
      for (const auto& [key, value] : extra.items()) filter[key] = value;
      read(a + "results, " + name, "committed_results_page", {{"filter", filter}, {"page", page200}});
      read(a + "status counts, " + name, "committed_status_counts", {{"filter", filter}, {"pin", J::object()}});
      read(a + "operational counts, " + name, "instant_sale_operational_counts",
           {{"accountId", account}, {"filter", filter}});
    }
    read(a + "results, paged", "committed_results_page", {{"filter", only}, {"page", {{"offset", 0}, {"limit", 3}}}});
    read(a + "results, second page", "committed_results_page",
         {{"filter", only}, {"page", {{"offset", 3}, {"limit", 3}, {"revision", revision}}}});
    read(a + "status counts", "committed_status_counts", {{"filter", only}, {"pin", {{"revision", revision}}}});
    read(a + "accounts page", "accounts_page", {{"filter", only}, {"page", {{"offset", 0}, {"limit", 10}}}});
    for (const bool breaks : {false, true}) {
      const std::string b = breaks ? "breaks, " : "";
      read(a + "chain, " + b + "first", "accounts_chain_page",
           {{"accountId", account}, {"breaksOnly", breaks}, {"page", {{"offset", 0}, {"limit", 50}}}});
      read(a + "chain, " + b + "window", "accounts_chain_page",
           {{"accountId", account}, {"breaksOnly", breaks}, {"page", {{"offset", 2}, {"limit", 3}, {"revision", revision}}}});
    }
    read(a + "activation periods", "account_activation_periods_page",
         {{"accountId", account}, {"page", {{"offset", 0}, {"limit", 5}}}});
    read(a + "cumulative summary", "statement_financial_summary",
         {{"request", {{"account_id", account}, {"cumulative", true}}}});
    read(a + "latest statement summary", "statement_financial_summary",
         {{"request", {{"account_id", account}, {"cumulative", false}}}});
    for (const int import_id : {2, 3, 4, 5}) {
      read(a + "summary of import " + std::to_string(import_id), "statement_financial_summary",
           {{"request", {{"account_id", account}, {"import_id", import_id}, {"cumulative", false}}}});
    }
    read(a + "activity", "activity_page", {{"filter", {{"scope", {{"kind", "Account"}, {"account_id", account}}}}}, {"limit", 200}});
  }
  read("accounts of both", "accounts_page", {{"filter", {{"accounts", {1, 2}}}}, {"page", {{"offset", 0}, {"limit", 10}}}});
  read("catalog", "accounts_catalog_page", {{"page", {{"offset", 0}, {"limit", 10}}}});
  read("current account", "current_account", J::object());
  read("activity", "activity_page", {{"filter", {{"scope", {{"kind", "All"}}}}}, {"limit", 200}});
  read("activity, first ten", "activity_page", {{"filter", {{"scope", {{"kind", "All"}}}}}, {"limit", 10}});
  read("activity, workspace", "activity_page", {{"filter", {{"scope", {{"kind", "Workspace"}}}}}, {"limit", 200}});
  read("frequent numbers", "frequent_notice_candidates", {{"limit", 20}});
  for (const char* number : {"5000001", "5000002", "5000003", "5000006", "5000011", "5100006", "5100007"}) {
    read(std::string("detail of ") + number, "committed_transaction_detail", {{"transactionNumber", number}});
  }
  const J& contacts = read("contacts", "committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  read("contacts, removed", "committed_contacts_page", {{"filter", {{"removed", true}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
  for (const char* query : {"Ba", "0599", "052", "Eyad"}) {
    read(std::string("contact search ") + query, "committed_contacts_page",
         {{"filter", {{"query", query}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
  }
  if (contacts.contains("ok")) {
    for (const J& contact : contacts["ok"]["rows"]) {
      read("contact " + contact["display_name"].get<std::string>(), "committed_contact_detail",
           {{"contactId", contact["contact_id"]}});
    }
  }
  read("shared keys", "conflicts_keys_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  read("decisions", "resolutions_ledger_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  read("key transactions", "conflicts_key_transactions_page", {{"key", "0522222222"}, {"page", {{"offset", 0}, {"limit", 50}}}});
  read("imports", "history_imports_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  for (const int import_id : {2, 3, 4, 5}) read("import scope " + std::to_string(import_id), "export_import_scope", {{"importId", import_id}});
  return out;
}

TEST(CommittedViewsGolden, EveryReplyIsTheRecordedOne) {
  const char* record = std::getenv("TOVREN_GOLDEN_RECORD");
  const fs::path golden = record != nullptr ? fs::path(record) : fs::path(TOVREN_GOLDEN_DIR);
  testing::TempDir dir;
  std::vector<std::pair<std::string, J>> replies;
  if (record != nullptr) {
    const char* program_path = std::getenv("TOVREN_GOLDEN_HEADLESS");
    ASSERT_NE(program_path, nullptr) << "TOVREN_GOLDEN_HEADLESS names the program to record with";
    {
      Headless program(dir / "data", {}, program_path);
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
      make_workspace(program, dir.path());
      ASSERT_FALSE(::testing::Test::HasFailure());
      ASSERT_EQ(program.call("security_lock"), e2e::ok_null());
    }
    fs::remove_all(golden / "workspace");
    e2e::copy_folder_owner_only(dir / "data", golden / "workspace");
    Headless program(dir / "data", {}, program_path);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), e2e::ok_null());
    replies = read_views(program);
    std::ofstream lines(golden / "replies.jsonl", std::ios::binary);
    for (const auto& [name, reply] : replies) lines << J{{"read", name}, {"reply", reply}}.dump() << "\n";
    return;
  }
  e2e::copy_folder_owner_only(golden / "workspace", dir / "data");
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), e2e::ok_null());
  replies = read_views(program);
  const std::vector<std::string> recorded = e2e::file_lines(golden / "replies.jsonl");
  ASSERT_EQ(replies.size(), recorded.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const J expected = J::parse(recorded[i]);
    ASSERT_EQ(expected["read"], replies[i].first);
    EXPECT_EQ(replies[i].second.dump(), expected["reply"].dump()) << replies[i].first;
  }
}

// The earlier program's decision on the shared number (for Basel), after
// the migration: both holders removed, it waits for review, and the list
// still holds the number, as it does in a workspace made by this program,
// naming Basel as removed, though not among the numbers a contact holds.
// Its payments are unmatched, and revoking the decision changes none of
// them: the review and the revoke count them as staying unmatched.
TEST(CommittedViewsGolden, ADecisionWhoseHoldersGoAfterTheUpgradeStaysListed) {
  testing::TempDir dir;
  e2e::copy_folder_owner_only(fs::path(TOVREN_GOLDEN_DIR) / "workspace", dir / "data");
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), e2e::ok_null());
  const auto keys = [&](const J& filter) {
    return patient(program, "conflicts_keys_page", {{"filter", filter}, {"page", {{"offset", 0}, {"limit", 50}}}});
  };
  const J row = {{"key", "0522222222"},
                 {"holder_count", 2},
                 {"state", "Active"},
                 {"selected_contact", "Basel"},
                 {"transaction_count", 2},
                 {"selected_contact_removed", false}};
  ASSERT_EQ(keys(J::object())["ok"]["rows"], J::array({row}));

  // Request ids after the two changes the earlier program recorded.
  change_contact(program, {{"kind", "RemoveContact"}, {"contact_id", contact_id(program, "Dana")}}, 3);
  change_contact(program, {{"kind", "RemoveContact"}, {"contact_id", contact_id(program, "Basel")}}, 4);
  const J review = program.call("conflicts_key_review", {{"key", "0522222222"}});
  ASSERT_TRUE(review.contains("ok")) << review;
  EXPECT_EQ(review["ok"]["state"], "NeedsReview");
  EXPECT_EQ(review["ok"]["holder_count"], 0);
  EXPECT_EQ(review["ok"]["allowed_actions"], J::array({"revoke"}));
  // Named as it was, and marked removed.
  J waiting = row;
  waiting["holder_count"] = 0;
  waiting["state"] = "NeedsReview";
  waiting["selected_contact_removed"] = true;
  for (const J& filter : {J::object(), J{{"key", "0522222222"}}, J{{"resolution_state", "NeedsReview"}},
                          J{{"holders", "Zero"}}}) {
    const J page = keys(filter);
    ASSERT_TRUE(page.contains("ok")) << filter << page;
    EXPECT_EQ(page["ok"]["rows"], J::array({waiting})) << filter;
    EXPECT_EQ(page["ok"]["count"], 1) << filter;
  }
  // Its decision cannot be re-confirmed: the numbers some contact holds
  // leave it out.
  EXPECT_EQ(keys({{"resolution_state", "NeedsReview"}, {"holders", "OneOrMore"}})["ok"]["count"], 0);
  const J unmatched = {{"transactions_changed", 0}, {"transactions_staying_unmatched", 2}};
  EXPECT_EQ(review["ok"]["revoke_impact"], unmatched);
  const J revoked = patient(program, "resolution_apply",
                            {{"request",
                              {{"key", "0522222222"},
                               {"action", "revoke"},
                               {"generation", review["ok"]["generation"]},
                               {"revision", review["ok"]["revision"]}}}});
  ASSERT_TRUE(revoked.contains("ok")) << revoked;
  EXPECT_EQ(revoked["ok"]["transactions_updated"], 2);
  EXPECT_EQ(revoked["ok"]["transactions_changed"], unmatched["transactions_changed"]);
  EXPECT_EQ(revoked["ok"]["transactions_staying_unmatched"], unmatched["transactions_staying_unmatched"]);
}

}  // namespace
}  // namespace golden_e2e
}  // namespace tovren::views_e2e
