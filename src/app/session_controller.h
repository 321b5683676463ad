// The one workspace session of the process: its state, its epoch and its open
// workspace. Everything that must not outlive a session (tickets, leases, the
// session services) refers back to the controller and re-checks its state and
// epoch before acting.
//
// States: 0 uninitialized, 1 transitional, 2 open, 3 closing, 4 closed. Every
// transition is caused by one of the operations below; none happens on a
// timer. One mutex (with a poisoned mark) guards every field; only the
// workspace lease reacts to the mark, every other operation acts on the state
// it finds. Lock order: the controller lock first, then a gate lock; nothing
// takes the controller lock while holding a gate lock.
//
// Epochs come from one process-wide counter: the first session has epoch 1 and
// no epoch repeats within a process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/admission_gate.h"
#include "base/poison_mutex.h"
#include "base/secret.h"
#include "domain/outcome_codes.h"

namespace tovren::durability {
class WorkspaceConnectionCell;
}

namespace tovren::app {

using domain::LeaseRefusal;

enum class SessionState : std::uint8_t {
  Uninitialized = 0,
  Transitional = 1,
  Open = 2,
  Closing = 3,
  Closed = 4,
};

// The session's open workspace, created by whoever opens the session (unlock,
// creation, restore): its gate and its primary connection. The instance lock
// joins it with the subsystem that owns it; dropping the last reference
// releases them.
struct OpenWorkspace {
  explicit OpenWorkspace(std::shared_ptr<AdmissionGate> gate) : admission(std::move(gate)) {}
  OpenWorkspace(std::shared_ptr<AdmissionGate> gate, std::shared_ptr<durability::WorkspaceConnectionCell> cell)
      : admission(std::move(gate)), connection(std::move(cell)) {}
  OpenWorkspace(const OpenWorkspace&) = delete;
  OpenWorkspace& operator=(const OpenWorkspace&) = delete;

  std::shared_ptr<AdmissionGate> admission;  // its token equals the session epoch
  // The inter-process instance lock of the workspace (a type of the key
  // layer), held for the session's life; declared before the connection so
  // that it is released only after the connection has closed.
  std::shared_ptr<void> instance_lock;
  // The session's primary keyed connection (may be absent in a session opened
  // without one). Used only by the holder of the workspace lease, under the
  // cell's own mutex.
  const std::shared_ptr<durability::WorkspaceConnectionCell> connection;
  // The key the session's import attempts derive their scratch keys from
  // (infrastructure/staging/scratch_key.h), set before the workspace is
  // installed; null when it could not be derived (the attempts' keys are
  // then random).
  std::shared_ptr<const SecretBuffer<32>> staging_key;
  std::atomic<std::uint8_t> closing{0};      // set by begin_close, cleared by a rollback
};

// An entry of the session event log: optional epoch, outcome byte (1
// committed, 0 not committed, 2 unknown for writes) and upper-case codes.
struct SessionEvent {
  std::optional<std::uint64_t> epoch;
  std::uint8_t outcome = 0;
  std::vector<std::string> codes;
};

class SessionController;
struct WorkspaceLeaseAccess;

// Proof that a session was open when it was captured. Holds only a weak
// reference to the controller and never the open workspace. Copied freely.
struct SessionTicket {
  std::weak_ptr<SessionController> controller;
  std::shared_ptr<const std::filesystem::path> session_path;
  std::uint64_t epoch = 0;
};

// A session close in progress. commit() finishes it; a guard dropped without
// a successful commit rolls the session back to open and reopens the gate.
// Move-only.
class SessionCloseGuard {
 public:
  SessionCloseGuard(SessionCloseGuard&& other) noexcept;
  SessionCloseGuard& operator=(SessionCloseGuard&&) = delete;
  SessionCloseGuard(const SessionCloseGuard&) = delete;
  SessionCloseGuard& operator=(const SessionCloseGuard&) = delete;
  ~SessionCloseGuard();

  // Drains the gate (outside the controller lock), then drops the open
  // workspace and sets state 4; the drained gate stays closed. A failed drain
  // rolls back (state 2, gate reopened) and answers SessionBusy. Consumes the
  // guard on every path.
  std::expected<void, LeaseRefusal> commit(std::chrono::milliseconds drain_timeout = AdmissionGate::kDrainTimeout);

  bool done() const noexcept { return done_; }
  // The controller whose close this is, and the gate the close holds (null
  // when there was no open session to close).
  const std::shared_ptr<SessionController>& controller() const noexcept { return controller_; }
  const std::shared_ptr<AdmissionGate>& admission() const noexcept { return admission_; }

 private:
  friend class SessionController;
  SessionCloseGuard(std::shared_ptr<AdmissionGate> gate, std::shared_ptr<SessionController> controller, bool done,
                    AdmissionGate::InDoubt in_doubt = AdmissionGate::InDoubt::Refuse)
      : admission_(std::move(gate)), controller_(std::move(controller)), done_(done), in_doubt_(in_doubt) {}
  void rollback();

