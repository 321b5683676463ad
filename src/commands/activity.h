// Activity log commands.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void activity_export_detail(app::CommandRequest request);
void activity_instant_sale_batch_members_page(app::CommandRequest request);
void activity_page(app::CommandRequest request);

}  // namespace tovren::commands
