// The acknowledgements of a sealed import attempt's warnings: the staging of
// one acknowledgement in the attempt's scratch database, and the host jobs
// of the two commands that read and give them.
//
// An acknowledgement is a row of the scratch database's staged_ack table (the
// only table of a sealed scratch database that still takes rows); the first
// acknowledgement of a code keeps its time, and none is ever withdrawn. The
// commit carries them into the workspace.
//
// The acknowledgement state itself is read by read_ack_state
// (import_reply_records.h), which every import command shares.
//
// Threads: the attempt's import host thread only. stage_acknowledgement
// holds the staging record's lock from the state check to the end of the
// insert, so the state cannot change between them.
#pragma once

#include <expected>

#include "application/import/host/host_context.h"
#include "application/import/preview/import_reply_records.h"
#include "domain/finding_codes.h"
#include "domain/outcome_codes.h"

namespace tovren::import_preview {

// Stages one acknowledgement of `code` at the host clock's local time; an
// acknowledgement already staged is not written again. The staging state
// becomes acknowledged. Refusals: INTERNAL_ERROR (poisoned record, no scratch
// connection, no clock, a refused insert), STALE_PREVIEW,
// COMMIT_OUTCOME_UNKNOWN, COMMIT_IN_PROGRESS, INVALID_STATE (a state other
// than sealed or acknowledged, or a store that takes no more rows),
// NOT_SEALED, SNAPSHOT_INTEGRITY (a statement the plan guard refused).
std::expected<void, domain::ImportError> stage_acknowledgement(import_host::HostContext& context,
                                                               domain::FindingCode code);

// The host job bodies after the base preamble.
std::expected<AckState, domain::ImportError> ack_state_host_job(import_host::HostContext& context);
// ACK_NOT_REQUIRED when the preview does not require `code`; after a staged
// acknowledgement the attempt state moves from preview or rolled_back to
// acknowledged.
std::expected<AckState, domain::ImportError> acknowledge_host_job(import_host::HostContext& context,
                                                                  domain::FindingCode code);

}  // namespace tovren::import_preview
