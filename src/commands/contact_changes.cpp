// Contact-change commands: preview, confirm, status and outcome: placeholder bodies.
#include "commands/contact_changes.h"

#include "app/not_available.h"

namespace tovren::commands {

void committed_contact_changes_page(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_cancel(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_close(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_confirm(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_discard_preview(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_impact_page(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_preview(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_resolve_outcome(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_status(app::CommandRequest request) { app::answer_not_available(request); }
void contact_phone_validate(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
