// The staging steps of an attempt once the preflight has let it into
// staging: read the source into the scratch database with the reader of the
// decided kind, prove the source did not change meanwhile, run the staging
// analysis, and tell whether a contact import waits for the user's
// restoration choice before it is sealed.
//
// Every step checks the staging state and the pipeline record's step flags
// first: a step called out of order fails with INVALID_STATE (kind 9) and
// changes nothing; an unusable attempt (no source, no kind, no scratch
// database, a poisoned record) fails with kind 25. Those two are returned as
// they are; every other failure is recorded with record_stage_failure under
// its stage label. Host thread only.
#pragma once

#include <expected>

#include "app/session_controller.h"
#include "application/import/host/host_context.h"
#include "infrastructure/staging/attempt_record.h"

namespace tovren::import_host {

// Labels: "card_writer", "stage_contacts" (contact file); "parse_metadata",
// "rewind", "stage_transactions" (statement workbook). Holds the attempt
// record's lock while the file is read; sets the staged flag on success.
std::expected<void, staging::AttemptFailure> run_staging_steps(HostContext& context);

// Hashes the source again; another size or digest is SOURCE_UNREADABLE.
// Label "verify_rehash"; sets the rehash-verified flag on success.
std::expected<void, staging::AttemptFailure> verify_source_rehash(HostContext& context);

// Runs the staging analysis (in staging with the staged flag, or classified
// during a re-run), with the session ticket for its workspace lease. On
// success the staging state is 4 (classified).
std::expected<void, staging::AttemptFailure> classify_workspace_busy(HostContext& context,
                                                                     const app::SessionTicket& ticket);

// True exactly when the attempt is classified, no restoration choice was
// made, restoration candidates exist and the analysis requires the choice.
bool restoration_choice_pending(HostContext& context);

}  // namespace tovren::import_host
