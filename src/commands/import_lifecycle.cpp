// The outcome of an import attempt whose commit was interrupted: placeholder bodies.
#include "commands/import_lifecycle.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_resolve_outcome(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
