// The first screen of a sealed statement attempt and its findings: the
// preview summary, the findings grouped by severity and code, and the
// findings page by page. Each body takes the whole request and answers it
// exactly once; the work is one job on the attempt's host thread.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_preview(app::CommandRequest request);
void import_findings_summary(app::CommandRequest request);
void import_findings_page(app::CommandRequest request);

}  // namespace tovren::commands
