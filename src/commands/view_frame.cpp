// The view command frame: service lookup, argument intake, the blocking
// task with its two session checks, the reply, and the page limits.
#include "commands/view_frame.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/workspace_lease.h"
#include "commands/account_views.h"
#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

// The text is written in full before the responder is touched, so a value that cannot be written
// still leaves the request free to be rejected.
void write_view_reply(app::CommandRequest& request, const ViewSession& session, const ViewReply& reply) {
  if (reply) {
    std::string text;
    try {
      text = json::dump(*reply);
    } catch (const std::exception&) {
      request.responder.reject(domain::ViewError::serialize(session.failure("PERSISTENCE_UNAVAILABLE")));
      return;
    }
    request.responder.answer_text(app::ReplyKind::Success, std::move(text));
    return;
  }
  request.responder.reject(domain::ViewError::serialize(reply.error()));
}

// The blocking task's state: whoever drops the last reference without an
// answer (a task the runtime never ran) answers PERSISTENCE_UNAVAILABLE.
struct ViewTask {
  app::CommandRequest request;
  ViewSession session;
  ViewWork work;

  ViewTask(app::CommandRequest r, ViewSession s, ViewWork w)
      : request(std::move(r)), session(std::move(s)), work(std::move(w)) {}
  ViewTask(const ViewTask&) = delete;
  ViewTask& operator=(const ViewTask&) = delete;
  // After a normal run the responder has answered and this does nothing. It covers the task whose
  // run was never called, so the reference dropped last, by the closure or by run_view_command,
  // settles the request.
  ~ViewTask() {
    if (!request.responder.answered())
      request.responder.reject(domain::ViewError::serialize(session.failure("PERSISTENCE_UNAVAILABLE")));
  }

  // Both session checks happen around the work: one here, so a stale session never reaches the
  // port, and one in answer_view. Whatever the work throws becomes a failure reply, so the answer
  // is still sent.
  void run() {
    ViewReply reply = std::unexpected(session.failure("PERSISTENCE_UNAVAILABLE"));
    if (auto admitted = session_check(session); !admitted) {
      reply = std::unexpected(std::move(admitted.error()));
    } else {
      try {
        reply = work(session);
      } catch (...) {
        reply = std::unexpected(session.failure("PERSISTENCE_UNAVAILABLE"));
      }
    }
    // Releases what the work captured, such as its read port, before the answer goes out rather
    // than when the task is destroyed.
    work = nullptr;
    answer_view(request, session, std::move(reply));
  }
};

}  // namespace

std::shared_ptr<app::SessionServices> view_services(const ViewSession& session) {
  return session.app ? session.app->session_services() : nullptr;
}

void answer_workspace_unavailable(app::CommandRequest& request) {
  request.responder.reject(app::gate_error_json(app::SessionGateError::workspace_locked()));
}

// The ticket is copied into the session, which fixes the epoch at this moment. Later checks
// compare that copy with the ticket then being served.
std::optional<ViewSession> open_view_session(app::CommandRequest& request) {
  const std::shared_ptr<app::Application>& application = request.app;
  const std::shared_ptr<app::SessionServices> services = application ? application->session_services() : nullptr;
  const std::shared_ptr<app::SessionTicket> ticket = services ? services->service<app::SessionTicket>() : nullptr;
  if (!ticket) {
    answer_workspace_unavailable(request);
    return std::nullopt;
  }
  return ViewSession{application, *ticket};
}

std::optional<json::Json> raw_view_argument(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    // A key that is present with a JSON null counts as given and is returned; only an absent key,
    // or arguments that are not an object, are refused below.
    if (it != args.end()) return *it;
  }
  reject_argument_or_missing(request, key);
  return std::nullopt;
}

std::optional<std::int64_t> int64_view_argument(app::CommandRequest& request, std::string_view key) {
  auto value = raw_view_argument(request, key);
  // raw_view_argument has already answered the request here, so a second rejection must not
  // follow.
  if (!value) return std::nullopt;
  const std::optional<std::int64_t> number = json_int64(*value);
  if (!number) reject_argument(request, key);
  return number;
}

