// Secure backup commands: create, choose, verify, restore.
// Each body takes the whole request and answers it exactly once; all run in
// the secure command frame (one secure command at a time, secrets wiped on
// every path).
#pragma once

#include <string_view>

#include "app/command_request.h"

namespace tovren::commands {

// While a backup is written, a chosen one checked or restored, each stage
// goes out as this event as it begins: {"operation": "create" | "verify" |
// "restore", "stage" (the name of keys::BackupStage), "step" (from 1),
// "steps"}.
inline constexpr std::string_view kBackupProgressEvent = "backup-progress";

void backup_create(app::CommandRequest request);
void backup_choose(app::CommandRequest request);
void backup_verify(app::CommandRequest request);
void backup_restore_current(app::CommandRequest request);

}  // namespace tovren::commands
