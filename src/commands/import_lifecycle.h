// The outcome of an import attempt whose commit was interrupted.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_resolve_outcome(app::CommandRequest request);

}  // namespace tovren::commands
