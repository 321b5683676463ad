// The check of the two bootstrap tables of the write discipline on a workspace
// connection: their stored definitions byte for byte against the reference
// text, the single tovren_compat row with the expected data-key generation,
// the tovren_txn row, and no foreign SQLite object. Reads only.
#pragma once

#include <cstdint>
#include <expected>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::database {

// WORKSPACE_COMPATIBILITY_REJECTED for a definition or row that differs,
// R5_WRITE_FAILED when the reference or a statement fails, and the codes of
// read_r5_txn_row and check_no_foreign_sqlite_objects.
std::expected<void, durability::R5Error> check_bootstrap_tables(sqlite::Connection& connection,
                                                                std::uint32_t expected_dek_generation);

}  // namespace tovren::database
