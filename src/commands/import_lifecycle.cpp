// Life-cycle commands of an import attempt: outcome after a crash, clean-up, preserved leftovers: placeholder bodies.
#include "commands/import_lifecycle.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_resolve_outcome(app::CommandRequest request) { app::answer_not_available(request); }
void import_retry_cleanup(app::CommandRequest request) { app::answer_not_available(request); }
void acknowledge_preserved_leftovers(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
