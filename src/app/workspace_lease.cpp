// Taking, checking and releasing the workspace lease, and the record of a
// refused lease. The queue, holder and wait word are the controller's; this
// file is the only code that changes them.
#include "app/workspace_lease.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "app/session_events.h"
#include "platform/clock.h"

namespace tovren::app {

// Hands out one workspace lease at a time in queue order, except that a single reader may run
// beside a writer that allows it. acquire grants at once or queues the thread, grant fills the
// holder or the beside slot, and the end of the lease clears that slot and wakes the waiters. All
// of this is controller state under the controller's mutex, and waiting threads test it again
// after each wake-up. A reservation keeps the session's later writes for whoever has its token.
// The free functions at the end call into this struct, and some also record a refusal.
struct WorkspaceLeaseAccess {
  using Lock = std::unique_lock<PoisonMutex>;
  using Claim = SessionController::LeaseClaim;

  // Removes the claims of the given thread. Every way out of the waiting loop must pass here,
  // since a claim left behind would reach the front and block those after it. The others are woken
  // because the front of the queue may have changed.
  static void leave_queue(SessionController& c, std::thread::id self) {
    std::erase_if(c.lease_queue_, [self](const Claim& claim) { return claim.thread == self; });
    c.wake_waiters_locked();
  }

  // Steps of a waiting thread that can end in a refusal: the session must
  // still be the ticket's and open.
  static std::optional<LeaseRefusal> session_refusal(const SessionController& c, std::uint64_t epoch) {
    if (!c.epoch_ || *c.epoch_ != epoch) return LeaseRefusal::SessionStaleEpoch;
    if (c.state_ == SessionState::Closing || c.state_ == SessionState::Closed) return LeaseRefusal::SessionClosing;
    if (c.state_ != SessionState::Open) return LeaseRefusal::WorkspaceLocked;
    return std::nullopt;
  }

  // A writer holds the lease or waits for it.
  static bool writer_present(const SessionController& c) {
    // Asked before the writer joins the queue. Since a second writer is then refused, holder and
    // queue together contain at most one writer.
    if (c.lease_holder_ && c.lease_holder_->mode == kLeaseModeWrite) return true;
    return std::any_of(c.lease_queue_.begin(), c.lease_queue_.end(),
                       [](const Claim& claim) { return claim.mode == kLeaseModeWrite; });
  }

  // A writer holds the lease or waits for it in front of `self`.
  static bool writer_ahead_of(const SessionController& c, std::thread::id self) {
    if (c.lease_holder_ && c.lease_holder_->mode == kLeaseModeWrite) return true;
    for (const Claim& claim : c.lease_queue_) {
      if (claim.thread == self) return false;
      if (claim.mode == kLeaseModeWrite) return true;
    }
    return false;
  }

  // A reader that asked for it can be let in beside the holding writer now.
  static bool beside_free(const SessionController& c) {
    return c.reads_beside_ && c.lease_holder_ && c.lease_holder_->mode == kLeaseModeWrite && !c.beside_reader_;
  }

  static std::expected<WorkspaceLease, LeaseRefusal> grant(const std::shared_ptr<SessionController>& controller,
                                                           std::uint64_t epoch, std::uint8_t mode,
                                                           std::thread::id self, bool beside = false) {
    SessionController& c = *controller;
    // Called with the mutex held. Holder and beside slot are set only after the admission gate has
    // given its permit, so a refusal here leaves both as they were. A reader beside the write gets
    // its own slot, because the writer is still the holder.
    if (!c.open_ || !c.open_->admission) return std::unexpected(LeaseRefusal::WorkspaceLocked);
    std::shared_ptr<OpenWorkspace> workspace = c.open_;
    auto permit = workspace->admission->admit(epoch, mode);
    if (!permit) return std::unexpected(LeaseRefusal::SessionClosing);
    if (beside) {
      c.beside_reader_ = self;
    } else {
      c.lease_holder_ = Claim{self, mode};
    }
    return WorkspaceLease(epoch, std::move(workspace), controller, std::move(*permit), beside);
  }

