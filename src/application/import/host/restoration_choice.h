// The host calls of the restoration commands of a contact re-import: reading
// the restoration options, and applying a choice, which stages the attempt
// again and answers the new preview handle.
//
// The gate of both calls, by the attempt's state byte and its
// restoration-pending flag: processing (0) with the flag, preview (2) and
// acknowledged (3) go on; committing (4) COMMIT_IN_PROGRESS, stale (7)
// STALE_PREVIEW, unknown (8) COMMIT_OUTCOME_UNKNOWN; anything else
// CONTACT_RESTORATION_CHOICE_INVALID.
//
// Invariants of the choice:
// - before its job is sent the attempt moves to processing with the flag
//   clear, by compare-and-exchange (a lost exchange answers HOST_BUSY), so no
//   other choice, commit or sealed-preview read can start meanwhile;
// - whatever failure the call ends with, the state and the flag are put back
//   as they were read, but only while the state is still processing: a state
//   somebody else changed meanwhile (a cancel) is left alone;
// - the new preview handle is published on the host thread first, then under
//   the attempt's preview lock; when that lock is poisoned the host's copy is
//   rolled back too, so both keep naming the same preview;
// - the state moves to preview through set_attempt_status, which never
//   replaces cancelling.
//
// Threads: the calls on any command thread; the jobs on the attempt's host
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "application/import/host/import_host.h"
#include "domain/outcome_codes.h"
#include "domain/staging/restoration_options.h"
#include "application/import/host/restoration_restaging.h"

namespace tovren::import_host {

// The gate above; success or the refusal's code.
std::expected<void, domain::ImportError> restoration_gate(std::uint8_t state, bool pending);

// `admit` gives the jobs their leave of the workspace admission.
std::expected<domain::staging::RestorationOptions, domain::ImportError> call_restoration_options(
    ImportHost& host, std::string_view attempt_handle, WorkspaceAdmit admit = {});

// `policy` is 1 or 2. Answers the new preview handle.
std::expected<std::string, domain::ImportError> call_choose_restoration(ImportHost& host,
                                                                        std::string_view attempt_handle,
                                                                        domain::staging::RestorationPolicy policy,
                                                                        WorkspaceAdmit admit = {});

// The choice's publication on the host thread, after the re-staging
// succeeded: IMPORT_CANCELLED when a cancel was requested; else the preview
// stores are emptied, `new_handle` becomes the host's and the attempt's
// current preview handle (HOST_UNAVAILABLE, the host's copy rolled back, when
// the attempt's preview lock is poisoned), the flag is cleared and the state
// becomes preview.
std::expected<std::string, domain::ImportError> publish_restoration_choice(HostContext& context,
                                                                           std::string new_handle);

}  // namespace tovren::import_host
