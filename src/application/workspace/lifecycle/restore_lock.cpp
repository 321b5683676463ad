// The restore lock: the open workspace taken out of the controller.
#include "application/workspace/lifecycle/restore_lock.h"

#include <utility>

namespace tovren::keys {

std::expected<RestoreTakeover, domain::LeaseRefusal> lock_session_for_restore(app::SessionCloseGuard guard) {
  using domain::LeaseRefusal;
  // Every refusal ends the guard by its rollback (the gate reopens, the
  // session stays open and admitting work).
  const std::optional<std::uint64_t> epoch = app::next_session_epoch();
  if (!epoch) return std::unexpected(LeaseRefusal::SessionStorageFailed);
  const std::shared_ptr<app::AdmissionGate> gate = guard.admission();
  const std::shared_ptr<app::SessionController> controller = guard.controller();
  if (!gate || !controller) return std::unexpected(LeaseRefusal::WorkspaceLocked);
  if (!gate->drain()) return std::unexpected(LeaseRefusal::SessionBusy);
  std::shared_ptr<const std::filesystem::path> session_path = controller->session_path();
  if (!session_path) return std::unexpected(LeaseRefusal::SessionStorageFailed);
  auto taken = controller->take_open_workspace_for_restore();
  if (!taken) return std::unexpected(taken.error());
  app::AdmissionGate::reopen(gate, false);
  (*taken)->closing.store(0);
  return RestoreTakeover{std::move(*taken), *session_path, controller, *epoch};
}

}  // namespace tovren::keys
