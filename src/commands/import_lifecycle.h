// The outcome of an import attempt whose commit was interrupted:
// import_resolve_outcome admits one import operation, moves the attempt from
// "unknown" to committing and has its host thread look the attempt's
// confirmation token up in the workspace, in a write transaction of its own.
// Found, the attempt is committed and its staging released; not found, it is
// rolled back. A look that could not be made leaves the attempt "unknown"
// (WORKSPACE_BUSY or COMMIT_OUTCOME_UNKNOWN), so it can be asked again.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "app/command_request.h"
#include "app/workspace_access_gate.h"
#include "application/import/commit/commit_service.h"
#include "domain/outcome_codes.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_host {
class ImportHost;
}

namespace tovren::commands {

void import_resolve_outcome(app::CommandRequest request);

// True for the codes after which the attempt is "unknown" again at once:
// HOST_BUSY, WORKSPACE_BUSY, PREVIEW_NOT_FOUND, ACCOUNT_TRANSITION_REQUIRED.
bool is_resolution_retryable(std::string_view code);

// The command's work after the session lease. `write_options` reaches the
// look's write transaction (tests only).
std::expected<import_commit::CommitOutcome, domain::ImportError> resolve_attempt_outcome(
    import_host::ImportHost& host, std::shared_ptr<app::WorkspaceAccessGate> access, std::string_view attempt_handle,
    std::string_view preview_handle, r5::WriteOptions write_options = {});

}  // namespace tovren::commands
