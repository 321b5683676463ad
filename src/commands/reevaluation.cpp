// Re-evaluation and background-operation commands; the operation commands and reevaluation_start run inline: placeholder bodies.
#include "commands/reevaluation.h"

#include "app/not_available.h"

namespace tovren::commands {

void operation_cancel(app::CommandRequest request) { app::answer_not_available(request); }
void operation_list(app::CommandRequest request) { app::answer_not_available(request); }
void operation_status(app::CommandRequest request) { app::answer_not_available(request); }
void operation_take_outcome(app::CommandRequest request) { app::answer_not_available(request); }
void reevaluation_start(app::CommandRequest request) { app::answer_not_available(request); }
void reevaluation_state(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
