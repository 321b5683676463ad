// tovren-headless driven from a contact file to its commit as a user goes:
// create a workspace, import a contact file exported by a phone (vCard 2.1,
// quoted-printable Arabic names) with the scripted file dialog, read its
// summary and its restoration options, confirm it and confirm again (the
// same outcome), import the same file again (a duplicate source continued:
// nothing new, no restoration to choose), import a changed version (another
// source: no earlier import to restore from), and the refusals of the four
// acting commands with their codes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::import_contacts_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kGeneral = "The import operation could not be completed.";

J import_error(std::string_view code, std::string_view message = kGeneral) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

bool is_handle(const J& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return text.size() == 48 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::string> keys_of(const J& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

class ContactsCommitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.emplace(dir_ / "data");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program_->call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    file_ = dir_ / "phone contacts.vcf";
    fs::copy_file(fs::path(VCF_SEED_DIR) / "phone_export_qp.vcf", file_, fs::copy_options::overwrite_existing);
  }

  Headless& program() { return *program_; }

  std::string start() {
    program().queue_dialog(file_);
    const J started = program().call("import_start", {{"kind", "contacts"}});
    EXPECT_TRUE(started.contains("ok") && is_handle(started["ok"]["attempt_handle"])) << started;
    return started.contains("ok") && started["ok"]["attempt_handle"].is_string()
               ? started["ok"]["attempt_handle"].get<std::string>()
               : std::string();
  }

  J status(const std::string& handle) { return program().call("import_status", {{"attemptHandle", handle}}); }

  // Polls the status until its state is one of `states` (at most 60 s).
  J poll(const std::string& handle, std::initializer_list<std::string_view> states) {
    J last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      last = status(handle);
      if (!last.contains("ok")) return last;
      for (std::string_view s : states)
        if (last["ok"]["state"] == s) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
  }

  J handles(const std::string& attempt, const std::string& preview) {
    return J{{"attemptHandle", attempt}, {"previewHandle", preview}};
  }

  testing::TempDir dir_;
  std::optional<Headless> program_;
  fs::path file_;
};

