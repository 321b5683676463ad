// A user's imports through tovren-headless with its scripted file dialog:
// the file chosen, its preview waited for, every warning it asks for
// acknowledged, and the import confirmed (an account replacement agreed to);
// and a user's contact changes, each followed to its outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "committed_workspace.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::views_e2e {

// Acknowledges every warning the preview of `handles` asks for.
inline void acknowledge_all(e2e::Headless& program, const nlohmann::ordered_json& handles) {
  using J = nlohmann::ordered_json;
  const J acks = program.call("import_ack_state", handles);
  EXPECT_TRUE(acks.contains("ok")) << acks;
  if (!acks.contains("ok")) return;
  for (const J& code : acks["ok"]["required"]) {
    J ack = handles;
    ack["code"] = code;
    EXPECT_TRUE(program.call("import_acknowledge", ack).contains("ok"));
  }
}

// Chooses the file, waits up to `wait` for its preview (going on past a file
// imported before, as a user who chose it again does) and acknowledges every
// warning it asks for; answers the two handles.
inline nlohmann::ordered_json preview_file(e2e::Headless& program, const std::filesystem::path& file,
                                           std::string_view kind,
                                           std::chrono::seconds wait = std::chrono::seconds(60)) {
  using J = nlohmann::ordered_json;
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", kind}});
  EXPECT_TRUE(started.contains("ok")) << started;
  const std::string attempt = started.contains("ok") ? e2e::text_member(started["ok"], "attempt_handle") : "";
  J state;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    state = program.call("import_status", {{"attemptHandle", attempt}});
    if (!state.contains("ok") || state["ok"]["state"] == "preview" || state["ok"]["state"] == "failed") break;
    if (state["ok"]["state"] == "duplicate_source") {
      EXPECT_EQ(program.call("import_continue_duplicate", {{"attemptHandle", attempt}}), e2e::ok_null());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state["ok"]["state"], "preview") << state;
  const J handles{{"attemptHandle", attempt}, {"previewHandle", e2e::text_member(state["ok"], "preview_handle")}};
  acknowledge_all(program, handles);
  return handles;
}

// Confirms the previewed statement of `handles` (an account replacement
// agreed to) and closes its attempt; answers the confirm's reply.
inline nlohmann::ordered_json confirm_statement(e2e::Headless& program, nlohmann::ordered_json handles) {
  using J = nlohmann::ordered_json;
  const J confirmation = program.call("import_txn_confirmation", handles);
  EXPECT_TRUE(confirmation.contains("ok")) << confirmation;
  if (!confirmation.contains("ok")) return confirmation;
  const J& check = confirmation["ok"]["account_check"];
  if (check["kind"] == "Replace") {
    handles["accountTransitionAck"] = {{"kind", "Replace"},
                                       {"head_activation_id", check["head_activation_id"]},
                                       {"incoming_raw_d", check["incoming_raw_d"]}};
  }
  const J committed = program.call("import_confirm", handles);
  EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  return committed;
}

// A statement imported and confirmed; answers whether it committed.
inline bool import_statement_file(e2e::Headless& program, const std::filesystem::path& file) {
  const nlohmann::ordered_json committed = confirm_statement(program, preview_file(program, file, "transactions"));
  EXPECT_TRUE(committed.contains("ok")) << committed;
  return committed.contains("ok");
}

// A contacts file imported and confirmed; answers whether it committed.
inline bool import_contacts_file(e2e::Headless& program, const std::filesystem::path& file,
                                 std::chrono::seconds wait = std::chrono::seconds(60)) {
  using J = nlohmann::ordered_json;
  const J handles = preview_file(program, file, "contacts", wait);
  const J committed = program.call("import_contacts_confirm", handles);
  EXPECT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  return committed.contains("ok");
}

// A user's contact changes through the program: each previewed, confirmed and
// followed to its outcome.
class ContactChangeSteps {
  using J = nlohmann::ordered_json;

 public:
  // `first_request`: the request ids are those after it.
  explicit ContactChangeSteps(e2e::Headless& program, int first_request = 1000)
      : program_(program), requests_(first_request) {}

