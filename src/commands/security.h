// The nine security commands (status, creation, the two unlocks, lock,
// password change, and the recovery kit's reissue, save and confirmation).
// Each body takes the whole request and answers it exactly once, inside the
// secure command frame (commands/security_frame.h).
#pragma once

#include <string_view>

#include "app/command_request.h"
#include "base/json.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/open_workspace.h"

namespace tovren::commands {

// What an unlock is doing goes out as this event. When it starts, before the
// password is proved: {"stage": "key"}. While it checks the workspace:
// {"stage": "check", "done", "total", "parts": [{"part": "pages" | "indexes"
// | "rows" | "derived", "done", "total"}, ...]}: how much of the check's
// estimated work is done and in all, and per part the pages or rows checked
// so far and in all (IntegrityProgress), about ten times a second. While it
// brings an older workspace up to date, each stage of each migration (and
// each range of rows of a long one): {"step", "steps", "version", "stage":
// "checkpoint" | "migration" | "verification", "done", "total"} (total 0: the
// stage has no count).
inline constexpr std::string_view kUnlockProgressEvent = "unlock-progress";
json::Json unlock_progress_json(const r5::MigrationProgress& progress);
json::Json unlock_check_progress_json(const r5::IntegrityProgress& progress);
json::Json unlock_start_progress_json();

void security_status(app::CommandRequest request);
void security_create_workspace(app::CommandRequest request);
void security_unlock(app::CommandRequest request);
void security_unlock_with_recovery_key(app::CommandRequest request);
void security_lock(app::CommandRequest request);
void security_change_password(app::CommandRequest request);
void security_reissue_recovery_kit(app::CommandRequest request);
void security_save_recovery_kit(app::CommandRequest request);
void security_confirm_recovery_kit(app::CommandRequest request);

}  // namespace tovren::commands