  static std::expected<WorkspaceLease, LeaseRefusal> acquire(const SessionTicket& ticket, std::uint8_t mode,
                                                             std::optional<std::chrono::milliseconds> wait,
                                                             const WriteReservation* reservation,
                                                             LeaseBeside beside) {
    std::shared_ptr<SessionController> controller = ticket.controller.lock();
    if (!controller) return std::unexpected(LeaseRefusal::WorkspaceLocked);
    SessionController& c = *controller;
    Lock lock(c.mutex_);
    if (c.mutex_.poisoned()) return std::unexpected(LeaseRefusal::SessionStorageFailed);
    if (!c.epoch_ || *c.epoch_ != ticket.epoch) return std::unexpected(LeaseRefusal::SessionStaleEpoch);
    if (c.state_ == SessionState::Closing || c.state_ == SessionState::Closed) {
      return std::unexpected(LeaseRefusal::SessionClosing);
    }
    if (c.state_ != SessionState::Open) return std::unexpected(LeaseRefusal::WorkspaceLocked);

    const std::thread::id self = std::this_thread::get_id();
    if ((c.lease_holder_ && c.lease_holder_->thread == self) || c.beside_reader_ == self) {
      return std::unexpected(LeaseRefusal::SessionBusy);
    }
    const bool writer = mode == kLeaseModeWrite;
    const bool may_read_beside = !writer && beside == LeaseBeside::Read;
    // The session's writes reserved for another: refused at once.
    if (writer && c.write_reservation_ && c.write_reservation_->epoch == ticket.epoch &&
        !(reservation && reservation->token_ == c.write_reservation_->token)) {
      // Only writes are refused here; readers pass. A mark from another epoch does not count, and
      // the token, not the thread, shows who owns the reservation.
      return std::unexpected(LeaseRefusal::SessionBusy);
    }
    // Only an empty queue allows an immediate grant; otherwise a newcomer would overtake threads
    // that already wait, and a stream of readers could keep a writer out.
    if (c.lease_queue_.empty()) {
      if (!c.lease_holder_) return grant(controller, ticket.epoch, mode, self);
      if (may_read_beside && beside_free(c)) return grant(controller, ticket.epoch, mode, self, true);
    }
    const std::chrono::milliseconds limit = wait.value_or(writer ? kWriterLeaseWait : kReaderLeaseWait);
    // A writer waits only for readers: another writer in front of it is a
    // second write, which is refused at once.
    if (writer && (limit <= std::chrono::milliseconds::zero() || writer_present(c))) {
      return std::unexpected(LeaseRefusal::SessionBusy);
    }

    const auto asked = platform::monotonic_now();
    auto deadline = asked + limit;
    // A reader waits out the writes in front of it: they end by themselves,
    // and the reads the screens poll are answered after them instead of
    // refused meanwhile. Its own wait starts again when they have ended.
    const auto last_moment = asked + std::max(limit, kReaderWaitBehindWrites);
    bool behind_write = false;
    c.lease_queue_.push_back(Claim{self, mode});
    for (;;) {
      // The mutex was released during the wait, so session, queue and slots may all have changed;
      // each round tests them afresh. Granting is tried before the time is looked at, so a thread
      // woken by its timeout still takes a lease that has become free.
      if (auto refusal = session_refusal(c, ticket.epoch)) {
        leave_queue(c, self);
        return std::unexpected(*refusal);
      }
      // Only the front claim may be granted, also for reading beside: a front reader that did not
      // ask for that holds back those behind it that did.
      if (!c.lease_queue_.empty() && c.lease_queue_.front().thread == self) {
        // Leaving the queue lets the next waiter see itself at the front once
        // this lease is released.
        if (!c.lease_holder_) {
          leave_queue(c, self);
          return grant(controller, ticket.epoch, mode, self);
        }
        if (may_read_beside && beside_free(c)) {
          leave_queue(c, self);
          return grant(controller, ticket.epoch, mode, self, true);
        }
      }
      const auto now = platform::monotonic_now();
      if (!writer && writer_ahead_of(c, self)) {
        behind_write = true;
      } else if (behind_write) {
        behind_write = false;
        // Example with a limit of 2 s and a last moment at 10 s: a write that ends after 5 s moves
        // the deadline to 7 s; one that ends after 9 s gives 11 s, but last_moment still stops the
        // wait at 10 s.
        deadline = std::max(deadline, now + limit);
      }
      if ((now >= deadline && !behind_write) || now >= last_moment) {
        leave_queue(c, self);
        return std::unexpected(LeaseRefusal::SessionBusy);
      }
      const auto until = behind_write ? last_moment : std::min(deadline, last_moment);
      // Rounded up: with 0.3 ms left, rounding down would wait 0 ms and spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      // Read under the mutex, which wait_for releases only as it goes to sleep, so a change made
      // after this line is seen and the wake-up cannot be lost.
      const std::uint32_t seen = c.wait_word_;
      c.wake_.wait_for(lock, left, [&] { return c.wait_word_ != seen; });
      if (c.mutex_.poisoned()) {
        leave_queue(c, self);
        return std::unexpected(LeaseRefusal::SessionStorageFailed);
      }
    }
  }

