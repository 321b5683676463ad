// The identity checks of a statement import's rows, run once per import
// (schema objects of migration 18). A statement commit marks its import in
// statement_rows_unchecked before it inserts the import's transactions,
// occurrences and phone entries; while the mark is there the row triggers
// leave those rows to check_marked_statement_rows, which proves every one of
// them against the same rules in set-based statements and removes the mark.
// A mark cannot outlive its write: its deferred reference is never resolved,
// so a COMMIT that still holds one fails, and the open check refuses a
// workspace that holds one (statement_rows_marked).
//
// Contract: every call runs on the caller's connection and thread, inside
// the caller's write transaction (statement_rows_marked inside a read).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/sqlite_connection.h"

namespace tovren::database {

// The schema version from which a statement's rows are checked once per
// import.
inline constexpr std::int32_t kStatementRowChecksSchemaVersion = 18;

enum class StatementRowCheckFailure {
  // A statement failed, or the mark to remove was not there.
  Statement,
  // A row breaks a rule: the code names it.
  Refused,
};

struct StatementRowCheckError {
  StatementRowCheckFailure failure = StatementRowCheckFailure::Statement;
  // The code the row trigger raises for the first row found to break a rule
  // (the rows in identifier order, occurrences before phone entries, each
  // row's rules in the trigger's order); empty for Statement.
  std::string code;
};

// Marks `import_id`: its occurrences, and its transaction phone entries whose
// identifier is `first_phone_id` or more, are left to the check.
std::expected<void, StatementRowCheckError> mark_statement_rows(sqlite::Connection& connection,
                                                                std::int64_t import_id, std::int64_t first_phone_id);

// Proves every occurrence of the marked import and every transaction phone
// entry of it from the marked identifier on, then removes the mark. Refused
// with the trigger's code when a row breaks a rule (the mark stays: the write
// must be rolled back), Statement otherwise.
std::expected<void, StatementRowCheckError> check_marked_statement_rows(sqlite::Connection& connection,
                                                                        std::int64_t import_id);

// Whether any import is marked. Statement when it cannot be read.
std::expected<bool, StatementRowCheckFailure> statement_rows_marked(sqlite::Connection& connection);

// Whether a table names rows a write was to fold from the table itself
// (change_log_bulk_rows). Statement when it cannot be read.
std::expected<bool, StatementRowCheckFailure> bulk_rows_left_to_a_fold(sqlite::Connection& connection);

}  // namespace tovren::database
