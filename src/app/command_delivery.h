// How a shell hands a command to the application: the invocation is moved off
// the shell's own thread onto the runtime, where the gateway routes it; a name
// the gateway does not handle gets the shell's unknown-command failure. The
// sink receives exactly one answer, from any thread.
#pragma once

#include <memory>
#include <string>

#include "app/command_request.h"

namespace tovren::app {

void deliver_command(const std::shared_ptr<Application>& app, std::string name, json::Json arguments,
                     ReplySink sink);

}  // namespace tovren::app
