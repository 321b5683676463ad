// The workspace_state row as the re-evaluation reads it (its rule version,
// classified fingerprint and preview revision), and the mapping of database
// failures onto the re-evaluation's error codes that every re-evaluation
// statement uses.
//
// Contract: runs on the given connection inside an open transaction (a read
// snapshot or the write transaction) and leaves it as it was. Caller's
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"
#include "domain/reevaluation.h"

namespace tovren::committed {

struct ReevaluationStateRow {
  std::string active_rule_version;
  // The stored bytes as they are (any length); none for NULL.
  std::optional<std::vector<std::uint8_t>> classified_fingerprint;
  std::int64_t preview_revision = 0;
};

// An interrupted statement is "REEVALUATION_CANCELLED", a busy or locked one
// "WORKSPACE_BUSY", a full disk "REEVALUATION_FAILED" with the detail
// "DiskFull", anything else "REEVALUATION_FAILED".
domain::ReevaluationError reevaluation_db_error(const sqlite::SqliteError& error);

// "SELECT active_rule_version,classified_fingerprint,preview_revision FROM
// workspace_state WHERE singleton=1". No row, or a row whose columns do not
// have their types, is "REEVALUATION_FAILED"; statement errors map as above.
std::expected<ReevaluationStateRow, domain::ReevaluationError> read_reevaluation_state_row(
    sqlite::Connection& connection);

}  // namespace tovren::committed
