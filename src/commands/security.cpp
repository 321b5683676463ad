// Secure commands of the security group and workspace deletion: placeholder bodies.
#include "commands/security.h"

#include "app/not_available.h"

namespace tovren::commands {

void security_status(app::CommandRequest request) { app::answer_not_available(request); }
void security_create_workspace(app::CommandRequest request) { app::answer_not_available(request); }
void security_unlock(app::CommandRequest request) { app::answer_not_available(request); }
void security_unlock_with_recovery_key(app::CommandRequest request) { app::answer_not_available(request); }
void security_lock(app::CommandRequest request) { app::answer_not_available(request); }
void security_change_password(app::CommandRequest request) { app::answer_not_available(request); }
void security_reissue_recovery_kit(app::CommandRequest request) { app::answer_not_available(request); }
void security_save_recovery_kit(app::CommandRequest request) { app::answer_not_available(request); }
void security_confirm_recovery_kit(app::CommandRequest request) { app::answer_not_available(request); }
void workspace_delete_preview(app::CommandRequest request) { app::answer_not_available(request); }
void workspace_delete(app::CommandRequest request) { app::answer_not_available(request); }
void workspace_delete_forgotten(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
