// The responder's exactly-once answer and the shell's own failure texts.
#include "app/command_request.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tovren::app {

Responder::Responder(ReplySink sink) : state_(std::make_unique<State>()) { state_->sink = std::move(sink); }

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered.exchange(true) && state_->sink) {
      state_->sink(ReplyKind::Failure, std::string(kUnansweredFailure));
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered.exchange(true) && state_->sink) {
    state_->sink(ReplyKind::Failure, std::string(kUnansweredFailure));
  }
}

void Responder::answer_text(ReplyKind kind, std::string json_text) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(kind, std::move(json_text));
}

void Responder::resolve(const json::Json& value) { answer_text(ReplyKind::Success, json::dump(value)); }

void Responder::reject(const json::Json& value) { answer_text(ReplyKind::Failure, json::dump(value)); }

bool Responder::answered() const noexcept { return !state_ || state_->answered.load(); }

CommandRequest make_request(std::string name, json::Json arguments, ReplySink sink,
                            std::shared_ptr<Application> app) {
  CommandRequest request;
  request.name = std::move(name);
  request.arguments = std::make_shared<json::Json>(std::move(arguments));
  request.responder = Responder(std::move(sink));
  request.app = std::move(app);
  return request;
}

std::string unknown_command_failure(std::string_view name) {
  return json::dump(json::Json("command " + std::string(name) + " not found"));
}

}  // namespace tovren::app
