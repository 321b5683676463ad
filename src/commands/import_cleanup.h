// The commands that clear what keeps a session from closing after import
// trouble: acknowledge_preserved_leftovers (the staging leftovers that the
// authenticated start-up clean-up kept leave the count of unknown outcomes,
// an attempt of unknown outcome whose host thread has ended is released, and
// the remaining close-blocker counts are answered) and import_retry_cleanup
// (the failed release of an attempt's staging is tried again on its host
// thread). Both run in the blocking style of the import command frame.
#pragma once

#include <expected>
#include <string_view>

#include "app/command_request.h"
#include "base/json.h"
#include "domain/outcome_codes.h"

namespace tovren::import_host {
class ImportHost;
}

namespace tovren::commands {

void acknowledge_preserved_leftovers(app::CommandRequest request);
void import_retry_cleanup(app::CommandRequest request);

// The work of the two commands after the frame's lease.
std::expected<json::Json, domain::ImportError> acknowledge_leftovers(import_host::ImportHost& host);
std::expected<void, domain::ImportError> retry_attempt_cleanup(import_host::ImportHost& host, std::string_view handle);

}  // namespace tovren::commands
