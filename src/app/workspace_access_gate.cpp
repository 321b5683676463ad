// Shared and exclusive holds of the workspace access gate, and the holds by
// admission class.
#include "app/workspace_access_gate.h"

#include <thread>

namespace tovren::app {

bool WorkspaceAccessGate::try_acquire_shared() {
  std::lock_guard lock(mutex_);
  if (exclusive_ != 0) return false;
  ++shared_;
  return true;
}

void WorkspaceAccessGate::release_shared() {
  std::lock_guard lock(mutex_);
  if (shared_ != 0) --shared_;
}

bool WorkspaceAccessGate::try_acquire_background_shared() {
  std::lock_guard lock(mutex_);
  if (exclusive_ != 0) return false;
  ++shared_;
  ++background_;
  return true;
}

void WorkspaceAccessGate::release_background_shared() {
  std::lock_guard lock(mutex_);
  if (shared_ != 0) --shared_;
  if (background_ != 0) --background_;
}

bool WorkspaceAccessGate::try_acquire_exclusive() {
  std::lock_guard lock(mutex_);
  if (exclusive_ != 0 || shared_ != 0) return false;
  exclusive_ = 1;
  return true;
}

void WorkspaceAccessGate::release_exclusive() {
  std::lock_guard lock(mutex_);
  exclusive_ = 0;
}

std::uint64_t WorkspaceAccessGate::shared_holders() const {
  std::lock_guard lock(mutex_);
  return shared_;
}

std::uint64_t WorkspaceAccessGate::background_holders() const {
  std::lock_guard lock(mutex_);
  return background_;
}

bool WorkspaceAccessGate::exclusive_held() const {
  std::lock_guard lock(mutex_);
  return exclusive_ != 0;
}

std::expected<AccessGateHold, AdmissionRefusal> acquire_access(const std::shared_ptr<WorkspaceAccessGate>& gate,
                                                              AdmissionClass admission) {
  switch (admission) {
    case AdmissionClass::NoHold: return AccessGateHold();
    case AdmissionClass::Shared: {
      AccessGateHold hold(gate, AccessGateHold::Mode::Shared);
      if (!hold.held()) return std::unexpected(AdmissionRefusal::SharedRefused);
      return hold;
    }
    case AdmissionClass::Exclusive: break;
  }
  AccessGateHold hold(gate, AccessGateHold::Mode::Exclusive);
  if (!hold.held()) return std::unexpected(AdmissionRefusal::ExclusiveRefused);
  return hold;
}

std::expected<AccessGateHold, AdmissionRefusal> acquire_exclusive_after_readers(
    const std::shared_ptr<WorkspaceAccessGate>& gate, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    AccessGateHold hold(gate, AccessGateHold::Mode::Exclusive);
    if (hold.held()) return hold;
    if (!gate || gate->exclusive_held() || gate->background_holders() != 0 ||
        std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(AdmissionRefusal::ExclusiveRefused);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<AccessGateHold, AdmissionRefusal> acquire_operation_access(
    const std::shared_ptr<WorkspaceAccessGate>& gate, AdmissionClass admission, std::chrono::milliseconds wait) {
  switch (admission) {
    case AdmissionClass::NoHold: return AccessGateHold();
    case AdmissionClass::Shared: {
      AccessGateHold hold(gate, AccessGateHold::Mode::BackgroundShared);
      if (!hold.held()) return std::unexpected(AdmissionRefusal::SharedRefused);
      return hold;
    }
    case AdmissionClass::Exclusive: break;
  }
  return acquire_exclusive_after_readers(gate, wait);
}

}  // namespace tovren::app