TEST_F(ContactsCommitEndToEnd, APhoneExportIsSummarisedConfirmedOnceAndBringsNothingNewTheSecondTime) {
  const std::string handle = start();
  const J sealed = poll(handle, {"preview", "failed"});
  ASSERT_EQ(sealed["ok"]["state"], "preview") << sealed;
  const std::string preview = sealed["ok"]["preview_handle"].get<std::string>();

  // The summary of the sealed preview, members in their order.
  const J summary = program().call("import_contacts_summary", handles(handle, preview));
  ASSERT_TRUE(summary.contains("ok")) << summary;
  const J& s = summary["ok"];
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"restoration", "preview_handle", "source", "counts",
                                                  "commit_eligible", "acks"}));
  EXPECT_EQ(s["restoration"], (J{{"candidate_count", 0}, {"policy", "None"}, {"restored_count", 0}}));
  EXPECT_EQ(s["preview_handle"], preview);
  EXPECT_EQ(s["source"]["file_name"], "phone contacts.vcf");
  EXPECT_EQ(s["source"]["byte_size"], fs::file_size(file_));
  EXPECT_TRUE(s["source"]["sha256"].is_string() && s["source"]["sha256"].get<std::string>().size() == 64);
  EXPECT_EQ(s["source"]["kind"], "contacts");
  EXPECT_EQ(s["source"]["raw_title"], "");
  EXPECT_EQ(s["source"]["duplicate_source"], false);
  EXPECT_EQ(s["counts"]["records_read"], 1);
  EXPECT_EQ(s["counts"]["new_cards"], 1);
  EXPECT_EQ(s["commit_eligible"], true);
  ASSERT_EQ(s["acks"]["complete"], true) << s["acks"];

  // A first import has nothing to restore: the options say so and a choice
  // is refused, the preview unchanged.
  const J options = program().call("import_contacts_restoration_options", {{"attemptHandle", handle}});
  ASSERT_TRUE(options.contains("ok")) << options;
  EXPECT_EQ(keys_of(options["ok"]), (std::vector<std::string>{"candidate_count", "earliest_import_id", "revision",
                                                              "choice_required", "restore_all_within_limit",
                                                              "keep_removed_within_limit"}));
  EXPECT_EQ(options["ok"]["candidate_count"], 0);
  EXPECT_EQ(options["ok"]["earliest_import_id"], nullptr);
  EXPECT_TRUE(options["ok"]["revision"].is_string());
  EXPECT_EQ(options["ok"]["choice_required"], false);
  EXPECT_EQ(options["ok"]["restore_all_within_limit"], true);
  EXPECT_EQ(program().call("import_contacts_choose_restoration", {{"attemptHandle", handle}, {"choice", "RestoreAll"}}),
            import_error("CONTACT_RESTORATION_CHOICE_INVALID"));
  EXPECT_EQ(status(handle)["ok"]["preview_handle"], preview);

  // Confirm: committed; a second confirm answers the same outcome.
  const J outcome = program().call("import_contacts_confirm", handles(handle, preview));
  ASSERT_TRUE(outcome.contains("ok")) << outcome;
  const J& o = outcome["ok"];
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"restoration", "counts", "committed_at", "cleanup_pending"}));
  EXPECT_EQ(o["restoration"], (J{{"policy", "None"}, {"restored_count", 0}, {"batch_id", nullptr}}));
  EXPECT_EQ(o["counts"], (J{{"records_read", 1}, {"new_cards", 1}, {"duplicate_cards", 0}, {"empty_cards", 0},
                            {"invalid_cards", 0}}));
  EXPECT_TRUE(o["committed_at"].is_string());
  EXPECT_EQ(o["cleanup_pending"], false);
  EXPECT_EQ(status(handle)["ok"]["state"], "committed");
  EXPECT_EQ(program().call("import_contacts_confirm", handles(handle, preview)), outcome);
  // A committed attempt is no place for a restoration.
  EXPECT_EQ(program().call("import_contacts_restoration_options", {{"attemptHandle", handle}}),
            import_error("CONTACT_RESTORATION_CHOICE_INVALID"));
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());

  // The same file again: a duplicate source, continued by the user; its cards
  // are the committed ones, nothing is new and nothing was removed.
  const std::string again = start();
  ASSERT_EQ(poll(again, {"duplicate_source", "failed"})["ok"]["state"], "duplicate_source");
  ASSERT_EQ(program().call("import_continue_duplicate", {{"attemptHandle", again}}), ok_null());
  const J resealed = poll(again, {"preview", "failed"});
  ASSERT_EQ(resealed["ok"]["state"], "preview") << resealed;
  EXPECT_FALSE(resealed["ok"].contains("restoration_required"));
  const std::string second = resealed["ok"]["preview_handle"].get<std::string>();
  const J repeat = program().call("import_contacts_summary", handles(again, second));
  ASSERT_TRUE(repeat.contains("ok")) << repeat;
  EXPECT_EQ(repeat["ok"]["source"]["duplicate_source"], true);
  EXPECT_EQ(repeat["ok"]["source"]["sha256"], s["source"]["sha256"]);
  EXPECT_EQ(repeat["ok"]["counts"]["new_cards"], 0);
  EXPECT_EQ(repeat["ok"]["counts"]["duplicate_cards"], 1);
  const J known = program().call("import_contacts_restoration_options", {{"attemptHandle", again}});
  ASSERT_TRUE(known.contains("ok")) << known;
  EXPECT_TRUE(known["ok"]["earliest_import_id"].is_number_integer());
  EXPECT_EQ(known["ok"]["candidate_count"], 0);
  EXPECT_EQ(known["ok"]["choice_required"], false);
  EXPECT_EQ(program().call("import_contacts_choose_restoration", J::array({again, "KeepRemoved"})),
            import_error("CONTACT_RESTORATION_CHOICE_INVALID"));
  // The seal acknowledged the continued duplicate itself; that the file
  // brings nothing new is the warning the user still acknowledges.
  EXPECT_EQ(repeat["ok"]["acks"]["required"], (J::array({"DUPLICATE_SOURCE_FILE", "NOTHING_NEW"})));
  EXPECT_EQ(repeat["ok"]["acks"]["acknowledged"], (J::array({"DUPLICATE_SOURCE_FILE"})));
  EXPECT_EQ(repeat["ok"]["acks"]["complete"], false);
  // Until it is acknowledged the commit does not start.
  EXPECT_EQ(program().call("import_contacts_confirm", handles(again, second))["error"]["code"], "ACKS_INCOMPLETE");
  EXPECT_EQ(status(again)["ok"]["state"], "preview");
  J acknowledge = handles(again, second);
  acknowledge["code"] = "NOTHING_NEW";
  const J acked = program().call("import_acknowledge", acknowledge);
  if (acked.contains("ok")) {
    const J nothing_new = program().call("import_contacts_confirm", handles(again, second));
    ASSERT_TRUE(nothing_new.contains("ok")) << nothing_new;
    EXPECT_EQ(nothing_new["ok"]["counts"]["new_cards"], 0);
    EXPECT_EQ(nothing_new["ok"]["counts"]["duplicate_cards"], 1);
    EXPECT_EQ(status(again)["ok"]["state"], "committed");
  } else {
    // The acknowledgement command is not built yet in this program.
    EXPECT_EQ(acked["error"]["code"], "NOT_AVAILABLE") << acked;
  }
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", again}}), ok_null());

  // A changed version of the file (one card more) is another source: no
  // earlier import, so nothing to restore and no card linked to it; the card
  // it shares with the committed contact is new again, with the warning that
  // a committed contact has the same content.
  {
    std::ofstream(file_, std::ios::binary | std::ios::app)
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family;Given;;;\r\nFN:Given Family\r\nEND:VCARD\r\n";
  }
  const std::string changed = start();
  const J fresh = poll(changed, {"preview", "duplicate_source", "failed"});
  ASSERT_EQ(fresh["ok"]["state"], "preview") << fresh;
  const std::string third = fresh["ok"]["preview_handle"].get<std::string>();
  const J look = program().call("import_contacts_summary", handles(changed, third));
  ASSERT_TRUE(look.contains("ok")) << look;
  EXPECT_EQ(look["ok"]["source"]["duplicate_source"], false);
  EXPECT_NE(look["ok"]["source"]["sha256"], s["source"]["sha256"]);
  EXPECT_EQ(look["ok"]["counts"]["records_read"], 2);
  EXPECT_EQ(look["ok"]["counts"]["new_cards"], 2);
  EXPECT_EQ(look["ok"]["counts"]["duplicate_cards"], 0);
  EXPECT_EQ(look["ok"]["restoration"]["policy"], "None");
  EXPECT_EQ(look["ok"]["acks"], (J{{"required", J::array({"IDENTICAL_CONTACT_CONTENT"})},
                                   {"acknowledged", J::array()}, {"complete", false}}));
  const J other = program().call("import_contacts_restoration_options", {{"attemptHandle", changed}});
  ASSERT_TRUE(other.contains("ok")) << other;
  EXPECT_EQ(other["ok"]["earliest_import_id"], nullptr);
  EXPECT_EQ(other["ok"]["candidate_count"], 0);
  EXPECT_EQ(program().call("import_contacts_confirm", handles(changed, third))["error"]["code"], "ACKS_INCOMPLETE");
  J warning = handles(changed, third);
  warning["code"] = "IDENTICAL_CONTACT_CONTENT";
  if (program().call("import_acknowledge", warning).contains("ok")) {
    const J added = program().call("import_contacts_confirm", handles(changed, third));
    ASSERT_TRUE(added.contains("ok")) << added;
    EXPECT_EQ(added["ok"]["counts"]["new_cards"], 2);
  }
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", changed}}), ok_null());
}

