// Calling one command body the way the dispatcher does and waiting for its
// reply, parsed: what the command tests compare replies with.
#pragma once

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app/application.h"
#include "app/command_request.h"

namespace tovren::commands::command_reply {

using J = nlohmann::ordered_json;

struct Reply {
  app::ReplyKind kind;
  J value;
  bool operator==(const Reply&) const = default;
};

inline Reply failure(std::string_view code) { return {app::ReplyKind::Failure, J{{"code", code}}}; }
inline Reply success(J value) { return {app::ReplyKind::Success, std::move(value)}; }

// Runs `body` with a request named `name` carrying `args` and waits for the
// reply it (or a task it started) sends.
inline Reply call_body(const std::shared_ptr<app::Application>& application, void (*body)(app::CommandRequest),
                       std::string name, J args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  body(app::make_request(std::move(name), std::move(args),
                         [promise](app::ReplyKind kind, std::string text) {
                           promise->set_value({kind, J::parse(text)});
                         },
                         application));
  return future.get();
}

}  // namespace tovren::commands::command_reply
