// Update command bodies started by the gateway, and the start-up update check.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

#include <memory>

namespace tovren::app {
class Application;
}  // namespace tovren::app

namespace tovren::commands {

void update_check(app::CommandRequest request);
void update_download(app::CommandRequest request);

// The start-up update check, run once as a detached task 15 seconds after
// setup; it reports on standard error when the check cannot be done.
void run_startup_update_check(const std::shared_ptr<app::Application>& app);

}  // namespace tovren::commands
