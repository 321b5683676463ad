// The operation commands and the re-evaluation commands.
//
// operation_status, operation_list, operation_cancel, operation_take_outcome
// and reevaluation_start run inline on the delivering thread: they take only
// the operation host's mutex (briefly) and never wait for a job or touch the
// database. reevaluation_state reads the workspace on a blocking-pool task.
// Each body fetches the session's ticket and its service first (a missing
// one answers the gateway's WORKSPACE_LOCKED body), refuses a missing or
// mistyped argument with the shell's argument text, acts, then checks the
// session again (WORKSPACE_LOCKED or APP_CLOSING replace whatever the action
// answered, also after it took effect), and answers the reply or the body
// {"code": ...}. Each body answers its request exactly once.
#pragma once

#include <string_view>

#include "app/command_request.h"
#include "app/session_events.h"
#include "base/json.h"

namespace tovren::operations {
struct OperationStatus;
}

namespace tovren::commands {

void operation_cancel(app::CommandRequest request);
void operation_list(app::CommandRequest request);
void operation_status(app::CommandRequest request);
void operation_take_outcome(app::CommandRequest request);
void reevaluation_start(app::CommandRequest request);
void reevaluation_state(app::CommandRequest request);

// Reply shapes. The error body {"code"}; the outcome {"phase", "code"}; the
// status {"handle", "kind", "phase", "done", "total" (null while unknown),
// "cancel_requested", "elapsed_ms", "outcome" (null until ended)}; the start
// {"handle"}.
json::Json operation_error_json(std::string_view code);
json::Json write_operation_outcome_json(const app::OperationOutcome& outcome);
json::Json write_operation_status_json(const operations::OperationStatus& status);
json::Json write_reevaluation_start_reply(std::string_view handle);

}  // namespace tovren::commands
