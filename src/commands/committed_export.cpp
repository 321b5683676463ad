// Export commands: destination, start, status, cancel and outcome. Each runs
// its work as one task of the blocking pool between two session checks and
// answers the export error body {code} (with message, file_name or detail
// where the export says so).
#include "commands/committed_export.h"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/file_dialog_adapters.h"
#include "application/committed/export.h"
#include "commands/security_frame.h"
#include "commands/view_frame.h"

namespace tovren::commands {
namespace {

using committed_services::ExportError;
using committed_services::ExportService;
using ExportReply = std::expected<json::Json, ExportError>;
using ExportWork = std::move_only_function<ExportReply(const ViewSession&, ExportService&)>;

// Turns a failed session check into the error type of the export replies. Only the code is carried
// over, so that every refusal in this file has the same body shape.
std::expected<void, ExportError> export_session_check(const ViewSession& session) {
  auto checked = session_check(session);
  if (!checked) return std::unexpected(committed_services::export_error(checked.error().code));
  return {};
}

// The task: answers exactly once, PERSISTENCE_UNAVAILABLE when it never ran.
struct ExportTask {
  // Held by value, because the responder inside has to live until the answer goes out, which may
  // be long after the command function has returned.
  app::CommandRequest request;
  ViewSession session;
  // Shared ownership keeps the service alive while the work uses it by reference.
  std::shared_ptr<ExportService> service;
  ExportWork work;
  // False for a work that checks the session itself right before a step
  // that cannot be undone (taking an outcome): a refusal after it would
  // lose what it took.
  bool check_after = true;
  // Set by answer and read by the destructor; together they turn "at least once" and "at most
  // once" into exactly one reply.
  bool answered = false;

  ExportTask(app::CommandRequest r, ViewSession s, std::shared_ptr<ExportService> e, ExportWork w, bool after)
      : request(std::move(r)), session(std::move(s)), service(std::move(e)), work(std::move(w)), check_after(after) {}
  // Covers the ways a task can end without an answer: there was no application to run it, the pool
  // dropped it before it started, or the work threw before run reached its answer. The fallback
  // goes through answer as well, so with check_after set a session that has ended replaces
  // PERSISTENCE_UNAVAILABLE with its own code.
  ~ExportTask() {
    if (!answered) answer(std::unexpected(committed_services::export_error("PERSISTENCE_UNAVAILABLE")));
  }

  void run() {
    ExportReply reply = [&]() -> ExportReply {
      // Checked on the pool thread, since the session may have ended while the task waited in the
      // queue. On failure the work is not called at all.
      if (auto checked = export_session_check(session); !checked) return std::unexpected(checked.error());
      return work(session, *service);
    }();
    answer(std::move(reply));
  }

