// The import command frame without a workspace file: the gateway's body when
// the session's services are missing, the shell's text for arguments that do
// not decode, the post-check that drops a result once the session closed or
// changed epoch, and the argument forms of an optional cursor handle.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/notice_store.h"
#include "app/session_services.h"
#include "commands/import_attempt.h"
#include "commands/import_cleanup.h"
#include "commands/import_frame.h"
#include "commands/import_notices.h"
#include "commands/import_preview_summary.h"
#include "command_reply.h"
#include "commands/import_txn_preview.h"

namespace tovren::commands {
namespace {

using J = nlohmann::ordered_json;

using command_reply::Reply;

const Reply kLocked{app::ReplyKind::Failure,
                    J{{"code", "WORKSPACE_LOCKED"}, {"message", "The workspace is not available right now."}}};
const Reply kClosing{app::ReplyKind::Failure, J{{"code", "APP_CLOSING"}, {"message", "The application is closing."}}};

struct ImportFrame : ::testing::Test {
  std::shared_ptr<app::Application> application;
  std::uint64_t epoch = 0;
  std::shared_ptr<app::NoticeStore> notices = std::make_shared<app::NoticeStore>();

  void SetUp() override {
    auto context = app::generate_app_context();
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                      std::make_unique<app::Runtime>(options));
  }
  void TearDown() override { application->shutdown(); }

  // An open session on the controller (no workspace file behind it) and a
  // registry that holds its ticket and the notice store, but no import host.
  void open_session() {
    epoch = *app::next_session_epoch();
    auto gate = app::AdmissionGate::create(epoch);
    const auto& controller = application->session_controller();
    ASSERT_TRUE(controller->begin_open());
    ASSERT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(gate), "/w/workspace.db", epoch));
    install_registry(*controller->capture());
  }
  void install_registry(const app::SessionTicket& ticket) {
    app::ServiceMap map;
    map.insert(std::make_shared<app::SessionTicket>(ticket));
    map.insert(notices);
    application->session_services()->install(std::move(map));
  }

  Reply call(void (*body)(app::CommandRequest), std::string name, J args = nullptr) {
    return command_reply::call_body(application, body, std::move(name), std::move(args));
  }
};

TEST_F(ImportFrame, MissingServicesAnswerTheGatewaysBodyBeforeTheArguments) {
  using Body = void (*)(app::CommandRequest);
  const std::vector<std::pair<Body, std::string>> bodies = {
      {&import_start, "import_start"},       {&import_status, "import_status"},
      {&import_cancel, "import_cancel"},     {&import_continue_duplicate, "import_continue_duplicate"},
      {&import_close_attempt, "import_close_attempt"}, {&import_retry_cleanup, "import_retry_cleanup"},
      {&acknowledge_preserved_leftovers, "acknowledge_preserved_leftovers"},
      {&notices_read, "notices_read"},       {&notices_dismiss, "notices_dismiss"},
      {&import_preview, "import_preview"},   {&import_findings_summary, "import_findings_summary"},
      {&import_findings_page, "import_findings_page"}, {&import_txn_confirmation, "import_txn_confirmation"},
      {&import_txn_records_page, "import_txn_records_page"}, {&import_txn_group_page, "import_txn_group_page"},
      {&import_txn_side_by_side_page, "import_txn_side_by_side_page"},
      {&import_txn_accounts_page, "import_txn_accounts_page"}, {&import_txn_summary, "import_txn_summary"}};
  // No registry at all; then a registry of the session without an import
  // host (the notices need none).
  for (const auto& [body, name] : bodies) EXPECT_EQ(call(body, name), kLocked) << name;
  open_session();
  for (const auto& [body, name] : bodies) {
    if (name.starts_with("notices_")) continue;
    EXPECT_EQ(call(body, name, J{{"attemptHandle", 5}, {"kind", 5}}), kLocked) << name;
  }
}

TEST_F(ImportFrame, TheResultIsDroppedWhenTheSessionChangedOrCloses) {
  open_session();
  const Reply listed{app::ReplyKind::Success, J::array({{{"id", "unencrypted_workspace"}}})};
  EXPECT_EQ(call(&notices_read, "notices_read"), listed);
  // An argument that does not decode is the shell's text, without a code.
  const Reply refused = call(&notices_dismiss, "notices_dismiss", J{{"id", 3}});
  EXPECT_EQ(refused.kind, app::ReplyKind::Failure);
  EXPECT_TRUE(refused.value.is_string());

  // A registry whose entry names another epoch than the controller's.
  const app::SessionTicket current = *application->session_controller()->capture();
  app::SessionTicket other = current;
  other.epoch = current.epoch + 1000;
  install_registry(other);
  EXPECT_EQ(call(&notices_read, "notices_read"), kLocked);
  install_registry(current);
  EXPECT_EQ(call(&notices_read, "notices_read"), listed);

  // A session that began closing: the dismissal is stored, the reply is
  // APP_CLOSING; once the close is abandoned the listing shows it.
  {
    auto guard = application->session_controller()->begin_close();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(call(&notices_dismiss, "notices_dismiss", J{{"id", "unencrypted_workspace"}}), kClosing);
    EXPECT_EQ(call(&notices_read, "notices_read"), kClosing);
  }
  EXPECT_EQ(call(&notices_read, "notices_read"), (Reply{app::ReplyKind::Success, J::array()}));

  // A recovery that discarded an unfinished import adds its notice second.
  application->recovery_report()->unfinished_import_discarded = true;
  EXPECT_EQ(call(&notices_read, "notices_read"),
            (Reply{app::ReplyKind::Success, J::array({{{"id", "unfinished_import_discarded"}}})}));
}

TEST_F(ImportFrame, AnOptionalCursorHandleIsMissingNullOrText) {
  const auto decode = [&](J args) {
    auto answered = std::make_shared<bool>(false);
    app::CommandRequest request = app::make_request(
        "import_findings_page", std::move(args), [answered](app::ReplyKind, std::string) { *answered = true; },
        application);
    auto value = optional_text(request, "cursorHandle");
    EXPECT_EQ(!value.has_value(), *answered);
    return value;
  };
  // Decoded, and no handle: the first page.
  const std::optional<std::optional<std::string>> first_page{std::in_place};
  EXPECT_EQ(decode(nullptr), first_page);
  EXPECT_EQ(decode(J::object()), first_page);
  EXPECT_EQ(decode(J{{"cursorHandle", nullptr}}), first_page);
  EXPECT_EQ(decode(J{{"cursorHandle", "abc"}}), std::optional<std::optional<std::string>>(std::string("abc")));
  EXPECT_FALSE(decode(J{{"cursorHandle", 12}}).has_value());
}

}  // namespace
}  // namespace tovren::commands
