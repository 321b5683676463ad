// One command invocation as the shell hands it over: the command name, its
// JSON arguments, the responder that answers it, and the application it runs
// in. A request is moved whole from the gateway to a dispatcher and into the
// command's body.
//
// The responder answers exactly once: the first answer is delivered, later
// ones are ignored. A responder destroyed without an answer (a body that
// panicked or forgot) answers with a failure text, so the user interface never
// waits for ever.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tovren::app {

class Application;

// How the answer travels: success or failure, and the answer's value as
// compact JSON text.
enum class ReplyKind { Success, Failure };
using ReplySink = std::function<void(ReplyKind kind, std::string json_text)>;

class Responder {
 public:
  Responder() = default;
  explicit Responder(ReplySink sink);
  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const json::Json& value);
  void reject(const json::Json& value);
  // Answers with already serialised JSON text.
  void answer_text(ReplyKind kind, std::string json_text);

  // True once an answer was given (or when there is nobody to answer).
  bool answered() const noexcept;

 private:
  struct State {
    ReplySink sink;
    std::atomic<bool> answered{false};
  };
  std::unique_ptr<State> state_;
};

struct CommandRequest {
  std::string name;
  // Never null: JSON null when the caller gave no arguments. Read-only for
  // the bodies; the tree itself is not a const object, so the secure frame
  // may overwrite the copy of a secret it has taken.
  std::shared_ptr<const json::Json> arguments;
  Responder responder;
  std::shared_ptr<Application> app;

  const json::Json& args() const { return *arguments; }
};

// A request with arguments parsed elsewhere.
CommandRequest make_request(std::string name, json::Json arguments, ReplySink sink,
                            std::shared_ptr<Application> app);

// The answers the shell itself gives: to a name no dispatcher handled, and
// to a body that ended without answering. Both are JSON texts (no `code`
// member), which the user interface reads as HOST_UNAVAILABLE.
std::string unknown_command_failure(std::string_view name);
inline constexpr std::string_view kUnansweredFailure = "\"the command ended without an answer\"";

}  // namespace tovren::app
