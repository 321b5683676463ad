// Account labels (account_label_set): accountId a JSON integer within the
// signed 64-bit range and label a text, null or absent, both typed here
// (anything else is the shell's argument error); the reply {account_id,
// label} or {code, message}.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void account_label_set(app::CommandRequest request);

}  // namespace tovren::commands
