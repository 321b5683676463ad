// The never-stopped, built-in-rules read context.
#include "infrastructure/committed/workspace_read_context.h"

#include "domain/rule_set.h"

namespace tovren::committed {

// The connection comes in by value and is moved on into the wrap, so a caller holds no usable
// handle of its own afterwards.
std::expected<database::ReadSnapshot, database::SnapshotError> begin_workspace_read(sqlite::Connection connection) {
  return database::wrap_read_snapshot(std::move(connection), database::never_stopped(),
                                      domain::shared_built_in_rule_set());
}

// The record is only borrowed here, and the failure type differs from begin_workspace_read's.
std::expected<database::ReadSnapshot, database::SessionSnapshotFailure> open_workspace_read(
    durability::WorkspaceConnection& record) {
  return database::open_read_snapshot(record, database::never_stopped(), domain::shared_built_in_rule_set());
}

}  // namespace tovren::committed
