// The workspace lease: the one exclusive hold through which all work on the
// session's workspace goes. Readers (mode 4) queue first come, first served
// and wait at most 3 seconds for other readers; behind a write they wait for
// the write's end, however long it runs, and then their 3 seconds start
// again (at most kReaderWaitBehindWrites in all): a read is never refused
// because a write is still running. Writers (mode 5) queue the same way
// behind the readers in front of them and wait at most 2 seconds, so that a
// write the user asked for is not refused because one of the short reads
// the screens poll happens to run; a writer that finds another writer
// holding or waiting for the lease is refused with SessionBusy at once, and
// so is every writer but its holder while the session's writes are
// reserved.
//
// Reads beside a write: the writer holding the lease may let reads go on
// beside its write (let_reads_beside) while its changes are still its own
// (in rollback-journal mode the file keeps the committed state until the
// write's commit); one reader at a time that asked for it (LeaseBeside::Read)
// is then granted a lease beside the writer's from the front of the queue,
// and reads the state before the write. Before its commit the writer stops
// them (end_reads_beside), waiting for the one reading beside it to let go;
// the readers queued meanwhile are granted after the write, and read the
// state after it. A reader never sees a mix.
//
// Every lease is also an admitted unit of work at the session's admission
// gate (kind = mode), so a session close waits for it to end.
//
// Invariants:
// - the lease queue, the holder and the wait word live in the
//   SessionController and change only under its lock; every change that can
//   let a waiter proceed (a release, a waiter leaving the queue, the session
//   starting to close) bumps the wait word and wakes every waiter, and each
//   waiter re-examines the queue front itself;
// - only the front of the queue can be granted while others wait; a refused
//   waiter leaves the queue before its refusal is answered;
// - a lease beside a write exists only while its writer holds the lease and
//   lets reads beside it; at most one at a time;
// - the lease is not re-entrant: a thread that holds it and asks again is
//   refused with SessionBusy instead of waiting for itself;
// - a lease ends exactly once, on every path: release_workspace_lease, or the
//   destructor when the holder leaves early (an error return or an
//   exception). Its admission permit is released after the holder is cleared.
//
// Lock order: the controller lock, then the gate lock (admission and the gate
// checks run with the controller lock held). Any thread may take a lease.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/admission_gate.h"
#include "app/session_controller.h"

