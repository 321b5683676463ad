// Statement-import commands: acknowledgements and confirm: placeholder bodies.
#include "commands/import.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_acknowledge(app::CommandRequest request) { app::answer_not_available(request); }
void import_ack_state(app::CommandRequest request) { app::answer_not_available(request); }
void import_confirm(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