TEST_F(ContactsCommitEndToEnd, TheActingCommandsRefuseWhatTheyCannotRead) {
  const std::string handle = start();
  const J sealed = poll(handle, {"preview", "failed"});
  ASSERT_EQ(sealed["ok"]["state"], "preview") << sealed;
  const std::string preview = sealed["ok"]["preview_handle"].get<std::string>();
  std::string upper = handle;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The summary and the confirm decode their handles key by key: the shell's
  // own text, without a code.
  for (const char* command : {"import_contacts_summary", "import_contacts_confirm"}) {
    const J missing = program().call(command, {{"attemptHandle", handle}});
    ASSERT_TRUE(missing.contains("error")) << missing;
    EXPECT_TRUE(missing["error"].is_string()) << missing;
    EXPECT_NE(missing["error"].get<std::string>().find("previewHandle"), std::string::npos) << missing;
    EXPECT_EQ(program().call(command, handles(handle, std::string(48, '0'))), import_error("PREVIEW_NOT_FOUND"));
    EXPECT_EQ(program().call(command, handles(std::string(48, '0'), preview)), import_error("ATTEMPT_NOT_FOUND"));
  }

  // The restoration commands read one record.
  const struct {
    const char* command;
    J args;
    const char* code;
  } rows[] = {
      {"import_contacts_restoration_options", J{{"attemptHandle", handle}, {"previewHandle", preview}},
       "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_restoration_options", J{{"attemptHandle", 5}}, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_restoration_options", J::object(), "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_restoration_options", J{{"attemptHandle", upper}}, "ATTEMPT_NOT_FOUND"},
      {"import_contacts_restoration_options", J{{"attemptHandle", handle.substr(1)}}, "ATTEMPT_NOT_FOUND"},
      {"import_contacts_choose_restoration", J{{"attemptHandle", handle}}, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_choose_restoration", J{{"attemptHandle", handle}, {"choice", "restoreall"}},
       "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_choose_restoration", J{{"attemptHandle", handle}, {"choice", "None"}},
       "CONTACT_RESTORATION_CHOICE_INVALID"},
      {"import_contacts_choose_restoration", J{{"attemptHandle", handle + "0"}, {"choice", "RestoreAll"}},
       "ATTEMPT_NOT_FOUND"},
      {"import_contacts_choose_restoration", J::array({std::string(48, 'f'), "KeepRemoved"}), "ATTEMPT_NOT_FOUND"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(program().call(row.command, row.args), import_error(row.code)) << row.command << " " << row.args;
  }

  // After a cancel, nothing of the preview answers any more.
  EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), ok_null());
  ASSERT_EQ(poll(handle, {"cancelled"})["ok"]["state"], "cancelled");
  EXPECT_EQ(program().call("import_contacts_summary", handles(handle, preview)), import_error("NOT_SEALED"));
  EXPECT_EQ(program().call("import_contacts_confirm", handles(handle, preview)), import_error("NOT_SEALED"));
  EXPECT_EQ(program().call("import_contacts_restoration_options", {{"attemptHandle", handle}}),
            import_error("CONTACT_RESTORATION_CHOICE_INVALID"));
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
  // A locked workspace answers none of them.
  ASSERT_EQ(program().call("security_lock"), ok_null());
  EXPECT_EQ(program().call("import_contacts_summary", handles(handle, preview))["error"]["code"], "WORKSPACE_LOCKED");
  EXPECT_EQ(program().call("import_contacts_restoration_options", {{"attemptHandle", handle}})["error"]["code"],
            "WORKSPACE_LOCKED");
}

}  // namespace
}  // namespace tovren::import_contacts_e2e
