// A restoration choice carried out on a contact attempt: the attempt is
// staged again in a fresh attempt folder and scratch database (a sealed
// scratch database refuses every write), its staged cards are copied over
// with their links to committed contacts reset, and the analysis and the seal
// run again with the chosen policy.
//
// Invariants:
// - the attempt's current scratch database is only read; the new one becomes
//   current only while the analysis and the seal run, and stays current only
//   when both succeeded;
// - on any failure after the swap the former staging is current again with
//   its stage, and the pipeline's seal record, analysed flag, restoration
//   choice, recorded stage failure, seal inputs and restoration options are
//   what they were before the call;
// - a replaced or failed staging is never reused and never lost: it joins the
//   attempt's staging session, whose release closes and quarantines it with
//   the current one;
// - the re-analysis flag is set only while the analysis and the seal run, so
//   a failing stage of the re-run does not tear the attempt down.
//
// The new attempt folder and its scratch database are made before the
// attempt record's lock is taken: making the folder can wait seconds for the
// staging root's clean-up lock, and nothing of the record is touched until
// the swap. The lock is held from the swap's checks to the end of the swap,
// and again for a rollback, never while the analysis or the seal run.
//
// Threads: the attempt's import host thread only, inside the choice's job.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "application/import/host/host_context.h"
#include "domain/staging/restoration_options.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::import_host {

// Asks the import host's workspace admission for a shared leave without
// waiting: the leave (given back when the answer is dropped), or null when
// it is refused. An empty function admits everything.
using WorkspaceAdmit = std::function<std::shared_ptr<void>(HostContext&)>;

// The restoration options of the attempt, read against a read snapshot of
// the workspace (workspace lease in its waiting mode): the attempt must be a
// contact file at stage 4, 5 or 6 (CONTACT_RESTORATION_CHOICE_INVALID); a
// refused admission leave WORKSPACE_BUSY (the leave is held for the read);
// lease refusals 0, 1 and 3 STALE_PREVIEW, 2 WORKSPACE_BUSY, 4 and 5
// INTERNAL_ERROR; a failed snapshot or read INTERNAL_ERROR; a workspace whose
// preview revision, rule versions or earlier imports of the source differ
// from what the analysis saw STALE_PREVIEW; more than 1,048,576 candidates
// CONTACT_LIMIT_EXCEEDED; a lease that is no longer valid after the read
// STALE_PREVIEW whatever the read answered.
std::expected<domain::staging::RestorationOptions, staging::AttemptFailure> read_restoration_options(
    HostContext& context, const WorkspaceAdmit& admit = {});

// Whether `policy` fits the options: RestoreAll at most 50,000 candidates
// and within the workspace limits, KeepRemoved at most 1,048,576 candidates.
bool restoration_within_limits(domain::staging::RestorationPolicy policy,
                               const domain::staging::RestorationOptions& options);

// Copies every row of "contact_cards", "card_properties" and
// "card_phone_entries" from `current` into `fresh`, values bound with their
// storage class unchanged, in one transaction of `fresh`; then resets the
// cards classified as linked duplicates (1) to new (0) without a link. Asks
// `cancelled` before each row. Any failure rolls the copy back and answers
// false.
bool copy_staged_cards(staging::ScratchDb& fresh, staging::ScratchDb& current, const std::function<bool()>& cancelled);

// The choice of `policy` (1 RestoreAll, 2 KeepRemoved) on the attempt:
// CONTACT_RESTORATION_CHOICE_INVALID for policy 0, another source kind, a
// stage outside 4 to 6 or no choice required; WORKSPACE_BUSY when the
// admission refuses its leave (held until the call ends); the refusals of
// read_restoration_options; CONTACT_LIMIT_EXCEEDED over the policy's limit
// (RestoreAll also when it does not fit the workspace); IMPORT_IN_PROGRESS
// while the staging root's clean-up lock stays busy; IMPORT_CANCELLED when
// the copy is cancelled; INTERNAL_ERROR for the folder, the scratch database,
// the copy, a poisoned record; the analysis's and the seal's failures. On
// success the new staging is current and sealed (stage 5).
std::expected<void, staging::AttemptFailure> restage_for_restoration(HostContext& context,
                                                                     domain::staging::RestorationPolicy policy,
                                                                     const WorkspaceAdmit& admit = {});

}  // namespace tovren::import_host
