// The commands that open, follow and steer one import attempt: import_start
// (the account-choice precheck of a statement, the host's slot, the file
// dialog and the attempt's host thread), import_status (the attempt's kind,
// state, phase, progress, records read, preview handle and error, read
// without a host job; with a null handle, of the attempt the host holds),
// import_cancel, import_continue_duplicate and import_close_attempt. Each
// runs in the import command frame (commands/import_frame.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "app/command_request.h"
#include <expected>

#include "base/json.h"
#include "domain/outcome_codes.h"

namespace tovren::import_host {
struct AttemptEntry;
class ImportHost;
}

namespace tovren::commands {

void import_start(app::CommandRequest request);
void import_status(app::CommandRequest request);
void import_cancel(app::CommandRequest request);
void import_continue_duplicate(app::CommandRequest request);
void import_close_attempt(app::CommandRequest request);

// The work of import_continue_duplicate: a duplicate_source attempt becomes
// processing and its host thread resumes the pipeline past the duplicate;
// INVALID_STATE in any other state, HOST_BUSY (the state given back) when the
// host thread takes no job.
std::expected<void, domain::ImportError> continue_duplicate_attempt(import_host::ImportHost& host,
                                                                    std::string_view handle);

// The names of the attempt's state and phase bytes as the status writes
// them (every state from 12 up is "closed"; phases 0 and above 4 are
// "identifying").
std::string_view attempt_state_name(std::uint8_t state);
std::string_view attempt_phase_name(std::uint8_t phase);

// The AttemptStatus reply of an attempt, or HOST_UNAVAILABLE when its preview
// mutex is poisoned while a preview handle is owed. Its `records_read` is the
// count of records the staging read, also after its read ended: the last
// count of the read is the count it reached.
std::expected<json::Json, domain::ImportError> attempt_status_json(const import_host::AttemptEntry& entry);

}  // namespace tovren::commands
