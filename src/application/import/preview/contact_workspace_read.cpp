// The workspace read frame of the contact preview jobs.
#include "application/import/preview/contact_workspace_read.h"

#include "app/workspace_lease.h"
#include "application/import/host/host_context.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::import_preview {
namespace {

using domain::LeaseRefusal;

domain::ImportError lease_refusal_error(LeaseRefusal refusal) {
  switch (refusal) {
    case LeaseRefusal::WorkspaceLocked:
    case LeaseRefusal::SessionStaleEpoch: return domain::user_message_for_code("WORKSPACE_LOCKED");
    case LeaseRefusal::SessionBusy: return domain::user_message_for_code("WORKSPACE_BUSY");
    case LeaseRefusal::SessionClosing: return domain::user_message_for_code("APP_CLOSING");
    case LeaseRefusal::WriteUnacknowledged: return preview_error("COMMIT_OUTCOME_UNKNOWN");
    case LeaseRefusal::SessionStorageFailed: break;
  }
  return preview_error("PERSISTENCE_UNAVAILABLE");
}

domain::ImportError recheck_error(LeaseRefusal refusal) {
  return domain::user_message_for_code(refusal == LeaseRefusal::SessionClosing ? "APP_CLOSING" : "WORKSPACE_LOCKED");
}

// Puts the primary connection back into the strict mode unless the set-up
// finished (which leaves it strict itself).
class StrictModeGuard {
 public:
  explicit StrictModeGuard(durability::WorkspaceConnection& record) : record_(record) {}
  StrictModeGuard(const StrictModeGuard&) = delete;
  StrictModeGuard& operator=(const StrictModeGuard&) = delete;
  ~StrictModeGuard() {
    if (armed_) (void)database::set_workspace_authorizer(record_, database::AuthorizerMode::Locked);
  }
  void disarm() { armed_ = false; }

 private:
  durability::WorkspaceConnection& record_;
  bool armed_ = true;
};

}  // namespace

std::expected<database::ReadSnapshot, domain::ImportError> open_preview_snapshot(
    durability::WorkspaceConnection& record) {
  StrictModeGuard strict(record);
  auto snapshot = database::open_read_snapshot(record, nullptr, nullptr);
  if (!snapshot) {
    // Not for checks that could not look at the files (a folder the user may
    // no longer use): the next read looks again.
    if (!snapshot.error().folder_denied) record.retired = true;
    return std::unexpected(preview_error("PERSISTENCE_UNAVAILABLE"));
  }
  strict.disarm();
  return std::move(*snapshot);
}

PreviewResult<void> preview_workspace_read(const app::SessionTicket& ticket, const WorkspaceBody& body,
                                           std::chrono::milliseconds lease_wait) {
  // 1.
  auto lease = app::take_workspace_lease(ticket, app::kLeaseModeRead, lease_wait);
  if (!lease) return std::unexpected(lease_refusal_error(lease.error().refusal));
  PreviewResult<void> result;
  {
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell =
        lease->workspace() ? lease->workspace()->connection : nullptr;
    auto record = cell ? cell->lock() : std::nullopt;
    if (!record) {
      // 2. A poisoned lock: nothing of the connection is touched.
      result = std::unexpected(preview_error("PERSISTENCE_UNAVAILABLE"));
    } else {
      // 3. to 9., then 10.
      auto snapshot = open_preview_snapshot(**record);
      if (!snapshot) result = std::unexpected(std::move(snapshot.error()));
      else result = body(snapshot->connection());
      // The snapshot closes here, before the connection's lock is given back.
    }
  }
  // 12.
  if (auto still = app::check_workspace_lease(lease->controller(), lease->epoch()); !still)
    result = std::unexpected(recheck_error(still.error()));
  // 13.
  app::release_workspace_lease(std::move(*lease));
  return result;
}

WorkspaceReader session_workspace_reader(const HostContext& context) {
  std::shared_ptr<const import_host::ImportHostDependencies> deps = context.deps;
  return [deps](const WorkspaceBody& body) -> PreviewResult<void> {
    if (!deps) return std::unexpected(domain::user_message_for_code("WORKSPACE_LOCKED"));
    return preview_workspace_read(deps->ticket, body);
  };
}

}  // namespace tovren::import_preview
