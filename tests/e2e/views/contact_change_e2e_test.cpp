// Contact changes through tovren-headless after a user's contact import
// (Amal 0521111111; Basel and Dana sharing 0522222222): a rename previewed,
// confirmed, followed with its status until applied and closed, then shown
// by the contacts page, the contact's detail and its change page; the same
// rename again is no change; a phone added on the shared number only with its
// acknowledgement, and removed again; a contact removed and restored; every
// contact removed only with the exact confirmation phrase; and the refusals
// of unknown handles and of a second change while a finished one is open;
// every contact of a file of many numbers removed. And the removals of some
// holders of a number of three, undecided or decided, whose previews count
// what the number's payments read once they are confirmed: to whom they go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace contact_change_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kContactFailed = "The contact operation could not be completed.";
constexpr const char* kImportFailed = "The import operation could not be completed.";

class ContactChanges {
 public:
  explicit ContactChanges(Headless& program) : program_(program) {}

  std::string revision() {
    const J page = contacts();
    return page.contains("ok") ? page["ok"]["revision"].get<std::string>() : "";
  }
  J contacts() {
    return program_.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  }
  std::int64_t contact(const std::string& name) {
    const J page = contacts();
    for (const J& row : page["ok"]["rows"]) {
      if (row["display_name"] == name) return row["contact_id"].get<std::int64_t>();
    }
    return 0;
  }
  std::string next_request_id() {
    std::string id(64, '0');
    const std::string n = std::to_string(++requests_);
    id.replace(64 - n.size(), n.size(), n);
    return id;
  }
  J preview(const J& action) {
    last_request_ = next_request_id();
    return program_.call("contact_change_preview",
                         {{"request", {{"request_id", last_request_}, {"revision", revision()}, {"action", action}}}});
  }
  J confirm(const J& preview_reply, bool allow_shared = false, const J& phrase = nullptr) {
    return program_.call("contact_change_confirm",
                         {{"requestId", last_request_},
                          {"previewHandle", preview_reply["ok"]["preview_handle"]},
                          {"confirmation", {{"allow_shared_keys", allow_shared}, {"remove_all_phrase", phrase}}}});
  }
  // The status until the change has its outcome.
  J follow(const J& confirmed) {
    const std::string handle = confirmed["ok"]["handle"];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      J status = program_.call("contact_change_status", {{"handle", handle}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null() || std::chrono::steady_clock::now() > end) {
        return status;
      }
      EXPECT_TRUE(status["ok"]["total"].is_null());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Preview, confirm, follow and close; answers the outcome.
  J apply(const J& action, bool allow_shared = false, const J& phrase = nullptr) {
    const J previewed = preview(action);
    EXPECT_TRUE(previewed.contains("ok")) << previewed;
    const J confirmed = confirm(previewed, allow_shared, phrase);
    EXPECT_TRUE(confirmed.contains("ok")) << confirmed;
    if (!confirmed.contains("ok")) return confirmed;
    const J status = follow(confirmed);
    EXPECT_TRUE(status.contains("ok")) << status;
    EXPECT_EQ(program_.call("contact_change_close", {{"handle", confirmed["ok"]["handle"]}}), e2e::ok_null());
    return status["ok"]["outcome"];
  }
  const std::string& last_request() const { return last_request_; }

 private:
  Headless& program_;
  int requests_ = 0;
  std::string last_request_;
};

J failure(const char* code, const char* message) { return J{{"error", {{"code", code}, {"message", message}}}}; }

TEST(ContactChangeEndToEnd, PreviewedConfirmedAndFollowedToTheirOutcome) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path file = dir.path() / "contacts.vcf";
  std::ofstream(file, std::ios::binary)
      << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Amal\r\nTEL;CELL:0521111111\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Basel\r\nTEL;CELL:0522222222\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Dana\r\nTEL;CELL:0522222222\r\nEND:VCARD\r\n";
  const J handles = preview_file(program, file, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});
  ContactChanges changes(program);
  const std::int64_t amal = changes.contact("Amal");
  const std::int64_t dana = changes.contact("Dana");
  ASSERT_NE(amal, 0);

