// Re-evaluation and background-operation commands; the operation commands and reevaluation_start run inline.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void operation_cancel(app::CommandRequest request);
void operation_list(app::CommandRequest request);
void operation_status(app::CommandRequest request);
void operation_take_outcome(app::CommandRequest request);
void reevaluation_start(app::CommandRequest request);
void reevaluation_state(app::CommandRequest request);

}  // namespace tovren::commands
