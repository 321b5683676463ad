// Delivery of shell invocations to the command gateway.
#include "app/command_delivery.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/application.h"
#include "app/command_gateway.h"

namespace tovren::app {

void deliver_command(const std::shared_ptr<Application>& app, std::string name, json::Json arguments,
                     ReplySink sink) {
  auto request = std::make_shared<CommandRequest>(make_request(std::move(name), std::move(arguments),
                                                               std::move(sink), app));
  const bool queued = app->runtime().spawn([request] {
    if (request->app->gateway().invoke_gate(*request) == Handled::No) answer_unhandled(*request);
  });
  // A runtime that no longer takes tasks drops the request; its responder
  // answers with the shell's failure.
  (void)queued;
}

}  // namespace tovren::app
