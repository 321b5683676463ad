// Secure backup commands: create, choose, verify, restore.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void backup_create(app::CommandRequest request);
void backup_choose(app::CommandRequest request);
void backup_verify(app::CommandRequest request);
void backup_restore_current(app::CommandRequest request);

}  // namespace tovren::commands
