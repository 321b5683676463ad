// Secure commands of the security group and workspace deletion.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void security_status(app::CommandRequest request);
void security_create_workspace(app::CommandRequest request);
void security_unlock(app::CommandRequest request);
void security_unlock_with_recovery_key(app::CommandRequest request);
void security_lock(app::CommandRequest request);
void security_change_password(app::CommandRequest request);
void security_reissue_recovery_kit(app::CommandRequest request);
void security_save_recovery_kit(app::CommandRequest request);
void security_confirm_recovery_kit(app::CommandRequest request);
void workspace_delete_preview(app::CommandRequest request);
void workspace_delete(app::CommandRequest request);
void workspace_delete_forgotten(app::CommandRequest request);

}  // namespace tovren::commands
