// What ties an export to the workspace it was taken from: the committed
// import's confirmation token for an export of one import, or the account's
// recorded text (raw_d) for an export of an account's results. Read by the
// export job inside its snapshot and by the recording of an export receipt,
// which refuses a receipt whose binding no longer matches.
//
// Contract: one statement on the given connection, prepared and finalized
// within the call; never writes. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/workspace_read_error.h"
#include "infrastructure/durability/export_journal.h"

namespace tovren::committed {

// With an import id: the import's confirmation token (ImportBinding); without
// one: the raw_d of the account (AccountBinding; an absent account id binds
// NULL and finds nothing). None when the row is missing; Storage when the
// statement fails or the column is not of the expected type.
ReadResult<std::optional<durability::WorkspaceBinding>> read_workspace_binding(
    sqlite::Connection& connection, std::optional<std::int64_t> account_id, std::optional<std::int64_t> import_id);

}  // namespace tovren::committed
