// Shared-key conflict resolution commands.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void conflicts_key_holders_page(app::CommandRequest request);
void conflicts_key_review(app::CommandRequest request);
void conflicts_key_transactions_page(app::CommandRequest request);
void conflicts_keys_page(app::CommandRequest request);
void resolution_apply(app::CommandRequest request);
void resolutions_ledger_page(app::CommandRequest request);

}  // namespace tovren::commands