  static bool holds_write(const SessionController& c, const WorkspaceLease& lease) {
    return lease.controller_ && !lease.beside_ && lease.mode() == kLeaseModeWrite && c.lease_holder_ &&
           c.lease_holder_->mode == kLeaseModeWrite;
  }

  static void open_beside(const WorkspaceLease& writer) {
    if (!writer.controller_) return;
    SessionController& c = *writer.controller_;
    {
      PoisonGuard guard(c.mutex_);
      if (c.mutex_.poisoned() || !holds_write(c, writer)) return;
      c.reads_beside_ = true;
      // Lets a reader already asleep at the front see the open slot; without the change its
      // predicate would keep it asleep until its time is up.
      ++c.wait_word_;
    }
    c.wake_.notify_all();
  }

  static void close_beside(const WorkspaceLease& writer) {
    if (!writer.controller_) return;
    SessionController& c = *writer.controller_;
    Lock lock(c.mutex_);
    if (!holds_write(c, writer)) return;
    // Shut first, so that no new reader slips in during the wait, which releases the mutex. The
    // writer keeps its lease throughout, and the wait has no time limit; only the reader's end or
    // a poisoned mutex ends it.
    c.reads_beside_ = false;
    // The reader beside the write ends its read by itself.
    c.wake_.wait(lock, [&] { return !c.beside_reader_ || c.mutex_.poisoned(); });
  }

  static void refuse_beside(const WorkspaceLease& reader) {
    if (!reader.controller_ || !reader.beside_) return;
    SessionController& c = *reader.controller_;
    PoisonGuard guard(c.mutex_);
    c.reads_beside_ = false;
  }

  // Controller and admission gate must agree: the epoch has to match the gate's token too, and a
  // gate that is closing refuses even while the session state is still open.
  static std::expected<void, LeaseRefusal> check(SessionController& c, std::uint64_t epoch) {
    PoisonGuard guard(c.mutex_);
    if (!c.epoch_ || *c.epoch_ != epoch) return std::unexpected(LeaseRefusal::SessionStaleEpoch);
    if (c.state_ != SessionState::Open) return std::unexpected(LeaseRefusal::SessionClosing);
    if (!c.open_ || !c.open_->admission) return std::unexpected(LeaseRefusal::WorkspaceLocked);
    const AdmissionGate& gate = *c.open_->admission;
    if (gate.token() != epoch) return std::unexpected(LeaseRefusal::WorkspaceLocked);
    const AdmissionGate::Counts counts = gate.counts();
    if (counts.closing || counts.closed) return std::unexpected(LeaseRefusal::SessionClosing);
    return {};
  }