  // A rename, step by step.
  const std::string before = changes.revision();
  const J previewed = changes.preview({{"kind", "Rename"}, {"contact_id", amal}, {"name", "Amal Haddad"}});
  ASSERT_TRUE(previewed.contains("ok")) << previewed;
  EXPECT_EQ(previewed["ok"]["no_change"], false);
  EXPECT_EQ(previewed["ok"]["matching_relevant"], false);
  EXPECT_EQ(previewed["ok"]["preview_handle"].get<std::string>().size(), 48u);
  const J impact = program.call("contact_change_impact_page", {{"previewHandle", previewed["ok"]["preview_handle"]},
                                                               {"page", {{"offset", 0}, {"limit", 20}}}});
  ASSERT_TRUE(impact.contains("ok")) << impact;
  EXPECT_EQ(impact["ok"]["count"], 0);
  const J confirmed = changes.confirm(previewed);
  ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
  // The same confirmation again answers the same job.
  EXPECT_EQ(changes.confirm(previewed), confirmed);
  const J status = changes.follow(confirmed);
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_EQ(status["ok"]["phase"], "Applied");
  const J& outcome = status["ok"]["outcome"];
  EXPECT_EQ(outcome["state"], "Applied");
  EXPECT_EQ(outcome["code"], "CONTACT_CHANGE_APPLIED");
  EXPECT_EQ(outcome["contact_id"], amal);
  EXPECT_EQ(outcome["revision"], std::to_string(std::stoll(before) + 1));
  const J cancelled = program.call("contact_change_cancel", {{"handle", confirmed["ok"]["handle"]}});
  EXPECT_EQ(cancelled, (J{{"ok", {{"accepted", false}, {"phase", "Applied"}}}}));
  EXPECT_EQ(program.call("contact_change_close", {{"handle", confirmed["ok"]["handle"]}}), e2e::ok_null());
  EXPECT_EQ(program.call("contact_change_status", {{"handle", confirmed["ok"]["handle"]}}),
            failure("ATTEMPT_NOT_FOUND", kImportFailed));
  const J resolved = program.call("contact_change_resolve_outcome", {{"requestId", std::string(64, '0').replace(63, 1, "1")}});
  ASSERT_TRUE(resolved.contains("ok")) << resolved;
  EXPECT_EQ(resolved["ok"]["state"], "Applied");
  EXPECT_EQ(changes.contact("Amal Haddad"), amal);
  const J detail = program.call("committed_contact_detail", {{"contactId", amal}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  EXPECT_NE(detail.dump().find("Amal Haddad"), std::string::npos) << detail;
  const J history = program.call("committed_contact_changes_page", {{"contactId", amal}, {"page", {{"offset", 0}, {"limit", 20}}}});
  ASSERT_TRUE(history.contains("ok")) << history;
  ASSERT_EQ(history["ok"]["count"], 1);
  EXPECT_EQ(history["ok"]["rows"][0]["kind"], "Rename");
  EXPECT_EQ(history["ok"]["rows"][0]["display_name"], "Amal Haddad");

  // The same rename again changes nothing.
  const J same = changes.apply({{"kind", "Rename"}, {"contact_id", amal}, {"name", "Amal Haddad"}});
  EXPECT_EQ(same["state"], "NoChange");
  EXPECT_TRUE(same["batch_id"].is_null());

  // A phone on the shared number needs its acknowledgement.
  const J shared = changes.preview({{"kind", "AddPhone"}, {"contact_id", amal}, {"raw_value", "0522222222"}});
  ASSERT_TRUE(shared.contains("ok")) << shared;
  EXPECT_EQ(shared["ok"]["shared_key_warning"], true);
  EXPECT_EQ(changes.confirm(shared), failure("CONTACT_CONFIRMATION_REQUIRED", kContactFailed));
  const J added = changes.confirm(shared, true);
  ASSERT_TRUE(added.contains("ok")) << added;
  EXPECT_EQ(changes.follow(added)["ok"]["outcome"]["state"], "Applied");
  EXPECT_EQ(program.call("contact_change_close", {{"handle", added["ok"]["handle"]}}), e2e::ok_null());
  const J phones = program.call("committed_contact_detail", {{"contactId", amal}});
  std::int64_t app_phone = 0;
  for (const J& phone : phones["ok"]["phones"]) {
    if (phone["phone_ref"]["kind"] == "App") app_phone = phone["phone_ref"]["id"].get<std::int64_t>();
  }
  ASSERT_NE(app_phone, 0) << phones;
  EXPECT_EQ(changes.apply({{"kind", "RemovePhone"},
                           {"contact_id", amal},
                           {"phone_ref", {{"kind", "App"}, {"id", app_phone}}}})["state"],
            "Applied");

  // A contact removed and restored.
  EXPECT_EQ(changes.apply({{"kind", "RemoveContact"}, {"contact_id", dana}})["state"], "Applied");
  EXPECT_EQ(changes.contact("Dana"), 0);
  // Back on the number Basel holds: it is shared again.
  EXPECT_EQ(changes.apply({{"kind", "RestoreContact"}, {"contact_id", dana}}, true)["state"], "Applied");
  EXPECT_EQ(changes.contact("Dana"), dana);

  // Every contact, only with the exact phrase.
  const J all = changes.preview({{"kind", "RemoveAll"}});
  ASSERT_TRUE(all.contains("ok")) << all;
  EXPECT_EQ(all["ok"]["remove_all_confirmation"], "REMOVE ALL CONTACTS 3");
  EXPECT_EQ(changes.confirm(all, true, nullptr), failure("CONTACT_CONFIRMATION_REQUIRED", kContactFailed));
  EXPECT_EQ(changes.confirm(all, true, "remove all contacts 3"), failure("CONTACT_CONFIRMATION_REQUIRED", kContactFailed));
  const J removed = changes.confirm(all, true, "REMOVE ALL CONTACTS 3");
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(changes.follow(removed)["ok"]["outcome"]["state"], "Applied");
  EXPECT_EQ(changes.contacts()["ok"]["rows"].size(), 0u);

  // Unknown handles.
  EXPECT_EQ(program.call("contact_change_discard_preview", {{"previewHandle", std::string(48, 'a')}}),
            failure("CONTACT_ACTION_INVALID", kContactFailed));
  EXPECT_EQ(program.call("contact_change_close", {{"handle", removed["ok"]["handle"]}}), e2e::ok_null());
  EXPECT_EQ(program.call("contact_change_discard_preview", {{"previewHandle", std::string(48, 'a')}}),
            failure("PREVIEW_NOT_FOUND", kImportFailed));
  EXPECT_EQ(program.call("contact_change_status", {{"handle", "ABC"}}),
            failure("INVALID_CONTACT_REQUEST", kContactFailed));
  EXPECT_EQ(program.call("security_lock"), e2e::ok_null());
}


// A contact removed through a contact change and imported again (the same
// file, a duplicate source the user goes on with) is restored by the contact
// import's restoration choice, which stops the analysis until it is made.
TEST(ContactChangeEndToEnd, AContactRemovedAndImportedAgainIsRestored) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path first = dir.path() / "first.vcf";
  std::ofstream(first, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Dana\r\nTEL;CELL:0533333333\r\nEND:VCARD\r\n";
  const J handles = preview_file(program, first, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});
  ContactChanges changes(program);
  const std::int64_t dana = changes.contact("Dana");
  ASSERT_NE(dana, 0);
  EXPECT_EQ(changes.apply({{"kind", "RemoveContact"}, {"contact_id", dana}})["state"], "Applied");
  EXPECT_EQ(changes.contact("Dana"), 0);

  // The same file again: a duplicate source the user goes on with; the
  // removed contact is its restoration candidate.
  const auto poll = [&](const std::string& attempt, const char* wanted) {
    J state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      state = program.call("import_status", {{"attemptHandle", attempt}});
      if (!state.contains("ok") || state["ok"]["state"] == wanted || state["ok"]["state"] == "failed" ||
          state["ok"].contains("restoration_required")) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return state;
  };
  program.queue_dialog(first);
  const J started = program.call("import_start", {{"kind", "contacts"}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string attempt = started["ok"]["attempt_handle"];
  ASSERT_EQ(poll(attempt, "duplicate_source")["ok"]["state"], "duplicate_source");
  ASSERT_EQ(program.call("import_continue_duplicate", {{"attemptHandle", attempt}}), e2e::ok_null());
  // The analysis stops for the choice.
  ASSERT_EQ(poll(attempt, "preview")["ok"].value("restoration_required", false), true);
  const J options = program.call("import_contacts_restoration_options", {{"attemptHandle", attempt}});
  ASSERT_TRUE(options.contains("ok")) << options;
  EXPECT_EQ(options["ok"]["candidate_count"], 1);
  const J chosen = program.call("import_contacts_choose_restoration", {{"attemptHandle", attempt}, {"choice", "RestoreAll"}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  J state = poll(attempt, "preview");
  for (int i = 0; i < 100 && state["ok"].contains("restoration_required"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state = poll(attempt, "preview");
  }
  ASSERT_EQ(state["ok"]["state"], "preview") << state;
  const J second{{"attemptHandle", attempt}, {"previewHandle", state["ok"]["preview_handle"]}};
  const J acks = program.call("import_ack_state", second);
  ASSERT_TRUE(acks.contains("ok")) << acks;
  for (const J& code : acks["ok"]["required"]) {
    J ack = second;
    ack["code"] = code;
    EXPECT_TRUE(program.call("import_acknowledge", ack).contains("ok"));
  }
  const J confirm = second;
  const J committed = program.call("import_contacts_confirm", confirm);
  ASSERT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(committed["ok"]["restoration"]["restored_count"], 1) << committed;
  (void)program.call("import_close_attempt", {{"attemptHandle", second["attemptHandle"]}});
  EXPECT_EQ(changes.contact("Dana"), dana);
  const J history = program.call("committed_contact_changes_page", {{"contactId", dana}, {"page", {{"offset", 0}, {"limit", 20}}}});
  ASSERT_TRUE(history.contains("ok")) << history;
  EXPECT_EQ(history["ok"]["count"], 2);
  EXPECT_EQ(history["ok"]["rows"][0]["kind"], "RestoreContact");
  EXPECT_EQ(program.call("security_lock"), e2e::ok_null());
}

// Every contact removed from a file of many numbers (more than a change
// reads one number at a time): previewed, confirmed and applied.
TEST(ContactChangeEndToEnd, EveryContactOfManyNumbersIsRemoved) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path file = dir.path() / "contacts.vcf";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100; ++i) {
      out << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Contact " << i << "\r\nTEL;CELL:05210" << (10000 + i)
          << "\r\nEND:VCARD\r\n";
    }
    out << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Basel\r\nTEL;CELL:0522222222\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Dana\r\nTEL;CELL:0522222222\r\nEND:VCARD\r\n";
  }
  const J handles = preview_file(program, file, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});
  ContactChanges changes(program);
  ASSERT_EQ(changes.contacts()["ok"]["count"], 102);
  const J all = changes.preview({{"kind", "RemoveAll"}});
  ASSERT_TRUE(all.contains("ok")) << all;
  EXPECT_EQ(all["ok"]["remove_all_confirmation"], "REMOVE ALL CONTACTS 102");
  EXPECT_EQ(all["ok"]["affected_contact_count"], 102);
  const J removed = changes.confirm(all, true, "REMOVE ALL CONTACTS 102");
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(changes.follow(removed)["ok"]["outcome"]["state"], "Applied");
  EXPECT_EQ(changes.contacts()["ok"]["count"], 0);
  EXPECT_EQ(program.call("security_lock"), e2e::ok_null());
}

// Three contacts hold 0597123456, nine payments of a statement come from it
// (three others from a number no one holds). A change to the number's
// holders is previewed, confirmed and applied, and what its preview counts
// is what the number's payments read afterwards: those it attributes to a
// contact (as the only holder left, or by a decision), to whom, those that
// need review, and those that stay a conflict.
constexpr const char* kShared = "0597123456";

struct HolderChangeCase {
  const char* name;
  // Before the change: the holder the number is decided for (none: undecided)
  // and whether Amal takes the number after the decision.
  const char* decided_for;
  bool amal_joins_after_decision;
  // The contacts the change removes.
  std::vector<const char*> removed;
  // What the preview counts of the nine payments: attributed to `to` (by a
  // decision: `by_decision`), needing review, decisions needing review; and
  // the status and conflict state the attributed ones read afterwards.
  const char* to;
  int attributed, by_decision, review, decisions;
  const char* attributed_reads;
};

void PrintTo(const HolderChangeCase& c, std::ostream* out) { *out << c.name; }

class HolderChangePreviews : public CreatedWorkspaceEndToEnd, public ::testing::WithParamInterface<HolderChangeCase> {
 public:
  std::string starting_state() const override { return "a number of three holders"; }
  void import_starting_files(Headless& program, const fs::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf",
                               tovren::testing::contact_file_text({{"Sara Khatib", {kShared}},
                                                                   {"Huda Khatib", {kShared}},
                                                                   {"Mohammad Khatib", {kShared}},
                                                                   {"Amal", {"0521111111"}}}))));
    std::vector<tovren::testing::StatementRaw> rows;
    for (int i = 0; i < 12; ++i) {
      rows.push_back(tovren::testing::merchant_row(std::to_string(4200000 + i), i < 9 ? kShared : "0591111111"));
    }
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "statement.xlsx", tovren::testing::statement_workbook_bytes(rows))));
  }

  // The number's payments by what they read: status, conflict state and
  // the contact they are attributed to ("-" for none).
  std::map<std::string, int> payments() {
    const J page = call("conflicts_key_transactions_page",
                        {{"key", kShared}, {"page", {{"offset", 0}, {"limit", 50}, {"revision", nullptr}}}});
    EXPECT_EQ(page["ok"]["count"], 9) << page;
    std::map<std::string, int> out;
    for (const J& row : page["ok"]["rows"]) {
      const std::string contact = row["attributed_contact"].is_null() ? "-" : row["attributed_contact"].get<std::string>();
      const std::string conflict = row["conflict_state"].is_null() ? "-" : row["conflict_state"].get<std::string>();
      ++out[row["status"].get<std::string>() + "/" + conflict + "/" + contact];
    }
    return out;
  }
};

