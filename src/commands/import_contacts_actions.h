// Contact-import commands that act on an attempt: the summary, the restoration
// choice and its options, and the confirm.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_contacts_choose_restoration(app::CommandRequest request);
void import_contacts_confirm(app::CommandRequest request);
void import_contacts_restoration_options(app::CommandRequest request);
void import_contacts_summary(app::CommandRequest request);

}  // namespace tovren::commands
