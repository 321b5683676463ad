// The session's workspace lease adapted to the write discipline.
#include "application/workspace/lifecycle/session_write_admission.h"

#include <optional>
#include <utility>

#include "app/session_events.h"

namespace tovren::keys {
namespace {

// Forwards the write discipline's calls to a lease (owned or borrowed).
class SessionWriteLease final : public r5::WriteLease {
 public:
  // lease_ points into this object's own owned_, so the object has to stay where it was built.
  // Both admissions therefore create it behind a unique_ptr.
  explicit SessionWriteLease(app::WorkspaceLease lease) : owned_(std::move(lease)), lease_(&*owned_) {}
  explicit SessionWriteLease(app::WorkspaceLease* borrowed) : lease_(borrowed) {}
  ~SessionWriteLease() override {
    // A borrowed lease leaves owned_ empty and is not released here, since its holder goes on
    // using it.
    if (owned_) app::release_workspace_lease(std::move(*owned_));
  }

  durability::WorkspaceConnectionCell& connection() override { return *lease_->workspace()->connection; }
  std::uint64_t epoch() const override { return lease_->epoch(); }
  bool session_closing() const override {
    // Either sign is enough: the closing mark of the workspace or the closing state of its gate. A
    // workspace without a gate is judged by the mark alone.
    const auto& workspace = lease_->workspace();
    if (workspace->closing.load() != 0) return true;
    return workspace->admission && workspace->admission->counts().closing;
  }
  void count_unknown_outcome_write() override {
    if (lease_->workspace()->admission) lease_->workspace()->admission->add_unknown_write();
  }
  void record_session_event(r5::WriteEvent event) override {
    app::record_session_event(lease_->controller(), event.epoch, event.outcome, std::move(event.codes));
  }
  bool let_reads_beside() override {
    // The call reports nothing back, so the answer is true in every case.
    app::let_reads_beside(*lease_);
    return true;
  }
  void end_reads_beside() override { app::end_reads_beside(*lease_); }

 private:
  std::optional<app::WorkspaceLease> owned_;
  app::WorkspaceLease* lease_;
};

class BorrowedAdmission final : public r5::WriteAdmission {
 public:
  explicit BorrowedAdmission(app::WorkspaceLease& lease) : lease_(&lease) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override {
    // The pointer is null once the lease has been handed out, so a second request is answered with
    // SessionBusy instead of sharing one lease between two writes.
    if (lease_ == nullptr || !lease_->workspace() || !lease_->workspace()->connection) {
      return std::unexpected(domain::LeaseRefusal::SessionBusy);
    }
    auto handed = std::make_unique<SessionWriteLease>(std::exchange(lease_, nullptr));
    return handed;
  }

 private:
  app::WorkspaceLease* lease_;
};

}  // namespace

std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> SessionWriteAdmission::acquire_write_lease() {
  auto lease = app::take_workspace_lease(ticket_, app::kLeaseModeWrite);
  if (!lease) return std::unexpected(lease.error().refusal);
  if (!lease->workspace() || !lease->workspace()->connection) {
    // No SessionWriteLease exists yet whose destructor would give the lease back, so it is
    // released by hand before the refusal.
    app::release_workspace_lease(std::move(*lease));
    return std::unexpected(domain::LeaseRefusal::WorkspaceLocked);
  }
  // From here the returned object owns the lease, and destroying it ends the writer's hold on the
  // session.
  return std::make_unique<SessionWriteLease>(std::move(*lease));
}

std::unique_ptr<r5::WriteAdmission> admission_over_lease(app::WorkspaceLease& lease) {
  return std::make_unique<BorrowedAdmission>(lease);
}

}  // namespace tovren::keys
