// check_bootstrap_tables.
#include "infrastructure/database/bootstrap_check.h"

#include <optional>
#include <string>

#include "infrastructure/database/connection.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {
namespace {

using durability::R5Error;

// The stored CREATE text of a table of "main"; nullopt for no row or no text.
sqlite::SqliteResult<std::optional<std::string>> table_sql(sqlite::Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT sql FROM main.sqlite_schema WHERE type='table' AND name=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto b = statement->bind_text(1, name); !b) return std::unexpected(b.error());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  // Done has to be ruled out before the column is inspected, because without a row there is no
  // column value to read.
  if (*step == sqlite::StepResult::Done || statement->column_type(0) != sqlite::ColumnType::Text) {
    return std::optional<std::string>{};
  }
  // The text belongs to the statement, which ends with this function, so it is copied out.
  return std::optional<std::string>(std::string(statement->column_text(0)));
}

}  // namespace

std::expected<void, R5Error> check_bootstrap_tables(sqlite::Connection& connection,
                                                    std::uint32_t expected_dek_generation) {
  // Running the reference text through SQLite gives it the same stored form as the live table, so
  // the two can be compared as strings. Even a difference in spacing counts as a mismatch.
  auto reference = open_memory_database();
  if (!reference || !reference->exec(kBootstrapTablesSql)) return std::unexpected(R5Error::R5WriteFailed);
  for (std::string_view name : {std::string_view("tovren_txn"), std::string_view("tovren_compat")}) {
    auto live = table_sql(connection, name);
    // A failed lookup on the live connection is reported as a rejection, just like a missing
    // table. A failure on the reference side says nothing about the workspace and gives
    // R5WriteFailed.
    if (!live || !*live) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
    auto expected = table_sql(*reference, name);
    if (!expected || !*expected) return std::unexpected(R5Error::R5WriteFailed);
    if (**live != **expected) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  }
  auto statement = connection.prepare("SELECT id,dek_generation FROM main.tovren_compat");
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto first = statement->step();
  if (!first) return std::unexpected(R5Error::R5WriteFailed);
  // The types are tested before the values because SQLite converts on reading: a stored text '1'
  // would otherwise pass as the integer 1.
  if (*first != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_type(1) != sqlite::ColumnType::Integer || statement->column_int64(0) != 1 ||
      statement->column_int64(1) != static_cast<std::int64_t>(expected_dek_generation)) {
    return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  }
  // The query has no WHERE or LIMIT, so a second step that finds a row proves that the table holds
  // more than one.
  auto second = statement->step();
  if (!second) return std::unexpected(R5Error::R5WriteFailed);
  if (*second == sqlite::StepResult::Row) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  // Only the success of the read matters here; the row's contents are not used.
  if (auto txn = read_r5_txn_row(connection); !txn) return std::unexpected(txn.error());
  return check_no_foreign_sqlite_objects(connection);
}

}  // namespace tovren::database
