// Statement-import commands: acknowledgements and confirm.
//
// import_ack_state answers the acknowledgement state of a sealed preview;
// import_acknowledge stages the acknowledgement of one warning code and
// answers the new state; import_confirm moves the attempt to committing,
// has its host thread commit it under the exclusive hold of the workspace
// access gate and answers the commit's outcome (a committed attempt answers
// its kept outcome again, writing nothing). Each runs in the import command
// frame (commands/import_frame.h) in the blocking style.
//
// A confirm whose job is refused before the commit was called gives the
// attempt back the state it had; a confirm whose job was taken but never
// answered leaves the attempt's outcome in doubt ("unknown"), to be settled
// by import_resolve_outcome.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "app/command_request.h"
#include "app/workspace_access_gate.h"
#include "application/import/preview/acknowledgements.h"
#include "application/import/commit/commit_service.h"
#include "application/import/commit/statement_confirm.h"
#include "base/json.h"
#include "domain/finding_codes.h"
#include "domain/outcome_codes.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_host {
class ImportHost;
}

namespace tovren::commands {

void import_acknowledge(app::CommandRequest request);
void import_ack_state(app::CommandRequest request);
void import_confirm(app::CommandRequest request);

// The accountTransitionAck argument: null (or `value` null for a missing
// key) is none; an object of exactly the keys kind, head_activation_id and
// incoming_raw_d, or an array of those three values in that order, with kind
// "Replace" (or {"Replace": null}), a whole number within signed 64 bits and
// a string, is given; anything else is unreadable.
import_commit::TransitionAckArgument decode_transition_ack(const json::Json* value);

// The JSON reply of a known commit outcome: restoration (contact imports
// only), counts (the seven preview counts; collisions and invalid records 0),
// committed_at, cleanup_pending.
json::Json commit_outcome_json(const import_commit::CommitOutcome& outcome);

// The work of the three commands after the session lease.
std::expected<import_preview::AckState, domain::ImportError> attempt_ack_state(import_host::ImportHost& host,
                                                                              std::string_view attempt_handle,
                                                                              std::string_view preview_handle);
std::expected<import_preview::AckState, domain::ImportError> acknowledge_attempt(import_host::ImportHost& host,
                                                                                std::string_view attempt_handle,
                                                                                std::string_view preview_handle,
                                                                                domain::FindingCode code);
// `write_options` reaches the commit's write transaction (tests only).
std::expected<import_commit::CommitOutcome, domain::ImportError> send_confirm_job(
    import_host::ImportHost& host, std::shared_ptr<app::WorkspaceAccessGate> access,
    std::string_view attempt_handle, std::string_view preview_handle, const import_commit::TransitionAckArgument& ack,
    r5::WriteOptions write_options = {});

}  // namespace tovren::commands
