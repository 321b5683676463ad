// The analysis of one staged import attempt against the live workspace: the
// entry the import pipeline calls after the staging pass and before the seal
// (and, for a contact import, again after the user's restoration choice).
//
// One run takes the workspace lease (reader mode) and opens one read
// snapshot that every step reads; checks again what the preflight saw
// (preview revision, rule versions, freshness of the cached match results,
// the source file's earlier imports); moves the attempt into its analysis
// state (4); runs the steps of the source kind, each writing its verdicts into
// the attempt's scratch database; and records a failed step against the
// attempt under the step's label. When the session changed meanwhile the run
// fails with WORKSPACE_BUSY or STALE_PREVIEW, whatever the steps produced.
//
// Inputs read from the pipeline record: the source kind, SHA-256 and byte
// size, the preflight revision and rule record, the source identity and the
// duplicate acknowledgement (`seal_inputs.duplicate_continued`), the
// restoration choice. Written back: the refreshed source identity, the
// analysis revision and rule record (`seal_inputs.sealed_revision`,
// `seal_inputs.rules`), the account policy, the restoration options and the
// analysed flag (`seal_inputs.analysed`).
//
// Locks, in this order and released in reverse: the workspace lease, the
// session connection (for the whole run), the attempt record's mutex (while
// the steps run; given back before a failed step is recorded, since recording
// takes it again).
//
// Threads: runs on the attempt's import host thread, the only user of the
// scratch connection. Other threads reach the run only through the attempt's
// cancellation flag and progress reporter (stage code 1, unit flag 0). Both
// are called with the attempt record's mutex held, so neither may take it.
#pragma once

#include <chrono>
#include <expected>

#include "app/session_controller.h"
#include "app/workspace_lease.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/attempt_record.h"

namespace tovren::analysis {

struct StagingAnalysisOptions {
  // How long the run waits for the workspace lease.
  std::chrono::milliseconds lease_wait = app::kReaderLeaseWait;
};

// Success, or the failure with its one outcome code.
std::expected<void, staging::AttemptFailure> run_staging_analysis(staging::AttemptPipelineRecord& pipeline,
                                                                  const app::SessionTicket& session,
                                                                  const domain::RuleSet& rules,
                                                                  const StagingAnalysisOptions& options = {});

}  // namespace tovren::analysis
