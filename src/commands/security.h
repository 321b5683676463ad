// The nine security commands (status, creation, the two unlocks, lock,
// password change, and the recovery kit's reissue, save and confirmation).
// Each body takes the whole request and answers it exactly once, inside the
// secure command frame (commands/security_frame.h).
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

}  // namespace tovren::commands
