// The notices of the user interface: notices_read lists the notice ids that
// apply and were not dismissed in this session ("unencrypted_workspace"
// always, then "unfinished_import_discarded" when start-up recovery
// discarded an unfinished import); notices_dismiss records a dismissed id in
// the session's notice store (any text; dismissals die with the session).
// Both run inline in the import command frame.
#pragma once

#include <string_view>

#include "app/command_request.h"

namespace tovren::commands {

inline constexpr std::string_view kUnencryptedWorkspaceNotice = "unencrypted_workspace";
inline constexpr std::string_view kUnfinishedImportDiscardedNotice = "unfinished_import_discarded";

void notices_read(app::CommandRequest request);
void notices_dismiss(app::CommandRequest request);

}  // namespace tovren::commands
