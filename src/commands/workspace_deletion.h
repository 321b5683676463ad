// The three workspace deletion commands: the preview of what a deletion
// removes, deletion of an unlocked workspace after its password and the
// confirmation phrase, and deletion of a workspace nobody can open any more by
// the phrase alone. Each body takes the whole request and answers it exactly
// once, inside the secure command frame.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void workspace_delete_preview(app::CommandRequest request);
void workspace_delete(app::CommandRequest request);
void workspace_delete_forgotten(app::CommandRequest request);

}  // namespace tovren::commands