  // Reserving does not look at the lease: a write that already holds it or waits for it goes on,
  // and only writes asked for later are refused. A mark left by another epoch is overwritten.
  static std::expected<WriteReservation, LeaseRefusal> reserve(const SessionTicket& ticket) {
    std::shared_ptr<SessionController> controller = ticket.controller.lock();
    if (!controller) return std::unexpected(LeaseRefusal::WorkspaceLocked);
    SessionController& c = *controller;
    PoisonGuard guard(c.mutex_);
    if (c.mutex_.poisoned()) return std::unexpected(LeaseRefusal::SessionStorageFailed);
    if (auto refusal = session_refusal(c, ticket.epoch)) return std::unexpected(*refusal);
    if (c.write_reservation_ && c.write_reservation_->epoch == ticket.epoch) {
      return std::unexpected(LeaseRefusal::SessionBusy);
    }
    WriteReservation reservation;
    reservation.controller_ = controller;
    reservation.epoch_ = ticket.epoch;
    reservation.token_ = ++c.last_reservation_token_;
    c.write_reservation_ = SessionController::WriteReservationMark{ticket.epoch, reservation.token_};
    return reservation;
  }

  static void end_reservation(const std::weak_ptr<SessionController>& weak, std::uint64_t token) {
    std::shared_ptr<SessionController> controller = weak.lock();
    if (!controller) return;
    SessionController& c = *controller;
    {
      PoisonGuard guard(c.mutex_);
      // The token must match, for the mark may be newer: when reservation 5 has replaced 4 of an
      // earlier epoch, the late end of 4 must not remove it.
      if (!c.write_reservation_ || c.write_reservation_->token != token) return;
      c.write_reservation_.reset();
      ++c.wait_word_;
    }
    c.wake_.notify_all();
  }

  static LeaseOccupancy occupancy(SessionController& c) {
    PoisonGuard guard(c.mutex_);
    return LeaseOccupancy{c.lease_queue_.size(), c.lease_holder_.has_value(), c.beside_reader_.has_value()};
  }

