// The view command frame without a workspace file: the gateway's body when
// the ticket or the read port is missing, the shell's text for a missing
// argument, the session check before and after the work (another epoch is
// WORKSPACE_LOCKED, a closing session APP_CLOSING), a task the runtime never
// ran, and the page limits: the row budget, the next offset and the reply
// cap.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/session_services.h"
#include "application/committed/committed_reader.h"
#include "commands/committed.h"
#include "commands/view_frame.h"
#include "domain/rule_set.h"

namespace tovren::commands {
namespace view_frame_test {
namespace {

using J = nlohmann::ordered_json;

struct Reply {
  app::ReplyKind kind;
  J value;
  bool operator==(const Reply&) const = default;
};

Reply view_failure(std::string_view code) {
  return {app::ReplyKind::Failure, domain::ViewError::serialize(domain::view_error(code))};
}
const Reply kUnavailable{app::ReplyKind::Failure,
                         J{{"code", "WORKSPACE_LOCKED"}, {"message", "The workspace is not available right now."}}};

struct ViewFrame : ::testing::Test {
  std::shared_ptr<app::Application> application;

  void SetUp() override {
    auto context = app::generate_app_context();
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                      std::make_unique<app::Runtime>(options));
  }
  void TearDown() override { application->shutdown(); }

  // An open session on the controller without a workspace file, and a
  // registry with its ticket and, when asked, the committed reader.
  app::SessionTicket open_session(bool with_reader = true) {
    const std::uint64_t epoch = *app::next_session_epoch();
    const auto& controller = application->session_controller();
    EXPECT_TRUE(controller->begin_open());
    EXPECT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(app::AdmissionGate::create(epoch)),
                                         "/w/workspace.db", epoch));
    const app::SessionTicket ticket = *controller->capture();
    install_registry(ticket, with_reader);
    return ticket;
  }
  void install_registry(const app::SessionTicket& ticket, bool with_reader = true) {
    app::ServiceMap map;
    map.insert(std::make_shared<app::SessionTicket>(ticket));
    if (with_reader) {
      map.insert(std::make_shared<committed_services::CommittedReader>(std::make_shared<app::WorkspaceAccessGate>(),
                                                                       domain::shared_built_in_rule_set()));
    }
    application->session_services()->install(std::move(map));
  }

  Reply call(void (*body)(app::CommandRequest), std::string name, J args = nullptr) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    body(app::make_request(std::move(name), std::move(args),
                           [promise](app::ReplyKind kind, std::string text) {
                             promise->set_value({kind, J::parse(text)});
                           },
                           application));
    return future.get();
  }
  Reply counts(J args) { return call(&committed_status_counts, "committed_status_counts", std::move(args)); }
};

TEST_F(ViewFrame, MissingServicesAndArgumentsAreAnsweredBeforeAnyWork) {
  const J args{{"filter", J::object()}, {"pin", J::object()}};
  EXPECT_EQ(counts(args), kUnavailable);
  open_session(false);
  EXPECT_EQ(counts(args), kUnavailable);  // no reader
  install_registry(*application->session_controller()->capture());

  const Reply no_pin = counts(J{{"filter", J::object()}});
  EXPECT_EQ(no_pin.kind, app::ReplyKind::Failure);
  EXPECT_EQ(no_pin.value,
            "invalid args `pin` for command `committed_status_counts`: command committed_status_counts missing "
            "required key pin");
  EXPECT_TRUE(counts(nullptr).value.is_string());
  // Raw values of any JSON type reach the command's own parsing.
  EXPECT_EQ(counts(J{{"filter", 3}, {"pin", J::object()}}), view_failure("INVALID_FILTER"));
  EXPECT_EQ(counts(J{{"filter", J{{"accounts", {1}}}}, {"pin", "1"}}), view_failure("INVALID_PAGE"));
  EXPECT_EQ(counts(args), (Reply{app::ReplyKind::Failure,
                                 J{{"code", "ACCOUNT_SCOPE_REQUIRED"},
                                   {"message", "Select one account to view or export financial data."}}}));
}

TEST_F(ViewFrame, TheSessionIsCheckedBeforeAndAfterTheWork) {
  const app::SessionTicket current = open_session();
  const ViewSession session{application, current};
  EXPECT_TRUE(session_check(session).has_value());

  // A registry of another epoch than the command's.
  app::SessionTicket other = current;
  other.epoch = current.epoch + 1000;
  install_registry(other);
  EXPECT_EQ(session_check(session).error(), domain::view_error("WORKSPACE_LOCKED"));
  EXPECT_EQ(counts(J{{"filter", J::object()}, {"pin", J::object()}}), view_failure("WORKSPACE_LOCKED"));
  install_registry(current);

  // The work's answer is replaced when the session began to close while it
  // ran; a session already closing refuses before the work.
  std::optional<app::SessionCloseGuard> closing;
  auto promise = std::make_shared<std::promise<Reply>>();
  run_view_command(app::make_request("view", nullptr,
                                     [promise](app::ReplyKind kind, std::string text) {
                                       promise->set_value({kind, J::parse(text)});
                                     },
                                     application),
                   session, [&](const ViewSession&) -> ViewReply {
                     closing.emplace(std::move(*application->session_controller()->begin_close()));
                     return J{{"rows", J::array()}};
                   });
  EXPECT_EQ(promise->get_future().get(), view_failure("APP_CLOSING"));
  EXPECT_EQ(session_check(session).error().code, "APP_CLOSING");
  closing.reset();
  EXPECT_TRUE(session_check(session).has_value());

  // A task the runtime never runs answers PERSISTENCE_UNAVAILABLE.
  application->shutdown();
  auto lost = std::make_shared<std::promise<Reply>>();
  run_view_command(app::make_request("view", nullptr,
                                     [lost](app::ReplyKind kind, std::string text) {
                                       lost->set_value({kind, J::parse(text)});
                                     },
                                     application),
                   session, [](const ViewSession&) -> ViewReply { return J::object(); });
  EXPECT_EQ(lost->get_future().get(), view_failure("PERSISTENCE_UNAVAILABLE"));
}

TEST_F(ViewFrame, ThePageLimits) {
  // A sum equal to the budget fits; the next row ends the page.
  RowBudget budget;
  EXPECT_EQ(budget.admit(kMaxViewRowsBytes - 10), RowBudget::Admit::Keep);
  EXPECT_EQ(budget.admit(10), RowBudget::Admit::Keep);
  EXPECT_EQ(budget.admit(1), RowBudget::Admit::Stop);
  EXPECT_EQ(budget.kept(), 2U);
  // A first row alone larger than the budget is too large to answer.
  RowBudget first;
  EXPECT_EQ(first.admit(kMaxViewRowsBytes + 1).error(), domain::view_error("RESPONSE_TOO_LARGE"));
  EXPECT_EQ(first.kept(), 0U);

  EXPECT_EQ(next_page_offset(0, 20, 45), 20U);
  EXPECT_EQ(next_page_offset(40, 5, 45), std::nullopt);   // the last page
  EXPECT_EQ(next_page_offset(60, 0, 45), std::nullopt);   // beyond the end
  EXPECT_EQ(next_page_offset(0, 1, 2), 1U);               // cut short by the budget

  EXPECT_TRUE(check_reply_size(std::string(kMaxViewReplyBytes, 'x')).has_value());
  EXPECT_EQ(check_reply_size(std::string(kMaxViewReplyBytes + 1, 'x')).error().code, "RESPONSE_TOO_LARGE");
}

}  // namespace
}  // namespace view_frame_test
}  // namespace tovren::commands
