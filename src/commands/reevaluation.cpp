// The operation commands, the re-evaluation start and the rule-state read.
#include "commands/reevaluation.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/session_services.h"
#include "application/committed/operation_host.h"
#include "application/committed/reevaluation_start.h"
#include "commands/import_frame.h"

namespace tovren::commands {
namespace {

// Each command takes its session objects from the application's services, reads its text
// arguments, calls the operation host or the re-evaluation functions, and ends in answer_checked,
// which tests the session again before it resolves or rejects. When a lookup of a service or an
// argument comes back empty, the request has already been answered and the command just returns.
// Results travel as either JSON or an error code text, so success and failure share one path. Five
// commands do all this on the calling thread; reevaluation_state moves its request into a
// StateTask on the blocking pool.
constexpr std::string_view kStateFailed = "REEVALUATION_FAILED";

void answer_code(app::CommandRequest& request, std::string_view code) {
  request.responder.reject(operation_error_json(code));
}

// What an operation command works with: the session's ticket and its host.
struct OperationSession {
  // Shared ownership keeps the ticket and the host alive for the whole command, even if the
  // session is closed while it runs.
  std::shared_ptr<app::SessionTicket> ticket;
  std::shared_ptr<operations::OperationHost> host;
};

// Step 1: the session context and the host; the gateway's body when either
// is missing.
std::optional<OperationSession> operation_host_for_command(app::CommandRequest& request) {
  // A request without an application is treated like one without an open session: services stays
  // null and the check below answers.
  const std::shared_ptr<app::SessionServices> services = request.app ? request.app->session_services() : nullptr;
  OperationSession session;
  if (services) {
    session.ticket = services->service<app::SessionTicket>();
    session.host = services->service<operations::OperationHost>();
  }
  if (!session.ticket || !session.host) {
    answer_workspace_locked(request);
    return std::nullopt;
  }
  return session;
}

// The counterpart of OperationSession for the re-evaluation commands. StateTask keeps one by
// value, so the ticket and the services outlive the command function while the task waits to run.
struct ReevaluationSession {
  std::shared_ptr<app::SessionTicket> ticket;
  std::shared_ptr<operations::ReevaluationServices> services;
};

// Takes the same steps as operation_host_for_command. An empty result means the request has been
// answered, so the caller must return without using the responder again.
std::optional<ReevaluationSession> reevaluation_services_for_command(app::CommandRequest& request) {
  const std::shared_ptr<app::SessionServices> services = request.app ? request.app->session_services() : nullptr;
  ReevaluationSession session;
  if (services) {
    session.ticket = services->service<app::SessionTicket>();
    session.services = services->service<operations::ReevaluationServices>();
  }
  if (!session.ticket || !session.services) {
    answer_workspace_locked(request);
    return std::nullopt;
  }
  return session;
}

// Steps 4 and 5: the session check replaces whatever the action answered.
void answer_checked(app::CommandRequest& request, const app::SessionTicket& ticket,
                    std::expected<json::Json, std::string> reply) {
  // The check comes after the action so that a session that ended during the call is noticed. Its
  // code overwrites a successful reply as well as an error: a cancel that took effect can still be
  // answered with a session code.
  if (auto refused = operations::session_still_current(ticket)) reply = std::unexpected(std::move(*refused));
  if (!reply) return answer_code(request, reply.error());
  request.responder.resolve(*reply);
}

// The reply of a host call: the written value, or the error's code.
template <typename T, typename Write>
std::expected<json::Json, std::string> host_reply(const std::expected<T, operations::OperationError>& result,
                                                  Write write) {
  // The callers pass a temporary result, so the code is copied into a string that outlives it.
  if (!result) return std::unexpected(std::string(result.error().code()));
  return write(*result);
}

json::Json reevaluation_state_json(const domain::ReevaluationState& state) {
  json::Json object = json::Json::object();
  object["running_rule_version"] = state.running_rule_version;
  object["active_rule_version"] = state.active_rule_version;
  object["reevaluation_required"] = state.reevaluation_required;
  object["adoption_available"] = state.adoption_available;
  object["revision"] = state.revision;
  return object;
}

// The blocking part of reevaluation_state. Whoever drops it unanswered (a
// task the runtime never ran, or one that threw) answers
// REEVALUATION_FAILED.
struct StateTask {
  app::CommandRequest request;
  ReevaluationSession session;

  StateTask(app::CommandRequest r, ReevaluationSession s) : request(std::move(r)), session(std::move(s)) {}
  // Each copy would bring its own destructor and its own chance to answer, so there is exactly one
  // task object for a request.
  StateTask(const StateTask&) = delete;
  StateTask& operator=(const StateTask&) = delete;
  ~StateTask() {
    // A normal run has answered by now, and the test keeps the destructor from answering a second
    // time.
    if (!request.responder.answered()) answer_code(request, kStateFailed);
  }

