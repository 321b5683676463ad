// The leased read: access hold, lease, connection mutex, snapshot, read,
// re-check, release.
#include "app/leased_read.h"

#include "infrastructure/durability/workspace_connection.h"

namespace tovren::app {
namespace {

std::string session_code(LeaseRefusal refusal, std::string_view failure_code) {
  return std::string(session_check_outcome_code(refusal).value_or(failure_code));
}

// Under the taken read lease `lease`: locks the workspace's connection (a
// poisoned mutex is answered without touching it), opens a read snapshot and
// hands it with the connection's record to `use`, which answers whether the
// read ended cleanly; the snapshot's connection is then kept for the next
// read (or closed, after a failed read or when `use` took the snapshot)
// before the mutex is unlocked. Then checks that the lease still holds and
// releases it.
template <typename Lease, typename Use>
std::expected<void, std::string> under_read_snapshot(Lease& lease, std::string_view failure_code,
                                                     const LeasedReadOptions& options, Use&& use) {
  {
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease.workspace()->connection;
    if (!cell) return std::unexpected(std::string(failure_code));
    auto record = cell->lock();
    if (!record) return std::unexpected(std::string(failure_code));
    auto snapshot = database::open_read_snapshot(**record, options.stop_hook, options.rule_set);
    if (!snapshot) return std::unexpected(std::string(failure_code));
    if (use(*snapshot, **record)) database::keep_read_snapshot(**record, std::move(*snapshot));
  }
  if (auto still = check_workspace_lease(lease.controller(), lease.epoch()); !still) {
    return std::unexpected(session_code(still.error(), failure_code));
  }
  release_workspace_lease(std::move(lease));
  return {};
}

// Under the lease `lease` granted beside a running write: opens a snapshot
// on the connection the write lent (database::open_snapshot_beside), hands it
// to `use` and keeps its connection for the next read beside the write when
// `use` answers that the read ended cleanly; then checks that the lease
// still holds and releases it. Nothing (the lease still held) when no
// snapshot could be had beside the write: the read is to wait for the
// write's end instead.
template <typename Use>
std::optional<std::expected<void, std::string>> beside_read_snapshot(WorkspaceLease& lease,
                                                                      std::string_view failure_code,
                                                                      const LeasedReadOptions& options, Use&& use) {
  std::expected<void, std::string> held;
  {
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease.workspace()->connection;
    if (!cell) return std::unexpected(std::string(failure_code));
    auto snapshot = database::open_snapshot_beside(*cell, options.stop_hook, options.rule_set);
    if (!snapshot) {
      if (snapshot.error() == database::BesideSnapshotFailure::Unavailable) return std::nullopt;
      held = std::unexpected(std::string(failure_code));
    } else if (use(*snapshot)) {
      database::keep_snapshot_beside(*cell, std::move(*snapshot));
    }
  }
  if (auto still = check_workspace_lease(lease.controller(), lease.epoch()); !still) {
    return std::unexpected(session_code(still.error(), failure_code));
  }
  release_workspace_lease(std::move(lease));
  return held;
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
  // Beside a running write the read sees the committed state before it.
  std::optional<std::expected<WorkspaceLease, LeaseFailure>> lease;
  lease.emplace(take_workspace_lease(ticket, kLeaseModeRead, options.lease_wait, nullptr, options.beside));
  if (!*lease) return std::unexpected(session_code(lease->error().refusal, failure_code));

  std::expected<void, std::string> outcome;
  if ((*lease)->beside()) {
    auto beside = beside_read_snapshot(**lease, failure_code, options, [&](database::ReadSnapshot& snapshot) {
      outcome = read(snapshot);
      return outcome.has_value();
    });
    if (beside) {
      if (!*beside) return std::unexpected(beside->error());
      return outcome;
    }
    // The write holds the file: no read goes on beside it any more, and this
    // one waits for its end.
    refuse_reads_beside(**lease);
    release_workspace_lease(std::move(**lease));
    lease.reset();
    lease.emplace(take_workspace_lease(ticket, kLeaseModeRead, options.lease_wait));
    if (!*lease) return std::unexpected(session_code(lease->error().refusal, failure_code));
  }
  auto held = under_read_snapshot(**lease, failure_code, options, [&](auto& snapshot, auto&) {
    outcome = read(snapshot);
    return outcome.has_value();
  });
  if (!held) return std::unexpected(held.error());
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
  const auto epoch = lease->epoch();
  auto held = under_read_snapshot(*lease, failure_code, options, [&](auto& snapshot, auto& record) {
    database::TxnRow state;
    state.seq = record.anchor_state.committed.seq;
    state.nonce = record.anchor_state.committed.nonce;
    opened.emplace(DetachedSnapshot{std::move(snapshot), state, epoch});
    // It outlives the mutex: its connection is closed when it is dropped.
    return false;
  });
  if (!held) return std::unexpected(held.error());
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