  void answer(ExportReply reply) {
    // Set before anything else, so that the destructor stays silent even if a later line here
    // throws.
    answered = true;
    if (check_after) {
      // A session that ended during the work overrides the reply, whether it was a result or an
      // error, so data read under the old session isn't handed out.
      if (auto still = export_session_check(session); !still) reply = std::unexpected(still.error());
    }
    if (reply) {
      request.responder.answer_text(app::ReplyKind::Success, json::dump(*reply));
      return;
    }
    request.responder.answer_text(app::ReplyKind::Failure, reply.error().json());
  }
};

void run_export_command(app::CommandRequest request, ViewSession session, std::shared_ptr<ExportService> service,
                        ExportWork work, bool check_after = true) {
  // Copied before the request is moved into the task; afterwards request.app could no longer be
  // relied on.
  std::shared_ptr<app::Application> application = request.app;
  auto task = std::make_shared<ExportTask>(std::move(request), std::move(session), std::move(service), std::move(work),
                                           check_after);
  // The return releases the only reference to the task, and its destructor then sends the reply.
  if (!application) return;
  application->runtime().spawn_blocking([task]() mutable {
    task->run();
    // Lets go of the request, session and service as soon as the answer is sent instead of when
    // the pool destroys the closure. The lambda is mutable because this changes its captured
    // pointer.
    task.reset();
  });
}

std::optional<std::string> string_argument(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  // Reached for arguments that aren't an object, for an absent key and for a value of another
  // type. The helper answers, so callers just return.
  reject_argument_or_missing(request, key);
  return std::nullopt;
}

std::optional<bool> overwrite_argument(app::CommandRequest& request) {
  const json::Json& args = request.args();
  if (args.is_object()) {
    auto it = args.find("overwrite");
    // There is no default and no conversion: an absent value, 1 or "true" is refused, so replacing
    // a file needs an explicit true.
    if (it != args.end() && it->is_boolean()) return it->get<bool>();
  }
  reject_argument_or_missing(request, "overwrite");
  return std::nullopt;
}

// Runs in a fixed order: parse the scope, check it, ask the user for a file, then issue the token
// that a later start command sends back. With the checks made by the task around it, the session
// is tested four times on the successful path: before the work, before the dialog, after it and
// before the reply.
ExportReply choose_destination(const ViewSession& session, ExportService& service, const json::Json& raw) {
  auto scope = committed_services::parse_export_request(raw);
  if (!scope) return std::unexpected(scope.error());
  auto check = committed_services::check_export_destination(service, session.ticket, *scope);
  if (!check) return std::unexpected(check.error());
  // Avoids opening a dialog for a session that ended during the check above.
  if (auto still = export_session_check(session); !still) return std::unexpected(still.error());
  const std::shared_ptr<app::SessionServices> services = view_services(session);
  const std::shared_ptr<app::FileDialogs> dialogs = services ? services->service<app::FileDialogs>() : nullptr;
  if (!dialogs) return std::unexpected(committed_services::export_error("PERSISTENCE_UNAVAILABLE"));
  auto chosen = dialogs->choose_export_target(check->suggested_name);
  // Two layers are unpacked: the outer one holds an error code if the dialog failed, and the inner
  // one is empty if the user chose nothing, which becomes EXPORT_CANCELLED.
  if (!chosen) return std::unexpected(committed_services::export_error(chosen.error()));
  if (!*chosen) return std::unexpected(committed_services::export_error("EXPORT_CANCELLED"));
  // The dialog can stay open for as long as the user likes, so the earlier check says nothing
  // about the session now, and no token may be issued for an ended one.
  if (auto still = export_session_check(session); !still) return std::unexpected(still.error());
  // The expectations from the check move into the issued destination, so check must not be used
  // for them after this call.
  auto issued = committed_services::issue_export_destination(service, std::move(check->expectations), **chosen);
  if (!issued) return std::unexpected(issued.error());
  json::Json reply = json::Json::object();
  reply["token"] = std::move(issued->token);
  reply["file_name"] = std::move(issued->file_name);
  reply["exists"] = issued->exists;
  return reply;
}

// Shared body of export_start and export_start_arabic. It replies with a handle, which the status,
// cancel and outcome commands take to find the job again.
void start_filtered(app::CommandRequest request) {
  auto opened = open_view_port<ExportService>(request);
  if (!opened) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  auto token = string_argument(request, "token");
  if (!token) return;
  auto overwrite = overwrite_argument(request);
  if (!overwrite) return;
  run_export_command(std::move(request), std::move(opened->session), std::move(opened->port),
                     [filter = std::move(*filter), token = std::move(*token), overwrite = *overwrite](
                         const ViewSession& session, ExportService& service) -> ExportReply {
                       auto handle =
                           committed_services::start_filtered_export(service, session.ticket, filter, token, overwrite);
                       if (!handle) return std::unexpected(handle.error());
                       // The inner pair of a text and a value makes this a JSON object with one
                       // member, not an array.
                       return json::Json{{"handle", *handle}};
                     });
}

// The three job commands on a handle.
// `check_before_step`: the session is checked right before the step instead
// of after it.
template <typename Step>
void handle_command(app::CommandRequest request, Step step, bool check_before_step = false) {
  auto opened = open_view_port<ExportService>(request);
  if (!opened) return;
  auto handle = string_argument(request, "handle");
  if (!handle) return;
  run_export_command(
      std::move(request), std::move(opened->session), std::move(opened->port),
      [handle = std::move(*handle), step = std::move(step), check_before_step](
          const ViewSession& session, ExportService& service) -> ExportReply {
        // One of two checks applies, never both: with the flag set the session is tested here and
        // the check after the work is switched off by the negated argument below; otherwise it is
        // the other way round.
        if (check_before_step) {
          if (auto still = export_session_check(session); !still) return std::unexpected(still.error());
        }
        return step(service, handle);
      },
      !check_before_step);
}

}  // namespace

void export_choose_destination(app::CommandRequest request) {
  auto opened = open_view_port<ExportService>(request);
  if (!opened) return;
  auto raw = raw_view_argument(request, "request");
  if (!raw) return;
  run_export_command(std::move(request), std::move(opened->session), std::move(opened->port),
                     [raw = std::move(*raw)](const ViewSession& session, ExportService& service) {
                       return choose_destination(session, service, raw);
                     });
}

void export_import_scope(app::CommandRequest request) {
  auto opened = open_view_port<ExportService>(request);
  if (!opened) return;
  auto import_id = raw_view_argument(request, "importId");
  if (!import_id) return;
  run_export_command(std::move(request), std::move(opened->session), std::move(opened->port),
                     [import_id = std::move(*import_id)](const ViewSession& session, ExportService& service) {
                       // The raw importId is passed on, so judging its type is left to the
                       // service, whose result is already in the reply form.
                       return committed_services::read_export_import_scope(service, session.ticket, import_id);
                     });
}

void export_start(app::CommandRequest request) { start_filtered(std::move(request)); }
void export_start_arabic(app::CommandRequest request) { start_filtered(std::move(request)); }

void export_start_import(app::CommandRequest request) {
  auto opened = open_view_port<ExportService>(request);
  if (!opened) return;
  // Unlike start_filtered, the scope is a single import, but token and overwrite follow the same
  // rules and the reply has the same form.
  auto import_id = raw_view_argument(request, "importId");
  if (!import_id) return;
  auto token = string_argument(request, "token");
  if (!token) return;
  auto overwrite = overwrite_argument(request);
  if (!overwrite) return;
  run_export_command(std::move(request), std::move(opened->session), std::move(opened->port),
                     [import_id = std::move(*import_id), token = std::move(*token), overwrite = *overwrite](
                         const ViewSession& session, ExportService& service) -> ExportReply {
                       auto handle =
                           committed_services::start_import_export(service, session.ticket, import_id, token, overwrite);
                       if (!handle) return std::unexpected(handle.error());
                       return json::Json{{"handle", *handle}};
                     });
}

void export_status(app::CommandRequest request) {
  // Uses the default flag, so the session is checked after the status is read; repeating a read
  // loses nothing.
  handle_command(std::move(request), [](ExportService& service, const std::string& handle) {
    return committed_services::export_status(service, handle);
  });
}

void export_cancel(app::CommandRequest request) {
  handle_command(std::move(request), [](ExportService& service, const std::string& handle) -> ExportReply {
    auto answer = committed_services::export_cancel(service, handle);
    if (!answer) return std::unexpected(answer.error());
    // Parentheses convert the value itself, where braces could wrap it in a one-element array.
    return json::Json(*answer);
  });
}

// The outcome leaves the operation host when it is taken, so the session is
// checked before the take and the taken outcome is always answered.
void export_outcome(app::CommandRequest request) {
  handle_command(
      std::move(request),
      [](ExportService& service, const std::string& handle) {
        return committed_services::export_outcome(service, handle);
      },
      true);
}

}  // namespace tovren::commands