  void run() {
    std::expected<json::Json, std::string> reply = std::unexpected(std::string(kStateFailed));
    try {
      // Refusing here spares an ended session the workspace read. The session can still end during
      // the read, which is why answer_checked tests it once more.
      if (auto refused = operations::session_still_current(*session.ticket)) {
        reply = std::unexpected(std::move(*refused));
      } else {
        auto state = operations::read_reevaluation_state(*session.services, *session.ticket);
        if (state) {
          reply = reevaluation_state_json(*state);
        } else {
          reply = std::unexpected(std::move(state.error()));
        }
      }
    } catch (...) {
      // An exception from the read stops here and becomes a code, which the session check below
      // may still replace.
      reply = std::unexpected(std::string(kStateFailed));
    }
    // This call stands outside the try block. If it throws before the responder has answered, the
    // destructor gives the answer.
    answer_checked(request, *session.ticket, std::move(reply));
  }
};

}  // namespace

json::Json operation_error_json(std::string_view code) {
  json::Json body = json::Json::object();
  body["code"] = std::string(code);
  return body;
}

json::Json write_operation_outcome_json(const app::OperationOutcome& outcome) {
  json::Json object = json::Json::object();
  object["phase"] = std::string(operations::operation_phase_name(outcome.state));
  object["code"] = outcome.code;
  return object;
}

// Optional members are written as null and not left out, so the object has the same eight keys in
// every phase.
json::Json write_operation_status_json(const operations::OperationStatus& status) {
  json::Json object = json::Json::object();
  object["handle"] = status.handle;
  object["kind"] = std::string(operations::operation_kind_name(status.kind));
  object["phase"] = std::string(operations::operation_phase_name(status.phase));
  object["done"] = status.done;
  object["total"] = status.total ? json::Json(*status.total) : json::Json(nullptr);
  object["cancel_requested"] = status.cancel_requested;
  object["elapsed_ms"] = status.elapsed_ms;
  object["outcome"] = status.outcome ? write_operation_outcome_json(*status.outcome) : json::Json(nullptr);
  return object;
}

json::Json write_reevaluation_start_reply(std::string_view handle) {
  json::Json object = json::Json::object();
  object["handle"] = std::string(handle);
  return object;
}

void operation_cancel(app::CommandRequest request) {
  auto session = operation_host_for_command(request);
  if (!session) return;
  auto handle = required_text(request, "handle");
  if (!handle) return;
  // The reply to a successful cancel is a bare JSON string, not an object.
  auto reply = host_reply(session->host->cancel(*handle), [](operations::CancelAnswer answer) {
    return json::Json(std::string(operations::cancel_answer_text(answer)));
  });
  answer_checked(request, *session->ticket, std::move(reply));
}

void operation_list(app::CommandRequest request) {
  auto session = operation_host_for_command(request);
  if (!session) return;
  // The host is not asked at all for a session that is already refused; the check at the end
  // covers one that ends meanwhile.
  if (auto refused = operations::session_still_current(*session->ticket)) return answer_code(request, *refused);
  // The array holds one entry at most, because the host names a single current handle.
  json::Json list = json::Json::array();
  if (const std::optional<std::string> handle = session->host->current_handle()) {
    // The operation may have been collected meanwhile: then the list is empty.
    if (auto status = session->host->status(*handle)) list.push_back(write_operation_status_json(*status));
  }
  answer_checked(request, *session->ticket, std::move(list));
}

void operation_status(app::CommandRequest request) {
  auto session = operation_host_for_command(request);
  if (!session) return;
  auto handle = required_text(request, "handle");
  if (!handle) return;
  auto reply = host_reply(session->host->status(*handle), &write_operation_status_json);
  answer_checked(request, *session->ticket, std::move(reply));
}

void operation_take_outcome(app::CommandRequest request) {
  auto session = operation_host_for_command(request);
  if (!session) return;
  auto handle = required_text(request, "handle");
  if (!handle) return;
  // A failed session check after the take loses the outcome taken: the
  // session it belonged to is gone or going.
  auto reply = host_reply(session->host->take_outcome(*handle), [](const std::optional<app::OperationOutcome>& taken) {
    // No outcome is a successful reply of null, distinct from a host error, which rejects with its
    // code.
    return taken ? write_operation_outcome_json(*taken) : json::Json(nullptr);
  });
  answer_checked(request, *session->ticket, std::move(reply));
}

void reevaluation_start(app::CommandRequest request) {
  auto session = reevaluation_services_for_command(request);
  if (!session) return;
  // The arguments are read in turn, so when both are missing only kind is reported. Their values
  // are passed on unchecked to start_reevaluation_job, whose error text becomes the code.
  auto kind = required_text(request, "kind");
  if (!kind) return;
  auto revision = required_text(request, "revision");
  if (!revision) return;
  auto started = operations::start_reevaluation_job(*session->services, *session->ticket, *kind, *revision);
  // Both branches below overwrite this starting value before it is used.
  std::expected<json::Json, std::string> reply = std::unexpected(std::string());
  if (started) {
    reply = write_reevaluation_start_reply(*started);
  } else {
    reply = std::unexpected(std::move(started.error()));
  }
  answer_checked(request, *session->ticket, std::move(reply));
}

void reevaluation_state(app::CommandRequest request) {
  auto session = reevaluation_services_for_command(request);
  if (!session) return;
  // The pointer is copied first because the next line moves request away, and the runtime is
  // reached through it.
  std::shared_ptr<app::Application> application = request.app;
  // StateTask cannot be copied, so the closure holds it through a shared pointer.
  auto task = std::make_shared<StateTask>(std::move(request), std::move(*session));
  // The runtime may drop the closure without running it; the task's
  // destructor then answers.
  application->runtime().spawn_blocking([task]() mutable {
    task->run();
    // Gives up the closure's hold on the request and the session as soon as the run ends, however
    // long the runtime keeps the closure itself.
    task.reset();
  });
}

}  // namespace tovren::commands
