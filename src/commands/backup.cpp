// Secure backup commands: create, choose, verify, restore: placeholder bodies.
#include "commands/backup.h"

#include "app/not_available.h"

namespace tovren::commands {

void backup_create(app::CommandRequest request) { app::answer_not_available(request); }
void backup_choose(app::CommandRequest request) { app::answer_not_available(request); }
void backup_verify(app::CommandRequest request) { app::answer_not_available(request); }
void backup_restore_current(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