  // The end of a lease: the holder (or the reader beside the write) is
  // cleared. A writer's end also ends the reads beside it, after the one
  // reading beside it has let go: no lease beside a write outlives it.
  static void clear_holder(SessionController& c, bool beside) {
    {
      Lock lock(c.mutex_);
      if (beside) {
        c.beside_reader_.reset();
      } else {
        // The order matters: the slot is shut, the reader beside is waited for, and the holder is
        // cleared last. While the wait releases the mutex, the holder still keeps other writers
        // out. For an ordinary reader's lease the beside slot is empty and the wait ends at once.
        c.reads_beside_ = false;
        c.wake_.wait(lock, [&] { return !c.beside_reader_ || c.mutex_.poisoned(); });
        c.lease_holder_.reset();
      }
      ++c.wait_word_;
    }
    c.wake_.notify_all();
  }
};

WriteReservation& WriteReservation::operator=(WriteReservation&& other) noexcept {
  if (this != &other) {
    release();
    controller_ = std::move(other.controller_);
    epoch_ = other.epoch_;
    token_ = other.token_;
    // Token 0 marks a reservation that owns nothing, so releasing the source later does not end
    // the one just moved.
    other.token_ = 0;
  }
  return *this;
}

void WriteReservation::release() noexcept {
  if (token_ == 0) return;
  WorkspaceLeaseAccess::end_reservation(controller_, token_);
  token_ = 0;
  controller_.reset();
}

std::expected<WriteReservation, LeaseRefusal> reserve_workspace_writes(const SessionTicket& ticket) {
  return WorkspaceLeaseAccess::reserve(ticket);
}

WorkspaceLease::~WorkspaceLease() { end(); }

// An empty controller_ marks an ended lease, so a second end does nothing, as when
// release_workspace_lease ends one and its destructor follows. Ending a write may block until the
// reader beside it has finished.
void WorkspaceLease::end() noexcept {
  if (!controller_) return;
  WorkspaceLeaseAccess::clear_holder(*controller_, beside_);
  workspace_.reset();
  controller_.reset();
  // The gate counts the lease as in flight until the holder is cleared, so a
  // drained close never finds a holder left behind.
  permit_.reset();
}

std::expected<WorkspaceLease, LeaseRefusal> acquire_workspace_lease(const SessionTicket& ticket, std::uint8_t mode,
                                                                   std::optional<std::chrono::milliseconds> wait,
                                                                   const WriteReservation* reservation,
                                                                   LeaseBeside beside) {
  return WorkspaceLeaseAccess::acquire(ticket, mode, wait, reservation, beside);
}

void let_reads_beside(const WorkspaceLease& writer) { WorkspaceLeaseAccess::open_beside(writer); }

void end_reads_beside(const WorkspaceLease& writer) { WorkspaceLeaseAccess::close_beside(writer); }

void refuse_reads_beside(const WorkspaceLease& reader) { WorkspaceLeaseAccess::refuse_beside(reader); }

std::expected<void, LeaseRefusal> check_workspace_lease(SessionController& controller, std::uint64_t epoch) {
  return WorkspaceLeaseAccess::check(controller, epoch);
}

void release_workspace_lease(WorkspaceLease lease) { lease.end(); }

LeaseOccupancy lease_occupancy(SessionController& controller) { return WorkspaceLeaseAccess::occupancy(controller); }

std::vector<std::string> record_lease_refusal(const SessionTicket& ticket, LeaseRefusal refusal) {
  std::vector<std::string> codes{std::string(domain::lease_refusal_code(refusal))};
  if (std::shared_ptr<SessionController> controller = ticket.controller.lock()) {
    record_session_event(*controller, ticket.epoch, kEventOutcomeNotCommitted, codes);
  }
  return codes;
}

std::expected<WorkspaceLease, LeaseFailure> take_workspace_lease(const SessionTicket& ticket, std::uint8_t mode,
                                                                std::optional<std::chrono::milliseconds> wait,
                                                                const WriteReservation* reservation,
                                                                LeaseBeside beside) {
  auto lease = acquire_workspace_lease(ticket, mode, wait, reservation, beside);
  if (lease) return std::move(*lease);
  return std::unexpected(LeaseFailure{lease.error(), record_lease_refusal(ticket, lease.error())});
}

std::expected<WorkspaceLease, LeaseFailure> take_write_lease_after_readers(const SessionTicket& ticket,
                                                                          std::chrono::milliseconds wait) {
  const auto deadline = platform::monotonic_now() + wait;
  for (;;) {
    // The readers in front are waited for in the queue; another writer is
    // asked again every 5 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::monotonic_now());
    // At least one try is made, even with no time left: a negative rest is raised to zero, and
    // then a lease is granted only if it is free.
    auto lease = acquire_workspace_lease(ticket, kLeaseModeWrite, std::max(left, std::chrono::milliseconds::zero()));
    if (lease) return std::move(*lease);
    // Only a busy answer is worth another try. With a wait of 20 ms and another writer that ends
    // after 12 ms, the tries at about 0, 5 and 10 ms are refused and the one at about 15 ms
    // succeeds. Of several refusals only the last is recorded.
    if (lease.error() != LeaseRefusal::SessionBusy || platform::monotonic_now() >= deadline) {
      return std::unexpected(LeaseFailure{lease.error(), record_lease_refusal(ticket, lease.error())});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string_view> session_check_outcome_code(LeaseRefusal refusal) noexcept {
  switch (refusal) {
    case LeaseRefusal::WorkspaceLocked:
    case LeaseRefusal::SessionStaleEpoch:
      return "WORKSPACE_LOCKED";
    case LeaseRefusal::SessionBusy:
      return "WORKSPACE_BUSY";
    case LeaseRefusal::SessionClosing:
      return "APP_CLOSING";
    // These two have no code here, so the caller gets nullopt and must handle it.
    case LeaseRefusal::WriteUnacknowledged:
    case LeaseRefusal::SessionStorageFailed:
      break;
  }
  return std::nullopt;
}

}  // namespace tovren::app
