// The health status command: whether the open workspace is readable, carries
// the current schema and was set up completely. Runs inline on the thread
// that delivers commands.
#pragma once

#include "app/command_request.h"

namespace tovren::app {

// Answers {"is_healthy":..., "version":"1.0.0"} or a session gate body. Its
// read joins with the workspace database; until then it answers
// NOT_AVAILABLE.
void get_health_status(CommandRequest request);

}  // namespace tovren::app
