// Statement-import commands: acknowledgements and confirm.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_acknowledge(app::CommandRequest request);
void import_ack_state(app::CommandRequest request);
void import_confirm(app::CommandRequest request);

}  // namespace tovren::commands
