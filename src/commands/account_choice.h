// The current-account choice (account_choose_current): the arguments
// accountId and expectedRevision as raw JSON values, read and checked in the
// blocking task; the reply {account_id, activation_id, activated_at,
// revision, already_chosen} or {code, message}.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void account_choose_current(app::CommandRequest request);

}  // namespace tovren::commands
