// The per-session access gate that every committed port takes around each of
// its operations (shared), and that workspace deletion and import void take
// exclusively. Nobody waits: a shared hold is refused while the exclusive hold
// is taken, the exclusive hold is refused while anyone holds the gate.
//
// Invariants: the shared count never goes below zero; the exclusive flag is
// set only while the shared count is zero. One mutex guards both; safe from
// any thread. Built new for each session registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace tovren::app {

class WorkspaceAccessGate {
 public:
  WorkspaceAccessGate() = default;
  WorkspaceAccessGate(const WorkspaceAccessGate&) = delete;
  WorkspaceAccessGate& operator=(const WorkspaceAccessGate&) = delete;

  // False at once while the exclusive hold is taken; otherwise counts one
  // more shared holder.
  bool try_acquire_shared();
  // Lowers the shared count (never below zero).
  void release_shared();
  // False at once while the exclusive hold is taken or any shared holder
  // exists; otherwise takes the exclusive hold.
  bool try_acquire_exclusive();
  void release_exclusive();

  std::uint64_t shared_holders() const;
  bool exclusive_held() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t shared_ = 0;
  std::uint8_t exclusive_ = 0;
};

// A shared or exclusive hold of a gate, asked without waiting and given back
// when dropped; `held()` says whether it was granted (never for a null gate).
class AccessGateHold {
 public:
  enum class Mode : std::uint8_t { Shared, Exclusive };
  AccessGateHold(std::shared_ptr<WorkspaceAccessGate> gate, Mode mode) : gate_(std::move(gate)), mode_(mode) {
    if (gate_ && !(mode_ == Mode::Shared ? gate_->try_acquire_shared() : gate_->try_acquire_exclusive())) {
      gate_.reset();
    }
  }
  AccessGateHold(const AccessGateHold&) = delete;
  AccessGateHold& operator=(const AccessGateHold&) = delete;
  ~AccessGateHold() {
    if (!gate_) return;
    if (mode_ == Mode::Shared) {
      gate_->release_shared();
    } else {
      gate_->release_exclusive();
    }
  }
  bool held() const { return gate_ != nullptr; }

 private:
  std::shared_ptr<WorkspaceAccessGate> gate_;
  Mode mode_;
};

}  // namespace tovren::app
