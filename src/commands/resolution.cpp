// Shared-key conflict resolution commands: placeholder bodies.
#include "commands/resolution.h"

#include "app/not_available.h"

namespace tovren::commands {

void conflicts_key_holders_page(app::CommandRequest request) { app::answer_not_available(request); }
void conflicts_key_review(app::CommandRequest request) { app::answer_not_available(request); }
void conflicts_key_transactions_page(app::CommandRequest request) { app::answer_not_available(request); }
void conflicts_keys_page(app::CommandRequest request) { app::answer_not_available(request); }
void resolution_apply(app::CommandRequest request) { app::answer_not_available(request); }
void resolutions_ledger_page(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