  std::shared_ptr<AdmissionGate> admission_;
  std::shared_ptr<SessionController> controller_;
  bool done_ = false;
  AdmissionGate::InDoubt in_doubt_ = AdmissionGate::InDoubt::Refuse;
};

// The next value of the process-wide epoch counter; nullopt when it is
// exhausted (the caller fails with SessionStorageFailed).
std::optional<std::uint64_t> next_session_epoch();

class SessionController : public std::enable_shared_from_this<SessionController> {
 public:
  static std::shared_ptr<SessionController> create();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  SessionState state() const;
  // The state byte, read under the mutex.
  std::uint8_t current_state() const { return static_cast<std::uint8_t>(state()); }
  std::optional<std::uint64_t> epoch() const;

  // State 2 with an open workspace: its gate. States 3 and 4: SessionClosing.
  // Otherwise WorkspaceLocked.
  std::expected<std::shared_ptr<AdmissionGate>, LeaseRefusal> snapshot() const;

  // States 3 and 4: SessionClosing. State 2 with a session path and an epoch:
  // a ticket. Otherwise WorkspaceLocked.
  std::expected<SessionTicket, LeaseRefusal> capture() const;

  // Starts a close, deciding in this order: busy flag SessionBusy; state 0
  // becomes 4 at once (a guard with nothing to drain); state 1 SessionBusy;
  // states 3, 4 SessionClosing; state 2 without an open workspace
  // WorkspaceLocked; state 2 with work in doubt, a failed clean-up or a
  // closing gate SessionBusy; otherwise the gate starts closing, the open
  // workspace's closing flag is set, state 3, and waiters are woken.
  // `in_doubt` SettleNextSession (the lock) lets writes of unknown outcome
  // pass, here and in the guard's drain.
  std::expected<SessionCloseGuard, LeaseRefusal> begin_close(
      AdmissionGate::InDoubt in_doubt = AdmissionGate::InDoubt::Refuse);

  // State 4 with no open workspace and no lease holder becomes 0; anything
  // else (state 0 included) is SessionBusy.
  std::expected<void, LeaseRefusal> reset_if_idle();

  // The opening path (unlock, creation, restore's re-admission).
  // begin_open: 0 -> 1; states 1, 2 and the time before the next-unlock
  // instant SessionBusy; states 3, 4 SessionClosing.
  std::expected<void, LeaseRefusal> begin_open();
  // The same with the caller's reading of the monotonic clock.
  std::expected<void, LeaseRefusal> begin_open(std::chrono::steady_clock::time_point now);
  // 1 -> 2, only while state 1 and no open workspace is present.
  std::expected<void, LeaseRefusal> install_open(std::shared_ptr<OpenWorkspace> workspace,
                                                 std::filesystem::path session_path, std::uint64_t epoch);
  // 1 -> 0 after a failed open: raises the failure count (saturating) and
  // moves the next-unlock instant to `retry_at`.
  void abandon_open(std::chrono::steady_clock::time_point retry_at);
  std::uint32_t unlock_failures() const;
  // The instant before which begin_open refuses a new attempt.
  std::chrono::steady_clock::time_point next_unlock_at() const;

  // State 2 with no close pending, no lease holder, no work in flight at the
  // open workspace's gate and nobody else holding the open workspace: state
  // 4 and the open workspace dropped (outside the lock). Otherwise nothing.
  void close_if_unused();

  // The restore lock's takeover: the open workspace must exist and be held
  // by nobody else (else SessionBusy); it is taken out of the controller,
  // the close-pending flag is set and the state becomes 1.
  std::expected<std::shared_ptr<OpenWorkspace>, LeaseRefusal> take_open_workspace_for_restore();
  // Clears the close-pending flag set by the takeover (the restore's end).
  void clear_close_pending();
  // The path of the open session (null while none was installed).
  std::shared_ptr<const std::filesystem::path> session_path() const;

  // The shared open workspace while one is installed.
  std::shared_ptr<OpenWorkspace> open_workspace() const;

  void record_session_event(SessionEvent event);
  std::vector<SessionEvent> session_events() const;

 private:
  friend class SessionCloseGuard;
  // The workspace lease keeps its queue, holder and wait word here, under
  // this controller's lock (see workspace_lease.h).
  friend struct WorkspaceLeaseAccess;
  SessionController() = default;
  void wake_waiters_locked();

  // A thread in the lease queue or holding the lease, with its lease mode.
  struct LeaseClaim {
    std::thread::id thread;
    std::uint8_t mode = 0;
  };

  mutable PoisonMutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::uint64_t> epoch_;
  std::deque<LeaseClaim> lease_queue_;
  std::vector<SessionEvent> events_;
  std::chrono::steady_clock::time_point next_unlock_{};
  std::uint32_t unlock_failures_ = 0;
  std::shared_ptr<OpenWorkspace> open_;
  std::shared_ptr<const std::filesystem::path> session_path_;
  std::optional<LeaseClaim> lease_holder_;
  // The reservation of the session's writes, when one is held: the epoch of
  // its session and its token (see workspace_lease.h).
  struct WriteReservationMark {
    std::uint64_t epoch = 0;
    std::uint64_t token = 0;
  };
  std::optional<WriteReservationMark> write_reservation_;
  std::uint64_t last_reservation_token_ = 0;
  // Whether the writer holding the lease lets reads go on beside its write,
  // and the one reader that reads beside it now (see workspace_lease.h).
  bool reads_beside_ = false;
  std::optional<std::thread::id> beside_reader_;
  bool busy_ = false;
  SessionState state_ = SessionState::Uninitialized;
  std::uint32_t wait_word_ = 0;
};

}  // namespace tovren::app
