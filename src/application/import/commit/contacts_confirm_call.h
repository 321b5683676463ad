// The host call of the contact import confirm, after the sealed preview was
// resolved: it moves the attempt into committing before the commit job is
// sent, chooses between the commit job and the replay of an earlier
// outcome, and sets the state back when the commit did not start.
//
// Invariants:
// - the state byte moves to committing (4) only by compare-and-swap from the
//   preview (2), acknowledged (3) or rolled-back (6) state just read, so of
//   two racing confirms one commits and the other answers COMMIT_IN_PROGRESS;
// - a committed attempt (5) only replays its outcome and writes nothing;
// - the set-back after a commit that did not start (HOST_BUSY,
//   WORKSPACE_BUSY, PREVIEW_NOT_FOUND, ACCOUNT_TRANSITION_REQUIRED) never
//   replaces cancelling (9) or a final state (10 and above): a cancel that
//   arrived meanwhile stays;
// - after any other failure the state stays as the commit left it.
//
// Threads: any command thread; the jobs run on the attempt's host thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "application/import/commit/commit_host_jobs.h"
#include "application/import/host/host_job.h"
#include "domain/outcome_codes.h"

namespace tovren::import_commit {

// Whether a refusal with `code` means the commit never started.
bool commit_did_not_start(std::string_view code);

// Puts the state byte back to `earlier` unless it is cancelling or final;
// the outcome recorded with the state is left as it is. Answers whether the
// state was written.
bool set_back_attempt_state(import_host::AttemptShared& shared, std::uint8_t earlier);

// Steps 2 to 5 of the confirm on an attempt whose sealed preview was
// resolved: by state 2, 3 or 6 the commit job, 5 the replay job, 4
// COMMIT_IN_PROGRESS, 7 STALE_PREVIEW, 8 COMMIT_OUTCOME_UNKNOWN, anything
// else NOT_SEALED.
std::expected<ContactsConfirmReply, domain::ImportError> confirm_resolved_contacts(
    const std::shared_ptr<import_host::AttemptEntry>& entry);

}  // namespace tovren::import_commit
