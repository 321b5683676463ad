// The per-session access gate that keeps the work of one session that must
// not overlap apart: any number of shared holders, or one exclusive holder,
// never both. Every read of committed data (the committed ports, the import
// analysis, the re-evaluation state read) and every export job holds it
// shared; every write of committed data (import commit, import void,
// workspace deletion, account choice and label, resolution and instant-sale
// decisions, frequent-number ignores, contact changes, export recording) and
// every re-evaluation job holds it exclusively. The gate itself never waits:
// a shared hold is refused while the exclusive hold is taken, the exclusive
// hold is refused while anyone holds the gate. There is no queue and no
// fairness. A write the user asked for, and the start of a background
// operation that needs the gate exclusively, wait a bounded moment for the
// short reads among the shared holders to leave
// (`acquire_exclusive_after_readers`): the page polls short reads all the
// time, and a save must not fail because one of them happened to run. A
// background operation's shared hold (an export's, for its whole run) is no
// short read: behind it they are refused at once, as behind another
// exclusive holder.
//
// Invariants: the shared count never goes below zero; the exclusive flag is
// set only while the shared count is zero. One mutex guards both; safe from
// any thread. Built new for each session registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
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
  // A shared hold of a background operation for its whole run: counted as a
  // shared holder, and apart, so that a write does not wait for it.
  bool try_acquire_background_shared();
  void release_background_shared();
  // False at once while the exclusive hold is taken or any shared holder
  // exists; otherwise takes the exclusive hold.
  bool try_acquire_exclusive();
  void release_exclusive();

  std::uint64_t shared_holders() const;  // background holders included
  std::uint64_t background_holders() const;
  bool exclusive_held() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t shared_ = 0;
  std::uint64_t background_ = 0;  // of shared_
  std::uint8_t exclusive_ = 0;
};

// What a holder asks of the gate: a shared hold, the exclusive hold, or no
// hold at all (work that must run whoever holds the gate, such as recording
// the failure of a background operation that could not start).
enum class AdmissionClass : std::uint8_t { Shared = 0, Exclusive = 1, NoHold = 2 };

// Which hold was refused.
enum class AdmissionRefusal : std::uint8_t { SharedRefused = 0, ExclusiveRefused = 1 };

// A shared or exclusive hold of a gate, asked without waiting and given back
// when dropped; `held()` says whether it holds the gate (never for a null
// gate, a refused request or the no-hold class). It keeps its gate alive and
// may be moved to, and dropped on, another thread than the one that took it
// (an operation's hold ends on the operation's own thread).
class AccessGateHold {
 public:
  enum class Mode : std::uint8_t { Shared, Exclusive, BackgroundShared };

  // Holds nothing.
  AccessGateHold() = default;
  AccessGateHold(std::shared_ptr<WorkspaceAccessGate> gate, Mode mode) : gate_(std::move(gate)), mode_(mode) {
    if (gate_ && !take()) gate_.reset();
  }
  AccessGateHold(AccessGateHold&& other) noexcept : gate_(std::move(other.gate_)), mode_(other.mode_) {}
  AccessGateHold& operator=(AccessGateHold&& other) noexcept {
    if (this != &other) {
      release();
      gate_ = std::move(other.gate_);
      mode_ = other.mode_;
    }
    return *this;
  }
  AccessGateHold(const AccessGateHold&) = delete;
  AccessGateHold& operator=(const AccessGateHold&) = delete;
  ~AccessGateHold() { release(); }

  bool held() const { return gate_ != nullptr; }
  Mode mode() const { return mode_; }
  // Gives the hold back now; afterwards the hold holds nothing.
  void release() {
    if (!gate_) return;
    switch (mode_) {
      case Mode::Shared: gate_->release_shared(); break;
      case Mode::Exclusive: gate_->release_exclusive(); break;
      case Mode::BackgroundShared: gate_->release_background_shared(); break;
    }
    gate_.reset();
  }

 private:
  bool take() {
    switch (mode_) {
      case Mode::Shared: return gate_->try_acquire_shared();
      case Mode::Exclusive: return gate_->try_acquire_exclusive();
      case Mode::BackgroundShared: return gate_->try_acquire_background_shared();
    }
    return false;
  }

  std::shared_ptr<WorkspaceAccessGate> gate_;
  Mode mode_ = Mode::Shared;
};

// The hold of `admission`: Shared and Exclusive as above (a null gate
// refuses both), NoHold always granted with a hold that holds nothing.
std::expected<AccessGateHold, AdmissionRefusal> acquire_access(const std::shared_ptr<WorkspaceAccessGate>& gate,
                                                              AdmissionClass admission);

// How long a write the user asked for waits for the shared holders in front
// of it.
inline constexpr std::chrono::milliseconds kExclusiveReaderWait{2'000};

// The exclusive hold for a write the user asked for: while only short reads
// stand in the way it asks again every 5 ms until `wait` has passed; another
// exclusive holder (another write, a re-evaluation) or a background
// operation's shared hold (an export) refuses at once. A null gate refuses.
std::expected<AccessGateHold, AdmissionRefusal> acquire_exclusive_after_readers(
    const std::shared_ptr<WorkspaceAccessGate>& gate, std::chrono::milliseconds wait = kExclusiveReaderWait);

// The hold a background operation asks for at its start: Shared is a
// background shared hold (refused at once while the gate is held
// exclusively); Exclusive waits for the short reads as a write does
// (acquire_exclusive_after_readers); NoHold holds nothing.
std::expected<AccessGateHold, AdmissionRefusal> acquire_operation_access(
    const std::shared_ptr<WorkspaceAccessGate>& gate, AdmissionClass admission,
    std::chrono::milliseconds wait = kExclusiveReaderWait);

}  // namespace tovren::app