// Compares the noted epoch with the one served now. A command begun at epoch 7 gets
// WORKSPACE_LOCKED once epoch 8 is served, although a workspace is open again. The controller is
// held by a weak reference, so locking it both proves it alive and keeps it alive for the lease
// check.
std::expected<void, domain::ViewError> session_check(const ViewSession& session) {
  const std::shared_ptr<app::SessionServices> services = view_services(session);
  const std::shared_ptr<app::SessionTicket> current = services ? services->service<app::SessionTicket>() : nullptr;
  const std::shared_ptr<app::SessionController> controller = session.ticket.controller.lock();
  if (!current || current->epoch != session.ticket.epoch || !controller) {
    return std::unexpected(session.failure("WORKSPACE_LOCKED"));
  }
  auto verdict = app::check_workspace_lease(*controller, session.ticket.epoch);
  if (!verdict) {
    const auto code = app::session_check_outcome_code(verdict.error());
    // A lease refusal that has no code of its own is reported as PERSISTENCE_UNAVAILABLE.
    return std::unexpected(session.failure(code ? std::string_view(*code) : "PERSISTENCE_UNAVAILABLE"));
  }
  return {};
}

void answer_view(app::CommandRequest& request, const ViewSession& session, ViewReply reply) {
  // Checked even when the reply is already a failure, so a session that ended meanwhile is
  // reported in place of the work's own error.
  if (auto still = session_check(session); !still) reply = std::unexpected(std::move(still.error()));
  write_view_reply(request, session, reply);
}

void run_view_command(app::CommandRequest request, ViewSession session, ViewWork work) {
  // Copied first, because the request moves into the task on the next line.
  std::shared_ptr<app::Application> application = request.app;
  auto task = std::make_shared<ViewTask>(std::move(request), std::move(session), std::move(work));
  if (!application) return;  // the task's end answers
  // The runtime may drop the closure without running it; the task's
  // destructor then answers.
  application->runtime().spawn_blocking([task]() mutable {
    task->run();
    // Drops the closure's reference as soon as the run is over, however long the runtime keeps the
    // closure itself.
    task.reset();
  });
}

std::expected<RowBudget::Admit, domain::ViewError> RowBudget::admit(std::size_t row_bytes) {
  // used_ never exceeds the budget, so the subtraction cannot wrap, while adding row_bytes to
  // used_ first could overflow. With 2,000,000 bytes used, 97,152 remain: a row of exactly that
  // length is kept and one of 97,153 is not.
  if (row_bytes > kMaxViewRowsBytes - used_) {
    if (kept_ == 0) return std::unexpected(domain::view_error("RESPONSE_TOO_LARGE"));
    return Admit::Stop;
  }
  used_ += row_bytes;
  ++kept_;
  return Admit::Keep;
}

std::optional<std::uint64_t> next_page_offset(std::uint64_t offset, std::uint64_t rows, std::uint64_t count) {
  // Written as a subtraction so that a huge offset cannot overflow the sum; the first test keeps
  // count - rows from wrapping. For 100 items and 20 rows, offset 40 gives 60, while offset 80
  // gives none because 80 is not below 80.
  if (rows > count || offset >= count - rows) return std::nullopt;
  return offset + rows;
}

std::expected<void, domain::ViewError> check_reply_size(std::string_view compact_reply) {
  // A reply of exactly kMaxViewReplyBytes still passes.
  if (compact_reply.size() > kMaxViewReplyBytes) return std::unexpected(domain::view_error("RESPONSE_TOO_LARGE"));
  return {};
}

// Writes the whole value just to measure it, and the text is then discarded; a caller that already
// holds the text can use check_reply_size directly.
std::expected<void, domain::ViewError> check_reply_json(const json::Json& reply) {
  std::string text;
  try {
    text = json::dump(reply);
  } catch (...) {
    return std::unexpected(domain::persistence_unavailable());
  }
  return check_reply_size(text);
}

std::expected<std::size_t, domain::ViewError> compact_json_length(const json::Json& value) {
  try {
    return json::dump(value).size();
  } catch (...) {
    return std::unexpected(domain::persistence_unavailable());
  }
}

json::Json next_offset_json(std::uint64_t offset, std::uint64_t rows, std::uint64_t count) {
  const auto next = next_page_offset(offset, rows, count);
  return next ? json::Json(*next) : json::Json(nullptr);
}

}  // namespace tovren::commands
