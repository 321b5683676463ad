// The binding read of an export scope.
#include "infrastructure/committed/workspace_binding.h"

namespace tovren::committed {

// Looks up one row, by import or by account, and turns its single column into the matching kind of
// binding. An import id takes precedence: when both ids are given, the account id is not looked
// at. A missing row is an ordinary empty answer, while a failed call or a column of another type
// is a storage error.
ReadResult<std::optional<durability::WorkspaceBinding>> read_workspace_binding(
    sqlite::Connection& connection, std::optional<std::int64_t> account_id, std::optional<std::int64_t> import_id) {
  const bool by_import = import_id.has_value();
  auto statement = connection.prepare(by_import ? "SELECT confirmation_token FROM committed_import WHERE import_id=?1"
                                                : "SELECT raw_d FROM account WHERE account_id=?1");
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  const std::optional<std::int64_t> id = by_import ? import_id : account_id;
  // Without either id NULL is bound, and in SQL account_id=NULL is true for no row, so the step
  // ends in the empty answer below.
  auto bound = id ? statement->bind_int64(1, *id) : statement->bind_null(1);
  if (!bound) return std::unexpected(WorkspaceReadError::storage(bound.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row) return std::optional<durability::WorkspaceBinding>();
  if (by_import) {
    if (statement->column_type(0) != sqlite::ColumnType::Blob) return std::unexpected(WorkspaceReadError::storage());
    const auto token = statement->column_blob(0);
    return std::optional<durability::WorkspaceBinding>(
        durability::ImportBinding{std::vector<std::uint8_t>(token.begin(), token.end())});
  }
  if (statement->column_type(0) != sqlite::ColumnType::Text) return std::unexpected(WorkspaceReadError::storage());
  return std::optional<durability::WorkspaceBinding>(
      durability::AccountBinding{std::string(statement->column_text(0))});
}

}  // namespace tovren::committed
