// The leased read: access hold, lease, connection mutex, snapshot, read,
// re-check, release.
#include "app/leased_read.h"

#include "infrastructure/durability/workspace_connection.h"

namespace tovren::app {
namespace {

std::string session_code(LeaseRefusal refusal, std::string_view failure_code) {
  return std::string(session_check_outcome_code(refusal).value_or(failure_code));
}

}  // namespace

std::expected<void, std::string> run_leased_read(const SessionTicket& ticket, std::string_view failure_code,
                                                 const SnapshotRead& read, const LeasedReadOptions& options) {
  // Released after the lease (declared first, destroyed last).
  AccessGateHold hold;
  if (options.access) {
    auto granted = acquire_access(options.access, AdmissionClass::Shared);
    if (!granted) return std::unexpected(std::string("WORKSPACE_BUSY"));
    hold = std::move(*granted);
  }
  auto lease = take_workspace_lease(ticket, kLeaseModeRead, options.lease_wait);
  if (!lease) return std::unexpected(session_code(lease.error().refusal, failure_code));

  std::expected<void, std::string> outcome;
  {
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease->workspace()->connection;
    if (!cell) return std::unexpected(std::string(failure_code));
    // A poisoned mutex is answered without touching the connection.
    auto record = cell->lock();
    if (!record) return std::unexpected(std::string(failure_code));
    auto snapshot = database::open_read_snapshot(**record, options.stop_hook, options.rule_set);
    if (!snapshot) return std::unexpected(std::string(failure_code));
    outcome = read(*snapshot);
    // The snapshot closes before the connection mutex is unlocked.
  }
  if (auto still = check_workspace_lease(lease->controller(), lease->epoch()); !still) {
    return std::unexpected(session_code(still.error(), failure_code));
  }
  release_workspace_lease(std::move(*lease));
  return outcome;
}

std::expected<DetachedSnapshot, std::string> open_detached_snapshot(const SessionTicket& ticket,
                                                                    std::string_view failure_code,
                                                                    const WriteReservation& reservation,
                                                                    const LeasedReadOptions& options) {
  if (!reservation.held()) return std::unexpected(std::string(failure_code));
  auto lease = take_workspace_lease(ticket, kLeaseModeRead, options.lease_wait);
  if (!lease) return std::unexpected(session_code(lease.error().refusal, failure_code));
  std::optional<DetachedSnapshot> opened;
  {
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease->workspace()->connection;
    if (!cell) return std::unexpected(std::string(failure_code));
    auto record = cell->lock();
    if (!record) return std::unexpected(std::string(failure_code));
    auto snapshot = database::open_read_snapshot(**record, options.stop_hook, options.rule_set);
    if (!snapshot) return std::unexpected(std::string(failure_code));
    database::TxnRow state;
    state.seq = (*record)->anchor_state.committed.seq;
    state.nonce = (*record)->anchor_state.committed.nonce;
    opened.emplace(DetachedSnapshot{std::move(*snapshot), state, lease->epoch()});
  }
  if (auto still = check_workspace_lease(lease->controller(), lease->epoch()); !still) {
    return std::unexpected(session_code(still.error(), failure_code));
  }
  release_workspace_lease(std::move(*lease));
  return std::move(*opened);
}

LeasedReadOptions committed_read_options(std::shared_ptr<WorkspaceAccessGate> access) {
  LeasedReadOptions options;
  options.stop_hook = database::never_stopped();
  options.rule_set = domain::shared_built_in_rule_set();
  options.access = std::move(access);
  return options;
}

}  // namespace tovren::app
