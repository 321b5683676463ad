// A voided statement brought back through tovren-headless after its
// transactions' keys changed.
//
// The starting workspace: a contact file (Amal 0521111111; Basel and Dana
// sharing 0522222222; Rana 0597234562, then removed through a contact
// change), "first.xlsx" (import 2: 4200000000001 on 0597234561, held by no
// one; 4200000000002 on Amal's number; 4200000000003 on the shared number;
// 4200000000004 on Rana's) and "other.xlsx" (import 3: 4300000000001 on the
// shared number, 4300000000002 on 0597234561), then the void of import 2.
// Each case changes the keys' holders or decisions in one way (a contact
// import, each kind of contact change, a decision on the shared number, a
// rebuild), then imports "first.xlsx" again: the import commits, the
// transactions it brings back are matched by the contacts and decisions of
// that moment, nothing is left for a re-evaluation, and the workspace
// unlocks healthy again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace void_reimport_e2e {
namespace {

using J = nlohmann::ordered_json;
using tovren::testing::merchant_row;

constexpr const char* kUnheld = "0597234561";
constexpr const char* kAmal = "0521111111";
constexpr const char* kShared = "0522222222";
constexpr const char* kRana = "0597234562";

const std::vector<tovren::testing::StatementRaw>& first_rows() {
  static const std::vector<tovren::testing::StatementRaw> rows = {
      merchant_row("4200000000001", kUnheld), merchant_row("4200000000002", kAmal),
      merchant_row("4200000000003", kShared), merchant_row("4200000000004", kRana)};
  return rows;
}

// A statement whose file was imported before, imported again as a user
// goes on with it: the duplicate source continued, every warning
// acknowledged, confirmed; answers the confirm's reply.
J import_again(e2e::Headless& program, const std::filesystem::path& file) {
  return confirm_statement(program, preview_file(program, file, "transactions"));
}

// Every transaction of the account as the starting workspace has it, its
// status, conflict state and attributed contact as one text (the voided
// ones as they were before the void).
const std::map<std::string, std::string> kAsVoided = {
    {"4200000000001", "Unmatched null null"},
    {"4200000000002", "Matched null \"Amal\""},
    {"4200000000003", "Conflict \"Unresolved\" null"},
    {"4200000000004", "Unmatched null null"},
    {"4300000000001", "Conflict \"Unresolved\" null"},
    {"4300000000002", "Unmatched null null"},
};

class VoidedStatementBroughtBack;

// One way the keys change between the void and the new import, and the
// transactions whose match it moves (the others stay as in kAsVoided).
struct Case {
  const char* name;
  void (*change)(VoidedStatementBroughtBack& test);
  std::map<std::string, std::string> moved;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class VoidedStatementBroughtBack : public CreatedWorkspaceEndToEnd, public ::testing::WithParamInterface<Case> {
 public:
  ContactChangeSteps& changes() {
    if (!changes_) changes_.emplace(*program_);
    return *changes_;
  }

  void import_contacts(const std::string& name, const std::string& phone) {
    ASSERT_TRUE(import_contacts_file(
        *program_, write_file(name + ".vcf", tovren::testing::contact_file_text({{name, {phone}}}))));
  }

  // A decision on the shared number: `action` for Basel.
  void decide(const std::string& action) {
    const J review = call("conflicts_key_review", {{"key", kShared}});
    ASSERT_TRUE(review.contains("ok")) << review;
    J request = {{"key", kShared}, {"action", action}, {"contact_id", nullptr},
                 {"generation", review["ok"]["generation"]}, {"revision", review["ok"]["revision"]}};
    if (action != "revoke") request["contact_id"] = review["ok"]["holders"][0]["contact_id"];
    const J applied = call("resolution_apply", {{"request", request}});
    ASSERT_TRUE(applied.contains("ok")) << applied;
  }

  // A rebuild started and followed to its collected outcome.
  void rebuild() {
    const J state = call("reevaluation_state", J::object());
    ASSERT_TRUE(state.contains("ok")) << state;
    J started;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      started = call("reevaluation_start", {{"kind", "rebuild"}, {"revision", state["ok"]["revision"]}});
      if (started != e2e::error_code("WORKSPACE_BUSY")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    ASSERT_TRUE(started.contains("ok")) << started;
    J status;
    end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      status = call("operation_status", {{"handle", started["ok"]["handle"]}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    ASSERT_EQ(status["ok"]["outcome"]["code"], "REEVALUATION_COMPLETED") << status;
    ASSERT_TRUE(call("operation_take_outcome", {{"handle", started["ok"]["handle"]}}).contains("ok"));
  }

 protected:
  std::string starting_state() const override { return "voided first statement"; }
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf",
                               tovren::testing::contact_file_text(
                                   {{"Amal", {kAmal}}, {"Basel", {kShared}}, {"Dana", {kShared}}, {"Rana", {kRana}}}))));
    ContactChangeSteps changes(program, 0);
    ASSERT_EQ(changes.apply({{"kind", "RemoveContact"}, {"contact_id", changes.contact("Rana")}}), "Applied");
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "first.xlsx", tovren::testing::statement_workbook_bytes(first_rows()))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "other.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {merchant_row("4300000000001", kShared), merchant_row("4300000000002", kUnheld)}))));
    const J preview = program.call("import_void_preview", {{"importId", 2}});
    ASSERT_TRUE(preview.contains("ok")) << preview;
    ASSERT_EQ(preview["ok"]["transactions_hidden"], 4) << preview;
    const J voided = program.call("import_void", {{"importId", 2}, {"previewToken", preview["ok"]["preview_token"]}});
    ASSERT_TRUE(voided.contains("ok")) << voided;
  }

