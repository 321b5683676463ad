// Contact-change commands: preview, confirm, status and outcome.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void committed_contact_changes_page(app::CommandRequest request);
void contact_change_cancel(app::CommandRequest request);
void contact_change_close(app::CommandRequest request);
void contact_change_confirm(app::CommandRequest request);
void contact_change_discard_preview(app::CommandRequest request);
void contact_change_impact_page(app::CommandRequest request);
void contact_change_preview(app::CommandRequest request);
void contact_change_resolve_outcome(app::CommandRequest request);
void contact_change_status(app::CommandRequest request);
void contact_phone_validate(app::CommandRequest request);

}  // namespace tovren::commands