  std::int64_t contact(const std::string& name, bool removed = false) {
    const J page = contacts(removed);
    for (const J& row : page["ok"]["rows"]) {
      if (row["display_name"] == name) return row["contact_id"].get<std::int64_t>();
    }
    ADD_FAILURE() << "no contact " << name << " in " << page;
    return 0;
  }
  // The phone reference of the contact's phone `raw`.
  J phone_ref(std::int64_t contact_id, const std::string& raw) {
    const J detail = program_.call("committed_contact_detail", {{"contactId", contact_id}});
    for (const J& phone : detail["ok"]["phones"]) {
      if (phone["raw"] == raw) return phone["phone_ref"];
    }
    ADD_FAILURE() << "no phone " << raw << " in " << detail;
    return nullptr;
  }
  // Preview, confirm (shared numbers agreed to, the removal of every
  // contact with its phrase), follow and close; answers the outcome's state.
  std::string apply(const J& action) {
    std::string id(64, '0');
    const std::string n = std::to_string(++requests_);
    id.replace(64 - n.size(), n.size(), n);
    const J page = contacts(false);
    const J previewed = program_.call(
        "contact_change_preview",
        {{"request", {{"request_id", id}, {"revision", page["ok"]["revision"]}, {"action", action}}}});
    EXPECT_TRUE(previewed.contains("ok")) << action << previewed;
    if (!previewed.contains("ok")) return "";
    const J confirmed = program_.call(
        "contact_change_confirm",
        {{"requestId", id},
         {"previewHandle", previewed["ok"]["preview_handle"]},
         {"confirmation",
          {{"allow_shared_keys", true}, {"remove_all_phrase", previewed["ok"]["remove_all_confirmation"]}}}});
    EXPECT_TRUE(confirmed.contains("ok")) << action << confirmed;
    if (!confirmed.contains("ok")) return "";
    J status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      status = program_.call("contact_change_status", {{"handle", confirmed["ok"]["handle"]}});
      if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(program_.call("contact_change_close", {{"handle", confirmed["ok"]["handle"]}}), e2e::ok_null());
    return status.contains("ok") ? e2e::text_member(status["ok"]["outcome"], "state") : status.dump();
  }

 private:
  J contacts(bool removed) {
    return program_.call("committed_contacts_page",
                         {{"filter", {{"removed", removed}}}, {"page", {{"offset", 0}, {"limit", 50}}}});
  }

  e2e::Headless& program_;
  int requests_;
};

// The program started over a folder of its own with a workspace created
// with kCreatedPassword and unlocked; its commands, and files written beside
// it. The workspace a fixture starts from (created in this process, then
// whatever import_starting_files adds through the program) is made once per
// test program, locked, and copied for each test, which unlocks its copy.
class CreatedWorkspaceEndToEnd : public ::testing::Test {
 protected:
  static constexpr const char* kCreatedPassword = "a long enough password";

  void SetUp() override {
    const std::filesystem::path& source = starting_workspace();
    ASSERT_FALSE(source.empty()) << "the starting workspace " << starting_state() << " could not be made";
    std::filesystem::copy(source, dir_ / "data", std::filesystem::copy_options::recursive);
    program_.emplace(dir_ / "data");
    ASSERT_TRUE(program_->started());
    ASSERT_EQ(call("security_unlock", {{"password", kCreatedPassword}}), e2e::ok_null());
  }

  // Names the starting workspace of the fixture (one per name and program)
  // and makes it in `program`, with its files written in `folder`.
  virtual std::string starting_state() const { return "created"; }
  virtual void import_starting_files(e2e::Headless& /*program*/, const std::filesystem::path& /*folder*/) {}

  nlohmann::ordered_json call(const std::string& command, const nlohmann::ordered_json& args = nullptr) {
    return program_->call(command, args);
  }

  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    return write_file_in(dir_.path(), name, bytes);
  }

  static std::filesystem::path write_file_in(const std::filesystem::path& folder, const std::string& name,
                                             const std::string& bytes) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  tovren::testing::TempDir dir_;
  std::optional<e2e::Headless> program_;

 private:
  // The locked application-data folder of the starting workspace; empty
  // when it could not be made.
  const std::filesystem::path& starting_workspace() {
    static tovren::testing::TempDir templates;
    static std::map<std::string, std::filesystem::path> made;
    const std::string name = starting_state();
    if (const auto found = made.find(name); found != made.end()) return found->second;
    const std::filesystem::path folder = templates / std::to_string(made.size());
    std::filesystem::create_directories(folder);
    bool ready = false;
    // Created with the tests' small Argon2 cost (what these tests drive is
    // what comes after the creation): every test's unlock of its copy
    // derives at that cost too.
    if (tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(folder / "data", kCreatedPassword)) {
      e2e::Headless program(folder / "data");
      if (program.started() && program.call("security_unlock", {{"password", kCreatedPassword}}) == e2e::ok_null()) {
        import_starting_files(program, folder);
        ready = !::testing::Test::HasFailure() && program.call("security_lock") == e2e::ok_null();
      }
    }
    return made.emplace(name, ready ? folder / "data" : std::filesystem::path()).first->second;
  }
};

}  // namespace tovren::views_e2e
