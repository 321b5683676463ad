// The next identifier of each workspace table whose writers number their own
// rows. Workspace rows are never renumbered: a table's next identifier is its
// largest identifier plus one (1 for an empty table), asked once per write
// and then handed out in order. The write transaction holds the workspace
// exclusively, so nothing else inserts between the question and the rows.
//
// Contract: each call runs one statement on the given connection (a write
// transaction's connection) and writes nothing. Runs on the caller's thread.
#pragma once

#include <cstdint>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/workspace_read_error.h"

namespace tovren::committed {

ReadResult<std::int64_t> next_import_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_source_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_account_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_transaction_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_occurrence_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_phone_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_generation_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_finding_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_activation_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_contact_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_card_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_property_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_reevaluation_id(sqlite::Connection& workspace);
ReadResult<std::int64_t> next_change_batch_id(sqlite::Connection& workspace);

}  // namespace tovren::committed
