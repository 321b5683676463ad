// The contact rebuild of migration 7: the text is cut into seven named phases,
// run in order inside the runner's transaction, and the result is proven
// against the evidence taken before (row copies, stored definitions, the whole
// schema object list). Nothing here commits, rolls back or changes a pragma;
// every failure leaves the transaction for the runner to roll back.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"
#include "infrastructure/database/migration_runner.h"

namespace tovren::database {

struct Migration7Phase {
  std::string name;
  std::string_view body;  // a slice of the migration text
};

// The seven phases, or RebuildPreflight "rebuild-chunks" / "rebuild-chunk-empty".
DatabaseResult<std::vector<Migration7Phase>> split_migration7_phases(std::string_view text);

// Precondition: inside the runner's transaction with foreign keys off.
DatabaseResult<void> migration7_contact_rebuild(sqlite::Connection& connection, std::string_view text,
                                                const std::vector<Migration7Phase>& phases,
                                                const Migration7Evidence& evidence);

DatabaseResult<void> validate_contact_rebuild(sqlite::Connection& connection, const Migration7Evidence& evidence,
                                              std::string_view text);

DatabaseResult<void> verify_migration7_final_state(sqlite::Connection& connection,
                                                   const Migration7Evidence& evidence, std::string_view text);

// Drops the nine temporary evidence tables in one batch.
sqlite::SqliteResult<void> drop_migration7_evidence(sqlite::Connection& connection);

// Supporting queries (parameterless SQL).
sqlite::SqliteResult<bool> result_sets_equal(sqlite::Connection& connection, std::string_view first,
                                             std::string_view second);
sqlite::SqliteResult<bool> query_has_row(sqlite::Connection& connection, std::string_view sql);
sqlite::SqliteResult<std::string> stored_definition(sqlite::Connection& connection, std::string_view type,
                                                    std::string_view name);
sqlite::SqliteResult<bool> integrity_check_ok(sqlite::Connection& connection);

// The evidence tables: name, source table, ordering keys (m7_old_contact first).
struct EvidenceTable {
  std::string_view name;
  std::string_view source;
  std::string_view keys;
};
std::span<const EvidenceTable> migration7_evidence_tables();

}  // namespace tovren::database
