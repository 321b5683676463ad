// Life-cycle commands of an import attempt: outcome after a crash, clean-up, preserved leftovers.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_resolve_outcome(app::CommandRequest request);
void import_retry_cleanup(app::CommandRequest request);
void acknowledge_preserved_leftovers(app::CommandRequest request);

}  // namespace tovren::commands
