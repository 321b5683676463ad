// The session controller's state machine, tickets and close guard.
#include "app/session_controller.h"

#include <limits>
#include <mutex>
#include <utility>

namespace tovren::app {
namespace {

// Moves one session through its states under a single mutex and hands out the tickets, gates and
// close guards that depend on the state. An open runs begin_open, then install_open on success or
// abandon_open on failure. A close runs begin_close, then the guard's commit; dropping the guard
// instead undoes the close. A closed session must pass reset_if_idle before another open can
// begin. The epoch counter below sits outside the controller, so its values stay distinct across
// sessions.
std::atomic<std::uint64_t> g_epoch_counter{0};

}  // namespace

std::optional<std::uint64_t> next_session_epoch() {
  std::uint64_t current = g_epoch_counter.load();
  do {
    // A failed exchange reloads current, so this check runs again on each round and the counter
    // can never wrap to 0. From 0 the first caller gets 1 and the next 2; at the maximum the
    // counter stays put and each caller gets nullopt.
    if (current == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  } while (!g_epoch_counter.compare_exchange_weak(current, current + 1));
  return current + 1;
}

std::shared_ptr<SessionController> SessionController::create() {
  return std::shared_ptr<SessionController>(new SessionController());
}

// The caller must hold mutex_. The word changes before the notify, so a waiter that compares it
// under the lock finds a new value.
void SessionController::wake_waiters_locked() {
  ++wait_word_;
  wake_.notify_all();
}

SessionState SessionController::state() const {
  PoisonGuard guard(mutex_);
  return state_;
}

std::optional<std::uint64_t> SessionController::epoch() const {
  PoisonGuard guard(mutex_);
  return epoch_;
}

std::expected<std::shared_ptr<AdmissionGate>, LeaseRefusal> SessionController::snapshot() const {
  PoisonGuard guard(mutex_);
  if (state_ == SessionState::Closing || state_ == SessionState::Closed) {
    return std::unexpected(LeaseRefusal::SessionClosing);
  }
  if (state_ == SessionState::Open && open_) return open_->admission;
  return std::unexpected(LeaseRefusal::WorkspaceLocked);
}

std::expected<SessionTicket, LeaseRefusal> SessionController::capture() const {
  PoisonGuard guard(mutex_);
  if (state_ == SessionState::Closing || state_ == SessionState::Closed) {
    return std::unexpected(LeaseRefusal::SessionClosing);
  }
  if (state_ == SessionState::Open && session_path_ && epoch_) {
    // In a const method shared_from_this yields a pointer to const, hence the cast. The ticket
    // keeps only a weak reference, and its copied epoch still names this session after a later one
    // is installed.
    return SessionTicket{std::const_pointer_cast<SessionController>(shared_from_this()), session_path_, *epoch_};
  }
  return std::unexpected(LeaseRefusal::WorkspaceLocked);
}

std::expected<SessionCloseGuard, LeaseRefusal> SessionController::begin_close(AdmissionGate::InDoubt in_doubt) {
  PoisonGuard guard(mutex_);
  if (busy_) return std::unexpected(LeaseRefusal::SessionBusy);
  switch (state_) {
    case SessionState::Uninitialized:
      state_ = SessionState::Closed;
      // The guard is born done and without a gate: commit succeeds without draining, and dropping
      // it leaves the state Closed.
      return SessionCloseGuard(nullptr, shared_from_this(), true);
    case SessionState::Transitional:
      return std::unexpected(LeaseRefusal::SessionBusy);
    case SessionState::Closing:
    case SessionState::Closed:
      return std::unexpected(LeaseRefusal::SessionClosing);
    case SessionState::Open:
      break;
  }
  if (!open_) return std::unexpected(LeaseRefusal::WorkspaceLocked);
  // The gate is asked last, before anything in the controller changes, so a refusal needs no
  // undoing here.
  if (!open_->admission || !open_->admission->begin_closing(in_doubt)) {
    return std::unexpected(LeaseRefusal::SessionBusy);
  }
  open_->closing.store(1);
  state_ = SessionState::Closing;
  wake_waiters_locked();
  return SessionCloseGuard(open_->admission, shared_from_this(), false, in_doubt);
}

std::expected<void, LeaseRefusal> SessionController::reset_if_idle() {
  PoisonGuard guard(mutex_);
  // Only the state is reset. The failure count and the next-unlock instant survive, so a retry
  // delay still holds after a close.
  if (state_ == SessionState::Closed && !open_ && !lease_holder_) {
    state_ = SessionState::Uninitialized;
    return {};
  }
  return std::unexpected(LeaseRefusal::SessionBusy);
}

std::expected<void, LeaseRefusal> SessionController::begin_open() {
  return begin_open(std::chrono::steady_clock::now());
}

std::expected<void, LeaseRefusal> SessionController::begin_open(std::chrono::steady_clock::time_point now) {
  PoisonGuard guard(mutex_);
  switch (state_) {
    case SessionState::Closing:
    case SessionState::Closed:
      return std::unexpected(LeaseRefusal::SessionClosing);
    case SessionState::Transitional:
    case SessionState::Open:
      return std::unexpected(LeaseRefusal::SessionBusy);
    case SessionState::Uninitialized:
      break;
  }
  // The bound is exclusive: with the instant at T+5 s, an attempt at T+4 s is refused and one at
  // exactly T+5 s goes on.
  if (now < next_unlock_) return std::unexpected(LeaseRefusal::SessionBusy);
  state_ = SessionState::Transitional;
  return {};
}

std::expected<void, LeaseRefusal> SessionController::install_open(std::shared_ptr<OpenWorkspace> workspace,
                                                                  std::filesystem::path session_path,
                                                                  std::uint64_t epoch) {
  PoisonGuard guard(mutex_);
  // A refusal changes nothing, so a session in Transitional stays there until abandon_open or a
  // later install.
  if (state_ != SessionState::Transitional || open_ || !workspace) {
    return std::unexpected(LeaseRefusal::SessionBusy);
  }
  open_ = std::move(workspace);
  session_path_ = std::make_shared<const std::filesystem::path>(std::move(session_path));
  epoch_ = epoch;
  unlock_failures_ = 0;
  state_ = SessionState::Open;
  return {};
}

void SessionController::abandon_open(std::chrono::steady_clock::time_point retry_at) {
  PoisonGuard guard(mutex_);
  if (state_ != SessionState::Transitional) return;
  state_ = SessionState::Uninitialized;
  if (unlock_failures_ != std::numeric_limits<std::uint32_t>::max()) ++unlock_failures_;
  // The instant only moves forward: with a wait until T+30 s, a retry_at of T+10 s leaves T+30 s
  // in place.
  if (retry_at > next_unlock_) next_unlock_ = retry_at;
}

std::chrono::steady_clock::time_point SessionController::next_unlock_at() const {
  PoisonGuard guard(mutex_);
  return next_unlock_;
}

std::uint32_t SessionController::unlock_failures() const {
  PoisonGuard guard(mutex_);
  return unlock_failures_;
}

void SessionController::close_if_unused() {
  // Declared outside the locked block so that the workspace is destroyed after the mutex is freed.
  std::shared_ptr<OpenWorkspace> released;
  {
    PoisonGuard guard(mutex_);
    if (state_ != SessionState::Open || busy_ || lease_holder_ || !open_) return;
    if (open_->admission) {
      const AdmissionGate::Counts counts = open_->admission->counts();
      if (counts.in_flight != 0 || counts.unknown_writes != 0) return;
    }
    // open_workspace() copies the pointer under this same mutex, so a count of 1 means no other
    // owner can appear from open_ before the move.
    if (open_.use_count() != 1) return;
    released = std::move(open_);
    state_ = SessionState::Closed;
    wake_waiters_locked();
  }
  released.reset();
}

std::expected<std::shared_ptr<OpenWorkspace>, LeaseRefusal> SessionController::take_open_workspace_for_restore() {
  PoisonGuard guard(mutex_);
  if (!open_ || open_.use_count() != 1) return std::unexpected(LeaseRefusal::SessionBusy);
  std::shared_ptr<OpenWorkspace> taken = std::move(open_);
  // Until clear_close_pending runs, this makes begin_close and close_if_unused refuse, even once
  // install_open has set the state back to Open.
  busy_ = true;
  state_ = SessionState::Transitional;
  wake_waiters_locked();
  return taken;
}

void SessionController::clear_close_pending() {
  PoisonGuard guard(mutex_);
  busy_ = false;
}

// Closing does not clear the path or the epoch, so after a close this still answers the last
// installed path.
std::shared_ptr<const std::filesystem::path> SessionController::session_path() const {
  PoisonGuard guard(mutex_);
  return session_path_;
}

std::shared_ptr<OpenWorkspace> SessionController::open_workspace() const {
  PoisonGuard guard(mutex_);
  return open_;
}

void SessionController::record_session_event(SessionEvent event) {
  PoisonGuard guard(mutex_);
  events_.push_back(std::move(event));
}

std::vector<SessionEvent> SessionController::session_events() const {
  PoisonGuard guard(mutex_);
  return events_;
}

// --- SessionCloseGuard -------------------------------------------------------

SessionCloseGuard::SessionCloseGuard(SessionCloseGuard&& other) noexcept
    : admission_(std::move(other.admission_)),
      controller_(std::move(other.controller_)),
      done_(other.done_),
      in_doubt_(other.in_doubt_) {
  // Marks the source as finished, so its destructor cannot roll back a close that now belongs to
  // the new guard.
  other.done_ = true;
}

SessionCloseGuard::~SessionCloseGuard() {
  if (!done_ && controller_) rollback();
}

void SessionCloseGuard::rollback() {
  SessionController& controller = *controller_;
  PoisonGuard guard(controller.mutex_);
  // Gate and state change under one hold of the controller lock, so no caller of the controller
  // sees Open before the gate has been reopened.
  AdmissionGate::reopen(std::move(admission_), false);
  if (controller.state_ == SessionState::Closing) {
    if (controller.open_) controller.open_->closing.store(0);
    controller.state_ = SessionState::Open;
  }
  done_ = true;
}

std::expected<void, LeaseRefusal> SessionCloseGuard::commit(std::chrono::milliseconds drain_timeout) {
  // Moving into a local consumes this guard at once, and each return then ends with the local's
  // destructor.
  SessionCloseGuard self(std::move(*this));
  if (!self.admission_) {
    self.done_ = true;
    return {};
  }
  // The controller lock is not held here, so work that is finishing can still use the controller
  // while the drain waits.
  if (!self.admission_->drain(drain_timeout, self.in_doubt_)) {
    self.rollback();
    return std::unexpected(LeaseRefusal::SessionBusy);
  }
  std::shared_ptr<OpenWorkspace> released;
  {
    SessionController& controller = *self.controller_;
    PoisonGuard guard(controller.mutex_);
    released = std::move(controller.open_);
    controller.state_ = SessionState::Closed;
    // Read before the next line moves admission_ away.
    const bool drained = self.admission_->counts().closed;
    AdmissionGate::reopen(std::move(self.admission_), drained);
    self.done_ = true;
  }
  // The open workspace (connection, instance lock) is released here, outside
  // the controller lock, when this was its last reference.
  released.reset();
  return {};
}

}  // namespace tovren::app
