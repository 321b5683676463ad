// The teardown of an import attempt on its host thread: the attempt's hold on
// the session's gate count, the two ways its staged data is let go (closed
// while still live, released when finished with), the error record of a
// teardown, the settling of a cancellation, and the bodies of the close, the
// discard and the settle job.
//
// The gate count: an attempt whose staging could not be let go (a file busy,
// a failed move) takes one unit of the admission gate's count of failed
// clean-ups, which keeps the session from closing until a later close of the
// attempt succeeds. The unit is taken at most once (an atomic swap of
// `holds_gate_count`) and given back exactly once, by whichever teardown
// path ends the attempt: a successful close job (with or without a staging
// session), the release of an attempt whose host thread ended, or the end of
// the host thread itself. An attempt that never had a staging session has
// nothing left behind and takes no unit.
//
// Threads: host thread only (the gate's own lock is taken after the attempt
// record's lock has been given back).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "app/admission_gate.h"
#include "application/import/host/host_context.h"
#include "application/import/host/host_job.h"
#include "domain/outcome_codes.h"

namespace tovren::import_host {

// Takes the attempt's gate unit; true when it already held one.
bool mark_commit_started(HostContext& context);

// Gives a held unit back (never below zero at the gate). Safe from any
// thread; acts once per attempt.
void give_back_gate_count(AttemptShared& shared, app::AdmissionGate* gate);

// For staged data still live: fails with kind 25 (poisoned record), 10
// (committing), 11 (outcome unknown), 12 (committed or released); otherwise
// closes the scratch connection and quarantines the attempt folder (busy: 8,
// failed: 25), sets the staging state to 11 and releases the marker.
std::expected<void, std::uint8_t> close_attempt_staging(HostContext& context);

// For staged data finished with: fails with kind 25 (poisoned record), 13
// (stale), 11 (outcome unknown), 10 (committing); otherwise closes what is
// still open (its failure answered) and, for a committed or released
// attempt, releases the marker. Repeatable.
std::expected<void, std::uint8_t> release_attempt_staging(HostContext& context);

// Drops the pending commit outcome (kept while the staging is committed or
// its commit's outcome is in doubt), then lets the staged data go (closed
// first when the staging state is below 7 or stale); none when all went
// well, else the error of the failure (the gate unit is taken and the
// attempt's cleanup_pending set). Without
// a staging session: NOT_SEALED, and no gate unit (nothing is left behind).
std::optional<domain::ImportError> attempt_error_record(HostContext& context);

// Publishes the outcome of a requested cancellation once nothing else has:
// an attempt neither closed nor torn down already becomes cancelled (staging
// let go, preview stores cleared) or, when the staging could not be let go,
// failed with the teardown's error (outcome settled). An attempt without a
// staging session becomes cancelled at once.
void settle_attempt(HostContext& context);

// The close job's work after its preamble: lets the staging go, gives the
// gate unit back and tears the attempt down (closed, state 12); or, when the
// staging could not be let go, CLEANUP_FAILED_RETRYABLE (committed, released
// or discarded staging) or the failure's own code, with the gate unit taken
// and the outcome settled.
HostJobReply<std::monostate> run_close_job(HostContext& context);

// Drops the pending commit outcome, kept while the staging is committed or
// its commit's outcome is in doubt.
void run_discard_job(HostContext& context);

}  // namespace tovren::import_host
