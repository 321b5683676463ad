// Export commands: the import's scope, destination, start, status, cancel and
// outcome. Each body takes the whole request and answers it exactly once.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void export_cancel(app::CommandRequest request);
void export_choose_destination(app::CommandRequest request);
void export_import_scope(app::CommandRequest request);
void export_outcome(app::CommandRequest request);
void export_start(app::CommandRequest request);
void export_start_arabic(app::CommandRequest request);
void export_start_import(app::CommandRequest request);
void export_status(app::CommandRequest request);

}  // namespace tovren::commands
