// The per-session access gate that keeps the work of one session that must
// not overlap apart. Three kinds of hold:
// - shared: every read of committed data (the committed ports, the import
//   analysis, the re-evaluation state read) and every export job (a
//   background shared hold, counted apart);
// - write: every write of committed data (import commit, account choice and
//   label, resolution and instant-sale decisions, frequent-number ignores,
//   export recording) and every re-evaluation job. One at a time, and none
//   beside a background shared hold (an export reads one snapshot for its
//   whole run, and no write could commit past it). Short reads go on beside
//   it: the workspace lease orders them with the write, and each sees the
//   committed state before the write or after it, never a mix, so a screen
//   is never refused because a save runs;
// - exclusive: the whole workspace (session close, deletion, a restore's
//   take-over, an import void), refused while anyone holds the gate and
//   refusing everyone while held. Its holder may let short reads in beside
//   it (`admit_reads`) once it only writes as a write does (the void).
// The gate itself never waits: a refused hold is refused at once. A request
// for the whole workspace waits a bounded moment for the short reads itself
// (session_close.h).
//
// Invariants: the shared count never goes below zero; a write or exclusive
// hold is taken only while no other write or exclusive hold is out, an
// exclusive one only while the shared count is zero, a write one only while
// no background hold is out. One mutex guards the counts; safe from any
// thread. Built new for each session registry.
#pragma once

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

  // False at once while the exclusive hold keeps reads out; otherwise counts
  // one more shared holder (also beside a write).
  bool try_acquire_shared();
  // Lowers the shared count (never below zero).
  void release_shared();
  // A shared hold of a background operation for its whole run: counted as a
  // shared holder, and apart; refused while a write or the exclusive hold is
  // out.
  bool try_acquire_background_shared();
  void release_background_shared();
  // A write's hold: false at once while another write, the exclusive hold or
  // a background shared hold is out; short reads do not stand in its way.
  bool try_acquire_write();
  // False at once while a write or the exclusive hold is taken or any shared
  // holder exists; otherwise takes the exclusive hold.
  bool try_acquire_exclusive();
  // The exclusive holder lets short reads in beside it from now on.
  void admit_reads();
  // Gives the write or the exclusive hold back.
  void release_exclusive();

  std::uint64_t shared_holders() const;  // background holders included
  std::uint64_t background_holders() const;
  // Whether a write or the exclusive hold is out.
  bool exclusive_held() const;
  // Whether a shared hold would be granted now.
  bool reads_admitted() const;

 private:
  enum : std::uint8_t { kFree = 0, kWhole = 1, kWrite = 2, kWholeAdmittingReads = 3 };
  mutable std::mutex mutex_;
  std::uint64_t shared_ = 0;
  std::uint64_t background_ = 0;  // of shared_
  std::uint8_t held_ = kFree;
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
  enum class Mode : std::uint8_t { Shared, Exclusive, BackgroundShared, Write };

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
      case Mode::Exclusive:
      case Mode::Write: gate_->release_exclusive(); break;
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
      case Mode::Write: return gate_->try_acquire_write();
    }
    return false;
  }

  std::shared_ptr<WorkspaceAccessGate> gate_;
  Mode mode_ = Mode::Shared;
};

// The hold of `admission`: Shared a short read's, Exclusive the whole
// workspace's (a null gate refuses both), NoHold always granted with a hold
// that holds nothing.
std::expected<AccessGateHold, AdmissionRefusal> acquire_access(const std::shared_ptr<WorkspaceAccessGate>& gate,
                                                              AdmissionClass admission);

// The hold of a write the user asked for (or of a re-evaluation job): granted
// at once beside the short reads; another write, the exclusive hold or a
// background operation's shared hold (an export) refuses it at once. A null
// gate refuses.
std::expected<AccessGateHold, AdmissionRefusal> acquire_write_access(const std::shared_ptr<WorkspaceAccessGate>& gate);

// The hold a background operation asks for at its start: Shared is a
// background shared hold (refused at once while a write or the exclusive
// hold is out); Exclusive is a write's hold (acquire_write_access); NoHold
// holds nothing.
std::expected<AccessGateHold, AdmissionRefusal> acquire_operation_access(
    const std::shared_ptr<WorkspaceAccessGate>& gate, AdmissionClass admission);

}  // namespace tovren::app
