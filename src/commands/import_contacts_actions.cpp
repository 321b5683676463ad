// Contact-import commands that act on an attempt: placeholder bodies.
#include "commands/import_contacts_actions.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_contacts_choose_restoration(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_confirm(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_restoration_options(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_summary(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