namespace tovren::app {

// Lease modes; the same byte is the admission kind given to the gate.
inline constexpr std::uint8_t kLeaseModeRead = admission_kind::kReadLease;    // waits, at most 3 s
inline constexpr std::uint8_t kLeaseModeWrite = admission_kind::kWriteLease;  // waits for readers, at most 2 s

// How long a reader waits in the queue before it is refused with SessionBusy.
inline constexpr std::chrono::milliseconds kReaderLeaseWait{3'000};
// How long a writer waits for the readers in front of it.
inline constexpr std::chrono::milliseconds kWriterLeaseWait{2'000};
// How long, in all, a reader waits while writes hold the lease or wait for
// it in front of it: a write ends by itself, within seconds for a user's
// save and within minutes for the largest change of every transaction; the
// bound only keeps a reader from waiting for ever on a write that never
// ends.
inline constexpr std::chrono::milliseconds kReaderWaitBehindWrites{600'000};

// Whether a reader may be granted a lease beside a running write (its read
// must then run on database::open_snapshot_beside, never on the session
// connection, which the write uses).
enum class LeaseBeside : std::uint8_t { No, Read };

// The hold of one thread on the session's workspace. Move-only; ends when
// released or destroyed. While it lives the controller names its thread as
// the lease holder and the gate counts it as work in flight.
class WorkspaceLease {
 public:
  WorkspaceLease(WorkspaceLease&& other) noexcept = default;
  WorkspaceLease& operator=(WorkspaceLease&&) = delete;
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  ~WorkspaceLease();

  std::uint64_t epoch() const noexcept { return epoch_; }
  std::uint8_t mode() const noexcept { return permit_.kind(); }
  // Granted beside a running write: the read must not touch the session
  // connection.
  bool beside() const noexcept { return beside_; }
  // The session's open workspace (and through it the primary connection).
  const std::shared_ptr<OpenWorkspace>& workspace() const noexcept { return workspace_; }
  SessionController& controller() const noexcept { return *controller_; }

 private:
  friend struct WorkspaceLeaseAccess;
  friend void release_workspace_lease(WorkspaceLease lease);
  WorkspaceLease(std::uint64_t epoch, std::shared_ptr<OpenWorkspace> workspace,
                 std::shared_ptr<SessionController> controller, AdmissionPermit permit, bool beside)
      : epoch_(epoch),
        workspace_(std::move(workspace)),
        controller_(std::move(controller)),
        permit_(std::move(permit)),
        beside_(beside) {}
  void end() noexcept;

  std::uint64_t epoch_ = 0;
  std::shared_ptr<OpenWorkspace> workspace_;
  std::shared_ptr<SessionController> controller_;  // null once ended (or moved from)
  AdmissionPermit permit_;
  bool beside_ = false;
};

// A reservation of the session's writes. While it lives, a write lease of its
// session is refused (SessionBusy) at once to everyone but its holder, whose
// write waits its turn as any writer's does; reads go on as before. It is for
// a reader that keeps its snapshot open beyond the lease (a contact change
// planning its write while the session's other reads are answered): under
// rollback-journal locking no write could commit past that snapshot, so none
// may begin. At most one exists per session; it ends when dropped (on any
// thread), and one of an earlier session holds nothing back.
class WriteReservation {
 public:
  WriteReservation() = default;
  WriteReservation(WriteReservation&& other) noexcept
      : controller_(std::move(other.controller_)), epoch_(other.epoch_), token_(other.token_) {
    other.token_ = 0;
  }
  WriteReservation& operator=(WriteReservation&& other) noexcept;
  WriteReservation(const WriteReservation&) = delete;
  WriteReservation& operator=(const WriteReservation&) = delete;
  ~WriteReservation() { release(); }

  // Holds the session's writes back (not released, not moved from).
  bool held() const noexcept { return token_ != 0; }
  // Ends the reservation now; afterwards it holds nothing.
  void release() noexcept;

 private:
  friend struct WorkspaceLeaseAccess;
  std::weak_ptr<SessionController> controller_;
  std::uint64_t epoch_ = 0;
  std::uint64_t token_ = 0;  // 0: holds nothing
};

// Reserves the writes of the ticket's session: WorkspaceLocked,
// SessionStaleEpoch, SessionClosing as for a lease, SessionBusy while another
// reservation of the session is held. Neither waits nor takes the lease.
std::expected<WriteReservation, LeaseRefusal> reserve_workspace_writes(const SessionTicket& ticket);

// Takes the lease for the ticket's session. Refusals: WorkspaceLocked (the
// controller is gone, the state is not open, no open workspace),
// SessionStorageFailed (the controller lock is poisoned), SessionStaleEpoch
// (the ticket is of another session), SessionClosing (closing or closed, or
// the gate refused admission), SessionBusy (re-entry, a writer finding
// another writer holding or waiting, a writer while the session's writes are
// reserved for another than `reservation`, or a wait that ran out). `wait` is
// how long the lease may be waited for: by default 3 s for a reader and 2 s
// for a writer; a writer given no time never waits. A reader does not count
// the time a writer holds the lease or waits for it in front of it: its wait
// starts again when the write ends (up to kReaderWaitBehindWrites from its
// ask). A reader that asks with LeaseBeside::Read may be granted a lease
// beside a running write that lets reads beside it.
std::expected<WorkspaceLease, LeaseRefusal> acquire_workspace_lease(
    const SessionTicket& ticket, std::uint8_t mode, std::optional<std::chrono::milliseconds> wait = std::nullopt,
    const WriteReservation* reservation = nullptr, LeaseBeside beside = LeaseBeside::No);

// By the holder of a write lease: lets readers that asked for it read beside
// the write from now on, one at a time. Does nothing for another lease.
void let_reads_beside(const WorkspaceLease& writer);
// By the same holder, before its commit: no reader is let in beside the
// write from now on, and it waits until the one reading beside it has let
// go. Readers waiting meanwhile are granted after the write.
void end_reads_beside(const WorkspaceLease& writer);
// By a reader granted beside a write that could not read beside it (the
// write holds the file): no reader is let in beside that write any more;
// they wait for its end.
void refuse_reads_beside(const WorkspaceLease& reader);

// Whether work done under `epoch` may still be handed back. Needs no lease.
// SessionStaleEpoch (no or another epoch), SessionClosing (state not open, or
// the gate closing or closed), WorkspaceLocked (no open workspace, or a gate
// of another token).
std::expected<void, LeaseRefusal> check_workspace_lease(SessionController& controller, std::uint64_t epoch);

// Ends the lease. Never fails.
void release_workspace_lease(WorkspaceLease lease);

// The caller's failure codes for a refused lease (one element: the refusal's
// text); also appends a session event (the ticket's epoch, outcome 0, the same
// codes) when the ticket's controller still exists.
std::vector<std::string> record_lease_refusal(const SessionTicket& ticket, LeaseRefusal refusal);

// A refused lease as the caller fails with it: the refusal and the codes that
// record_lease_refusal returned.
struct LeaseFailure {
  LeaseRefusal refusal = LeaseRefusal::WorkspaceLocked;
  std::vector<std::string> codes;
};

// acquire_workspace_lease, writing a refusal to the session event log before
// it is answered. The form every command uses.
std::expected<WorkspaceLease, LeaseFailure> take_workspace_lease(
    const SessionTicket& ticket, std::uint8_t mode, std::optional<std::chrono::milliseconds> wait = std::nullopt,
    const WriteReservation* reservation = nullptr, LeaseBeside beside = LeaseBeside::No);

// How long a security write (password change, key change, kit confirmation,
// the rewrap of a recovery-key unlock) waits for the work in front of it.
inline constexpr std::chrono::milliseconds kSecurityWriterWait{2'000};

// take_workspace_lease in write mode for the security writes, which also
// wait out another writer: while the refusal is SessionBusy it asks again
// (the readers in front waited for in the queue, a writer every 5 ms) until
// `wait` has passed; every other refusal is answered at once. One refusal is
// recorded, the last.
std::expected<WorkspaceLease, LeaseFailure> take_write_lease_after_readers(
    const SessionTicket& ticket, std::chrono::milliseconds wait = kSecurityWriterWait);

// How many threads wait in the lease queue, and whether a thread holds the
// lease; a reading for status and tests, stale as soon as it is answered.
struct LeaseOccupancy {
  std::size_t waiting = 0;
  bool held = false;
  bool beside = false;  // a reader holds a lease beside the write
};
LeaseOccupancy lease_occupancy(SessionController& controller);

// The outcome code that the user interface gets for a refusal of the session
// check or of the lease: WorkspaceLocked and SessionStaleEpoch
// "WORKSPACE_LOCKED", SessionBusy "WORKSPACE_BUSY", SessionClosing
// "APP_CLOSING"; nothing for the other refusals (the caller answers its own
// failure code).
std::optional<std::string_view> session_check_outcome_code(LeaseRefusal refusal) noexcept;

}  // namespace tovren::app
