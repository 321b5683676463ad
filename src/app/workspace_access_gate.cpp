// Shared and exclusive holds of the workspace access gate, and the holds by
// admission class.
#include "app/workspace_access_gate.h"

namespace tovren::app {

// Counts shared holders and keeps one state byte for the write or exclusive hold; each request
// tests and changes them under one mutex and answers at once. Background holders are counted in
// both shared_ and background_, so an exclusive request sees every holder while a write looks only
// at the background ones. The acquire functions at the end wrap these calls in an AccessGateHold,
// which gives back the matching kind when dropped.
bool WorkspaceAccessGate::try_acquire_shared() {
  std::lock_guard lock(mutex_);
  if (held_ == kWhole) return false;
  ++shared_;
  return true;
}

void WorkspaceAccessGate::release_shared() {
  std::lock_guard lock(mutex_);
  if (shared_ != 0) --shared_;
}

bool WorkspaceAccessGate::try_acquire_background_shared() {
  std::lock_guard lock(mutex_);
  // Stricter than a short read: a whole hold that admits reads still refuses a background one.
  if (held_ != kFree) return false;
  ++shared_;
  ++background_;
  return true;
}

void WorkspaceAccessGate::release_background_shared() {
  std::lock_guard lock(mutex_);
  if (shared_ != 0) --shared_;
  if (background_ != 0) --background_;
}

bool WorkspaceAccessGate::try_acquire_write() {
  std::lock_guard lock(mutex_);
  if (held_ != kFree || background_ != 0) return false;
  held_ = kWrite;
  return true;
}

bool WorkspaceAccessGate::try_acquire_exclusive() {
  std::lock_guard lock(mutex_);
  // Reads let in by admit_reads may outlast the hold that admitted them; while shared_ is still 1,
  // the next exclusive request is refused.
  if (held_ != kFree || shared_ != 0) return false;
  held_ = kWhole;
  return true;
}

void WorkspaceAccessGate::admit_reads() {
  std::lock_guard lock(mutex_);
  // Only a plain whole hold changes; on a free gate or under a write the call does nothing.
  if (held_ == kWhole) held_ = kWholeAdmittingReads;
}

void WorkspaceAccessGate::release_exclusive() {
  std::lock_guard lock(mutex_);
  held_ = kFree;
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
  return held_ != kFree;
}

bool WorkspaceAccessGate::reads_admitted() const {
  std::lock_guard lock(mutex_);
  return held_ != kWhole;
}

std::expected<AccessGateHold, AdmissionRefusal> acquire_access(const std::shared_ptr<WorkspaceAccessGate>& gate,
                                                              AdmissionClass admission) {
  switch (admission) {
    // Granted, yet held() is false: a caller must go by the expected, not by the hold.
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

std::expected<AccessGateHold, AdmissionRefusal> acquire_write_access(const std::shared_ptr<WorkspaceAccessGate>& gate) {
  AccessGateHold hold(gate, AccessGateHold::Mode::Write);
  if (!hold.held()) return std::unexpected(AdmissionRefusal::ExclusiveRefused);
  return hold;
}

std::expected<AccessGateHold, AdmissionRefusal> acquire_operation_access(
    const std::shared_ptr<WorkspaceAccessGate>& gate, AdmissionClass admission) {
  switch (admission) {
    case AdmissionClass::NoHold: return AccessGateHold();
    case AdmissionClass::Shared: {
      AccessGateHold hold(gate, AccessGateHold::Mode::BackgroundShared);
      if (!hold.held()) return std::unexpected(AdmissionRefusal::SharedRefused);
      return hold;
    }
    case AdmissionClass::Exclusive: break;
  }
  // Exclusive means less here than in acquire_access: a write's hold, which short reads may run
  // beside.
  return acquire_write_access(gate);
}

}  // namespace tovren::app