TEST_P(HolderChangePreviews, ThePreviewCountsWhatThePaymentsReadAfterTheConfirm) {
  const HolderChangeCase& c = GetParam();
  ContactChanges changes(*program_);
  if (c.decided_for != nullptr) {
    const J review = call("conflicts_key_review", {{"key", kShared}});
    ASSERT_TRUE(review.contains("ok")) << review;
    const J applied = call("resolution_apply", {{"request", {{"key", kShared},
                                                              {"action", "activate"},
                                                              {"contact_id", changes.contact(c.decided_for)},
                                                              {"generation", review["ok"]["generation"]},
                                                              {"revision", review["ok"]["revision"]}}}});
    ASSERT_TRUE(applied.contains("ok")) << applied;
  }
  if (c.amal_joins_after_decision) {
    const J added =
        changes.apply({{"kind", "AddPhone"}, {"contact_id", changes.contact("Amal")}, {"raw_value", kShared}}, true);
    ASSERT_EQ(added["state"], "Applied") << added;
  }
  J ids = J::array();
  for (const char* name : c.removed) ids.push_back(changes.contact(name));
  const J previewed = changes.preview({{"kind", "RemoveContacts"}, {"contact_ids", ids}});
  ASSERT_TRUE(previewed.contains("ok")) << previewed;
  // A copy: a member the reply lacks reads as null.
  J preview = previewed["ok"];
  EXPECT_EQ(preview["affected_transaction_count"], 9);
  EXPECT_EQ(preview["impact"]["transactions_becoming_unmatched"], 0);
  EXPECT_EQ(preview["impact"]["transactions_becoming_needs_review"], c.review);
  EXPECT_EQ(preview["impact"]["decisions_becoming_needs_review"], c.decisions);
  EXPECT_EQ(preview["attributed_transaction_count"], c.attributed);
  EXPECT_EQ(preview["attributed_by_decision_count"], c.by_decision);
  J attributed = J::array();
  if (c.to != nullptr) {
    attributed.push_back({{"by_decision_count", c.by_decision},
                          {"contact_id", changes.contact(c.to)},
                          {"display_name", c.to},
                          {"transaction_count", c.attributed}});
  }
  EXPECT_EQ(preview["attributed_contacts"], attributed);
  EXPECT_EQ(preview["attributed_contacts_truncated"], false);

  const J confirmed = changes.confirm(previewed, true);
  ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
  const J status = changes.follow(confirmed);
  ASSERT_EQ(status["ok"]["outcome"]["state"], "Applied") << status;
  EXPECT_EQ(call("contact_change_close", {{"handle", confirmed["ok"]["handle"]}}), e2e::ok_null());

  // What the payments read: the attributed ones with their contact, the
  // others in review or still a conflict, as the preview counted them.
  std::map<std::string, int> expected;
  if (c.attributed > 0) {
    expected[std::string(c.attributed_reads) + "/" + c.to] = c.attributed;
  }
  if (c.review > 0) expected["Conflict/NeedsReview/-"] = c.review;
  if (9 - c.attributed - c.review > 0) expected["Conflict/Unresolved/-"] = 9 - c.attributed - c.review;
  EXPECT_EQ(payments(), expected);
}

const HolderChangeCase kHolderChanges[] = {
    {"UndecidedTwoOfThreeHoldersRemoved", nullptr, false, {"Sara Khatib", "Huda Khatib"}, "Mohammad Khatib", 9, 0,
     0, 0, "Matched/-"},
    {"UndecidedOneOfThreeRemoved", nullptr, false, {"Sara Khatib"}, nullptr, 0, 0, 0, 0, nullptr},
    {"DecidedItsOtherRecordedHoldersRemoved", "Mohammad Khatib", false, {"Sara Khatib", "Huda Khatib"}, nullptr, 0,
     0, 9, 1, nullptr},
    {"DecidedAHolderSinceTheDecisionRemoved", "Mohammad Khatib", true, {"Amal"}, "Mohammad Khatib", 9, 9, 0, 0,
     "Conflict/Resolved"},
};

INSTANTIATE_TEST_SUITE_P(EachChange, HolderChangePreviews, ::testing::ValuesIn(kHolderChanges),
                         [](const ::testing::TestParamInfo<HolderChangeCase>& each) {
                           return std::string(each.param.name);
                         });

}  // namespace
}  // namespace contact_change_e2e
}  // namespace tovren::views_e2e
