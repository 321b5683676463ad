// The import command frame: service lookup, argument intake, the session
// lease and post-check, and the reply.
#include "commands/import_frame.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/session_controller.h"
#include "app/session_services.h"
#include "app/workspace_lease.h"
#include "application/import/host/import_host.h"
#include "commands/import_error_body.h"
#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

// Carries an import command from its raw request to a single reply. A command body notes the
// ticket's epoch and weak controller in an ImportSession, decodes its arguments, then passes its
// work to the inline or the blocking runner. Both runners end in answer_import, which tests the
// session once more and hands the surviving result or error to write_reply. The helpers that
// return nothing have already answered the request, so their caller must simply return.
void write_reply(app::CommandRequest& request, const ImportReply& reply) {
  if (reply) {
    std::string text;
    try {
      // The text is built before the success answer is given, so a dump that throws can still go
      // out as the request's one reply: a failure holding the exception's text as a JSON string.
      text = json::dump(*reply);
    } catch (const std::exception& error) {
      request.responder.answer_text(app::ReplyKind::Failure, json::dump(json::Json(std::string(error.what()))));
      return;
    }
    request.responder.answer_text(app::ReplyKind::Success, std::move(text));
    return;
  }
  request.responder.reject(import_error_json(reply.error(), ImportErrorLayout::FailureValue));
}

// The blocking task's state: whoever drops the last reference without an
// answer (a task the runtime never ran) answers HOST_UNAVAILABLE.
struct ImportTask {
  app::CommandRequest request;
  ImportSession session;
  ImportWork work;

  ImportTask(app::CommandRequest r, ImportSession s, ImportWork w)
      : request(std::move(r)), session(std::move(s)), work(std::move(w)) {}
  ImportTask(const ImportTask&) = delete;
  ImportTask& operator=(const ImportTask&) = delete;
  ~ImportTask() {
    if (!request.responder.answered())
      request.responder.reject(import_error_json(import_code("HOST_UNAVAILABLE"), ImportErrorLayout::FailureValue));
  }

  void run() {
    ImportReply reply = std::unexpected(import_code("HOST_UNAVAILABLE"));
    // The session may have ended while the task waited in the pool, so the work starts only after
    // this test passes; otherwise the test's error becomes the reply.
    if (auto leased = check_import_session(session); !leased) {
      reply = std::unexpected(std::move(leased.error()));
    } else {
      try {
        reply = work(session);
      } catch (...) {
        reply = std::unexpected(import_code("HOST_UNAVAILABLE"));
      }
    }
    // Destroying the work here releases what its closure captured before the reply goes out.
    work = nullptr;
    answer_import(request, session, std::move(reply));
  }
};

}  // namespace

domain::ImportError import_code(std::string_view code) { return domain::user_message_for_code(code); }

std::optional<ImportSession> open_import_session(app::CommandRequest& request, bool need_host) {
  const std::shared_ptr<app::Application>& application = request.app;
  std::shared_ptr<app::SessionServices> services = application ? application->session_services() : nullptr;
  std::shared_ptr<app::SessionTicket> ticket = services ? services->service<app::SessionTicket>() : nullptr;
  std::shared_ptr<import_host::ImportHost> host;
  if (ticket && need_host) host = services->service<import_host::ImportHost>();
  if (!ticket || (need_host && !host)) {
    answer_workspace_locked(request);
    return std::nullopt;
  }
  return ImportSession{application, ticket->controller, ticket->epoch, std::move(host)};
}

void answer_workspace_locked(app::CommandRequest& request) {
  request.responder.reject(app::gate_error_json(app::SessionGateError::workspace_locked()));
}

void reject_import_argument(app::CommandRequest& request, std::string_view key) {
  reject_argument_or_missing(request, key);
}

std::optional<std::string> required_text(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  reject_import_argument(request, key);
  return std::nullopt;
}

// The outer optional says whether the command may go on, the inner one whether a text was given: a
// null under the key gives an engaged outer and an empty inner value, while a number gives nothing
// after the rejection.
std::optional<std::optional<std::string>> optional_text(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (args.is_null()) return std::optional<std::string>();
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
  }
  reject_argument(request, key);
  return std::nullopt;
}

std::expected<void, domain::ImportError> check_import_session(const ImportSession& session) {
  const std::shared_ptr<app::SessionServices> services = session.app ? session.app->session_services() : nullptr;
  const std::shared_ptr<app::SessionTicket> current = services ? services->service<app::SessionTicket>() : nullptr;
  const std::shared_ptr<app::SessionController> controller = session.controller.lock();
  // A noted epoch of 4 against a current ticket of 5 ends here with WORKSPACE_LOCKED, before the
  // lease is asked. The locked shared pointer keeps the controller alive through the lease check
  // below.
  if (!current || current->epoch != session.epoch || !controller)
    return std::unexpected(import_code("WORKSPACE_LOCKED"));
  auto verdict = app::check_workspace_lease(*controller, session.epoch);
  if (!verdict) {
    return std::unexpected(
        import_code(verdict.error() == domain::LeaseRefusal::SessionClosing ? "APP_CLOSING" : "WORKSPACE_LOCKED"));
  }
  return {};
}

void answer_import(app::CommandRequest& request, const ImportSession& session, ImportReply reply) {
  if (auto still = check_import_session(session); !still) reply = std::unexpected(std::move(still.error()));
  write_reply(request, reply);
}

// Unlike the blocking runner, no session test precedes the work here; only the one in
// answer_import guards the result.
void run_import_inline(app::CommandRequest request, const ImportSession& session, ImportWork work) {
  ImportReply reply = std::unexpected(import_code("HOST_UNAVAILABLE"));
  try {
    reply = work(session);
  } catch (...) {
    reply = std::unexpected(import_code("HOST_UNAVAILABLE"));
  }
  answer_import(request, session, std::move(reply));
}

void run_import_blocking(app::CommandRequest request, ImportSession session, ImportWork work) {
  // Copied before the request is moved into the task, since request.app can't be relied on
  // afterwards.
  std::shared_ptr<app::Application> application = request.app;
  auto task = std::make_shared<ImportTask>(std::move(request), std::move(session), std::move(work));
  if (!application) return;  // the task's end answers
  // The runtime may drop the closure without running it; the task's
  // destructor then answers.
  application->runtime().spawn_blocking([task]() mutable {
    task->run();
    // Drops the closure's reference as soon as the run is over, so the request and session don't
    // live on with a closure the runtime keeps longer.
    task.reset();
  });
}

}  // namespace tovren::commands
