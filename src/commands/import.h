// Statement-import commands: start, status, preview, findings, acknowledgements, confirm, notices.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_start(app::CommandRequest request);
void import_status(app::CommandRequest request);
void import_preview(app::CommandRequest request);
void import_findings_page(app::CommandRequest request);
void import_findings_summary(app::CommandRequest request);
void import_acknowledge(app::CommandRequest request);
void import_ack_state(app::CommandRequest request);
void import_confirm(app::CommandRequest request);
void import_continue_duplicate(app::CommandRequest request);
void notices_read(app::CommandRequest request);
void notices_dismiss(app::CommandRequest request);

}  // namespace tovren::commands
