// The import pipeline of an attempt: from the opened source to a sealed
// preview, or to a failure the user can read. Runs on the attempt's host
// thread over the host context's staging session: identification, hash, the
// read-only preflight on the workspace (under a workspace lease), the
// staging steps, the analysis and the seal; every step first checks the
// staging state, so a repeated call resumes where the attempt stands and
// never repeats a finished step. The outcome is published into the attempt's
// shared state: duplicate_source (1), preview (2), processing (0) while a
// contact import waits for its restoration choice, or failed (11) with the
// error body (step, reason and finding taken from the recorded stage
// failure). Nothing is published while a cancel is requested: the settle
// publishes then.
#pragma once

#include "application/import/host/host_context.h"

namespace tovren::import_host {

// `continue_after_duplicate`: the user accepted a source recorded before; a
// duplicate-pending attempt moves to staging (and the seal records the
// acknowledgement), any other is left where it stands.
void run_import_pipeline(HostContext& context, bool continue_after_duplicate);

}  // namespace tovren::import_host
