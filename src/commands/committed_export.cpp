// Export commands: destination, start, status, cancel and outcome: placeholder bodies.
#include "commands/committed_export.h"

#include "app/not_available.h"

namespace tovren::commands {

void export_cancel(app::CommandRequest request) { app::answer_not_available(request); }
void export_choose_destination(app::CommandRequest request) { app::answer_not_available(request); }
void export_import_scope(app::CommandRequest request) { app::answer_not_available(request); }
void export_outcome(app::CommandRequest request) { app::answer_not_available(request); }
void export_start(app::CommandRequest request) { app::answer_not_available(request); }
void export_start_arabic(app::CommandRequest request) { app::answer_not_available(request); }
void export_start_import(app::CommandRequest request) { app::answer_not_available(request); }
void export_status(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
