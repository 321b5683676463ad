// The settling of an import attempt whose commit ended without its outcome
// being known: one write transaction (site W01) whose body only looks for the
// committed_import row carrying the attempt's confirmation token. A row means
// the commit took place (the staging becomes committed and is released); no
// row means it did not (the staging returns to acknowledged). A resolution
// that could not look leaves the outcome in doubt: WORKSPACE_BUSY when the
// workspace was busy, COMMIT_OUTCOME_UNKNOWN otherwise; never a rolled-back
// answer for a commit nobody looked at.
//
// Threads: the body runs on the attempt's host thread inside a host call with
// the base preamble and the reply gate; it holds the access gate shared for
// the job and the staging record's lock only for the state change.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "app/workspace_access_gate.h"
#include "application/import/commit/commit_service.h"
#include "application/import/host/host_context.h"
#include "domain/outcome_codes.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {

// The resolution job's body after the base preamble. Refusals before the
// look (nothing recorded): WORKSPACE_BUSY (the access gate is not free),
// NOT_SEALED (no sealed preview). The look's results are recorded with
// publish_commit_result: the outcome of the found row; IMPORT_ROLLED_BACK
// with cause PERSISTENCE_FAILURE when no row carries the token;
// COMMIT_OUTCOME_UNKNOWN when the look could not be made, failed (also a
// found row whose commit record could not be read) or its acknowledgement
// could not be verified; WORKSPACE_BUSY, recording nothing (the attempt stays
// in doubt), when the workspace was busy.
// The code of a look that never ran (its write transaction refused or failed
// before its body): WORKSPACE_BUSY for a busy lease or database,
// COMMIT_OUTCOME_UNKNOWN for every other refusal (locked, stale epoch,
// closing, an earlier write in doubt, a failed session store) or failure.
std::string_view unlooked_resolution_code(std::optional<domain::LeaseRefusal> refusal, bool busy);

std::expected<CommitOutcome, domain::ImportError> resolve_commit_outcome(
    import_host::HostContext& context, std::shared_ptr<app::WorkspaceAccessGate> access,
    const r5::WriteOptions& write_options = {});

}  // namespace tovren::import_commit
