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

}  // namespace tovren::app
