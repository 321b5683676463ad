// The command side's operations on the session's import attempt: find it by
// its handle (or the one the host holds, whatever its handle), cancel it,
// close it (through the close job on its host thread) and release an attempt
// whose host thread has ended.
//
// Invariants:
// - the state byte changes here only by compare-and-swap (the host thread
//   changes it concurrently); an attempt whose commit is running (4) or whose
//   outcome is unknown (8) is never cancelled or closed here;
// - cancel and close hold their own admission of kind 6 for the call and
//   give it back on every path;
// - the slot mutex is never held while waiting for the host thread, and it
//   is taken before the attempt's permit mutex, never the reverse.
//
// Threads: any thread (command workers, the session close) while the
// attempt's host thread runs.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "application/import/host/import_host.h"
#include "domain/outcome_codes.h"

namespace tovren::import_host {

// The Active attempt with this handle: INTERNAL_ERROR (poisoned slot mutex),
// ATTEMPT_NOT_FOUND (no Active slot, another handle, or a closed attempt),
// WORKSPACE_LOCKED (the attempt's recorded epoch is not its ticket's).
std::expected<std::shared_ptr<AttemptEntry>, domain::ImportError> find_import_attempt(ImportHost& host,
                                                                                   std::string_view handle);

// The attempt the host holds, whatever its handle: the Active attempt that is
// not closed, or none (an Empty slot, or a start still in its file dialog);
// INTERNAL_ERROR and WORKSPACE_LOCKED as find_import_attempt.
std::expected<std::shared_ptr<AttemptEntry>, domain::ImportError> find_open_import_attempt(ImportHost& host);

// Admits itself (kind 6), finds the attempt, marks it abandoned and queues
// the discard job; then by state: 4 COMMIT_IN_PROGRESS, 5, 11 and 12
// ALREADY_TERMINAL, 8 COMMIT_OUTCOME_UNKNOWN, 9 and 10 success as they are;
// any other state is swapped to 9, the cancel is requested and the settle job
// queued (a refused send of either job is ignored). Success.
std::expected<void, domain::ImportError> cancel_import_attempt(ImportHost& host, std::string_view handle);

// Admits itself (kind 6), finds the attempt, marks it abandoned and queues
// the discard job; an attempt whose host thread has ended is released at once
// (release_import_attempt). Otherwise 4 COMMIT_IN_PROGRESS and 8
// COMMIT_OUTCOME_UNKNOWN; an attempt not committed, cancelled or failed is
// cancelled first (its refusal answered); then the close job runs on the host
// thread (HOST_UNAVAILABLE, HOST_BUSY, WORKSPACE_LOCKED as every host call).
// Once the close job has torn the attempt down (also when its reply was
// replaced by WORKSPACE_LOCKED because the session is closing) the slot, when
// it still holds this attempt, becomes Empty (a poisoned slot mutex:
// INTERNAL_ERROR) and the attempt's permit is released; the close job's
// refusal is answered as it came.
std::expected<void, domain::ImportError> close_import_attempt(ImportHost& host, std::string_view handle);

// Detaches an attempt: empties the slot when it holds this entry, releases
// the attempt's permit, gives a held gate count back unless the commit's
// outcome is unknown (state 8), and marks the attempt closed (state 12, but 8
// stays). INTERNAL_ERROR (nothing changed) when the slot mutex is poisoned.
std::expected<void, domain::ImportError> release_import_attempt(ImportHost& host, AttemptEntry& entry);

// INTERNAL_ERROR, after giving back the slot guard (for a start that finds
// the slot mutex poisoned while it returns a Reserved slot to Empty).
domain::ImportError import_internal_error(PoisonGuard& slot_guard);

}  // namespace tovren::import_host