  // Every active transaction of the account by number, as kAsVoided.
  std::map<std::string, std::string> matches() {
    const J page =
        call("committed_results_page", {{"filter", {{"accounts", {1}}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
    EXPECT_TRUE(page.contains("ok")) << page;
    EXPECT_EQ(page["ok"]["has_stale"], false) << page;
    std::map<std::string, std::string> out;
    for (const J& row : page["ok"]["rows"]) {
      out[row["transaction_number"]] = row["status"].get<std::string>() + " " + row["conflict_state"].dump() + " " +
                                       row["attributed_contact"].dump();
    }
    return out;
  }

 private:
  std::optional<ContactChangeSteps> changes_;
};

TEST_P(VoidedStatementBroughtBack, IsMatchedByTheContactsAndDecisionsOfItsReturn) {
  GetParam().change(*this);
  ASSERT_FALSE(HasFatalFailure());
  // The statement of the void again.
  const J committed =
      import_again(*program_, write_file("first.xlsx", tovren::testing::statement_workbook_bytes(first_rows())));
  ASSERT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(committed["ok"]["counts"]["duplicate_records"], 4) << committed;
  std::map<std::string, std::string> expected = kAsVoided;
  for (const auto& [number, match] : GetParam().moved) expected[number] = match;
  EXPECT_EQ(matches(), expected);
  const J state = call("reevaluation_state", J::object());
  EXPECT_EQ(state["ok"]["reevaluation_required"], false) << state;
  // A new process unlocks it after its open-time check and shows the same.
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  program_.emplace(dir_ / "data");
  ASSERT_EQ(call("security_unlock", {{"password", kCreatedPassword}}), e2e::ok_null());
  EXPECT_EQ(call("get_health_status")["ok"]["is_healthy"], true);
  EXPECT_EQ(matches(), expected);
}

// A contact file gives the voided payment's sender a holder, and a statement
// of that one row alone brings the payment back, matched to it.
TEST_F(VoidedStatementBroughtBack, ARowOfItInAnotherFileComesBackMatched) {
  import_contacts("Noor", kUnheld);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(import_statement_file(
      *program_, write_file("one.xlsx", tovren::testing::statement_workbook_bytes({first_rows()[0]}))));
  const std::map<std::string, std::string> shown = matches();
  EXPECT_EQ(shown.at("4200000000001"), "Matched null \"Noor\"");
  EXPECT_EQ(shown.count("4200000000002"), 0U);
}

const Case kCases[] = {
    {"NothingChanged", [](VoidedStatementBroughtBack&) {}, {}},
    {"AContactFileHoldsTheUnheldNumber",
     [](VoidedStatementBroughtBack& t) { t.import_contacts("Noor", kUnheld); },
     {{"4200000000001", "Matched null \"Noor\""}, {"4300000000002", "Matched null \"Noor\""}}},
    {"AContactIsCreatedWithIt",
     [](VoidedStatementBroughtBack& t) {
       ASSERT_EQ(t.changes().apply({{"kind", "CreateManual"}, {"name", "Noor"}, {"phones", {kUnheld}}}), "Applied");
     },
     {{"4200000000001", "Matched null \"Noor\""}, {"4300000000002", "Matched null \"Noor\""}}},
    {"AContactIsSavedFromAPaymentOnIt",
     [](VoidedStatementBroughtBack& t) {
       ASSERT_EQ(t.changes().apply({{"kind", "QuickSave"},
                                    {"name", "Noor"},
                                    {"transaction_number", "4300000000002"},
                                    {"account_id", 1}}),
                 "Applied");
     },
     {{"4200000000001", "Matched null \"Noor\""}, {"4300000000002", "Matched null \"Noor\""}}},
    {"ItIsAddedToAmal",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "AddPhone"}, {"contact_id", c.contact("Amal")}, {"raw_value", kUnheld}}), "Applied");
     },
     {{"4200000000001", "Matched null \"Amal\""}, {"4300000000002", "Matched null \"Amal\""}}},
    {"ItReplacesAmalsNumber",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       const std::int64_t amal = c.contact("Amal");
       ASSERT_EQ(c.apply({{"kind", "ReplacePhone"},
                          {"contact_id", amal},
                          {"phone_ref", c.phone_ref(amal, kAmal)},
                          {"raw_value", kUnheld}}),
                 "Applied");
     },
     {{"4200000000001", "Matched null \"Amal\""},
      {"4200000000002", "Unmatched null null"},
      {"4300000000002", "Matched null \"Amal\""}}},
    {"AmalsNumberIsRemoved",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       const std::int64_t amal = c.contact("Amal");
       ASSERT_EQ(c.apply({{"kind", "RemovePhone"}, {"contact_id", amal}, {"phone_ref", c.phone_ref(amal, kAmal)}}),
                 "Applied");
     },
     {{"4200000000002", "Unmatched null null"}}},
    {"AmalIsRemoved",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "RemoveContact"}, {"contact_id", c.contact("Amal")}}), "Applied");
     },
     {{"4200000000002", "Unmatched null null"}}},
    {"DanaIsRemovedFromAList",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "RemoveContacts"}, {"contact_ids", {c.contact("Dana")}}}), "Applied");
     },
     {{"4200000000003", "Matched null \"Basel\""}, {"4300000000001", "Matched null \"Basel\""}}},
    {"EveryContactIsRemoved",
     [](VoidedStatementBroughtBack& t) { ASSERT_EQ(t.changes().apply({{"kind", "RemoveAll"}}), "Applied"); },
     {{"4200000000002", "Unmatched null null"},
      {"4200000000003", "Unmatched null null"},
      {"4300000000001", "Unmatched null null"}}},
    {"RanaIsRestored",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "RestoreContact"}, {"contact_id", c.contact("Rana", true)}}), "Applied");
     },
     {{"4200000000004", "Matched null \"Rana\""}}},
    {"AmalIsRenamedAndNoKeyMoves",
     [](VoidedStatementBroughtBack& t) {
       ContactChangeSteps& c = t.changes();
       ASSERT_EQ(c.apply({{"kind", "Rename"}, {"contact_id", c.contact("Amal")}, {"name", "Amal H"}}), "Applied");
     },
     {{"4200000000002", "Matched null \"Amal H\""}}},
    {"TheSharedNumberIsDecidedForBasel", [](VoidedStatementBroughtBack& t) { t.decide("activate"); },
     {{"4200000000003", "Conflict \"Resolved\" \"Basel\""}, {"4300000000001", "Conflict \"Resolved\" \"Basel\""}}},
    {"ThatDecisionIsRevoked",
     [](VoidedStatementBroughtBack& t) {
       t.decide("activate");
       t.decide("revoke");
     },
     {}},
    {"AContactFileThenARebuild",
     [](VoidedStatementBroughtBack& t) {
       t.import_contacts("Noor", kUnheld);
       t.rebuild();
     },
     {{"4200000000001", "Matched null \"Noor\""}, {"4300000000002", "Matched null \"Noor\""}}},
};

INSTANTIATE_TEST_SUITE_P(EachWayAKeyContactChangeSteps, VoidedStatementBroughtBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace void_reimport_e2e
}  // namespace tovren::views_e2e
