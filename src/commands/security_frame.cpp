// The secure command frame: argument intake, the locked blocking task and
// the answer.
#include "commands/security_frame.h"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "app/application.h"

namespace tovren::commands {
namespace {

using domain::SecurityErrorKind;

app::SecurityCommandError internal() { return app::SecurityCommandError{SecurityErrorKind::Internal, std::nullopt}; }

// The task's state: the request and the body. Whoever drops the last
// reference without an answer (a task the runtime never ran) answers
// INTERNAL; the body's buffers are wiped as it is destroyed.
struct SecureTask {
  app::CommandRequest request;
  SecureBody body;

  SecureTask(app::CommandRequest r, SecureBody b) : request(std::move(r)), body(std::move(b)) {}
  SecureTask(const SecureTask&) = delete;
  SecureTask& operator=(const SecureTask&) = delete;
  ~SecureTask() {
    body = nullptr;  // wipe the secrets before answering
    if (!request.responder.answered()) request.responder.reject(app::security_error_json(internal()));
  }

  void answer(const SecureResult& result) {
    if (result) {
      request.responder.resolve(*result);
    } else {
      request.responder.reject(app::security_error_json(result.error()));
    }
  }

  void run() {
    std::shared_ptr<app::Application> application = request.app;
    if (!application || !application->security_backend()) {
      body = nullptr;
      answer(std::unexpected(internal()));
      return;
    }
    app::SecurityBackend& backend = *application->security_backend();
    SecureResult result = std::unexpected(internal());
    {
      std::unique_lock lock(backend.lock(), std::try_to_lock);
      if (!lock.owns_lock()) {
        result = std::unexpected(app::SecurityCommandError{SecurityErrorKind::Busy, std::nullopt});
      } else if (backend.lock().poisoned()) {
        result = std::unexpected(internal());
      } else {
        SecureCall call{application, backend};
        try {
          result = body(call);
        } catch (...) {
          backend.lock().mark_poisoned();
          result = std::unexpected(internal());
        }
      }
    }
    body = nullptr;  // the lock is released; now the buffers go
    answer(result);
  }
};

void wipe_json_string(const json::Json& value) {
  // The argument tree belongs to this request alone; its copy of a secret is
  // overwritten with zeros over the string's whole capacity once it was
  // taken (the length is left as it is).
  const std::string& text = value.get_ref<const std::string&>();
  secure_wipe(std::span<char>(const_cast<char*>(text.data()), text.capacity()));
}

}  // namespace

std::string argument_error_text(std::string_view command, std::string_view key) {
  return json::dump(json::Json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                               "`: expected a value of the allowed type"));
}

std::optional<SecretText> take_secret_argument(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  SecretText secret;
  secret.assign(std::string_view(text).substr(0, SecretText::capacity()));
  wipe_json_string(*it);
  return secret;
}

std::optional<bool> bool_argument(const app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void reject_argument(app::CommandRequest& request, std::string_view key) {
  request.responder.answer_text(app::ReplyKind::Failure, argument_error_text(request.name, key));
}

void reject_argument_or_missing(app::CommandRequest& request, std::string_view key) {
  const json::Json& args = request.args();
  if (args.is_object() && args.find(std::string(key)) != args.end()) return reject_argument(request, key);
  const std::string name = request.name;
  request.responder.answer_text(app::ReplyKind::Failure,
                                json::dump(json::Json("invalid args `" + std::string(key) + "` for command `" + name +
                                                      "`: command " + name + " missing required key " +
                                                      std::string(key))));
}

void run_secure_command(app::CommandRequest request, SecureBody body) {
  std::shared_ptr<app::Application> application = request.app;
  auto task = std::make_shared<SecureTask>(std::move(request), std::move(body));
  if (!application) return;  // the task's end answers INTERNAL
  // The runtime may drop the closure without running it; the task's
  // destructor then answers.
  application->runtime().spawn_blocking([task]() mutable {
    task->run();
    task.reset();
  });
}

json::Json recovery_kit_view_json(std::string_view workspace_label, std::string_view created_at) {
  json::Json view = json::Json::object();
  view["recovery_key"] = nullptr;
  view["workspace_label"] = std::string(workspace_label);
  view["created_at"] = std::string(created_at);
  return view;
}

json::Json security_state_json(std::string_view workspace, bool recovery_kit_confirmed) {
  json::Json state = json::Json::object();
  state["workspace"] = std::string(workspace);
  state["recovery_kit_confirmed"] = recovery_kit_confirmed;
  return state;
}

json::Json saved_kit_json(const std::optional<std::string>& file_name) {
  if (!file_name) return json::Json(nullptr);
  json::Json saved = json::Json::object();
  saved["file_name"] = *file_name;
  return saved;
}

}  // namespace tovren::commands
