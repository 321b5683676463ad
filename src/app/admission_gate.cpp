// Admission, release, drain and reopen of a session's admission gate.
#include "app/admission_gate.h"

#include <mutex>
#include <utility>

#include "platform/clock.h"

namespace tovren::app {

// Moving the pointer empties `other`, so its destructor releases nothing and the admission is
// counted down once.
AdmissionPermit::AdmissionPermit(AdmissionPermit&& other) noexcept
    : gate_(std::move(other.gate_)), kind_(other.kind_) {
  other.kind_ = admission_kind::kNone;
}

AdmissionPermit& AdmissionPermit::operator=(AdmissionPermit&& other) noexcept {
  // Without this test a self-move would release the very admission it is meant to keep.
  if (this != &other) {
    reset();
    gate_ = std::move(other.gate_);
    kind_ = other.kind_;
    other.kind_ = admission_kind::kNone;
  }
  return *this;
}

AdmissionPermit::~AdmissionPermit() { reset(); }

void AdmissionPermit::reset() {
  // The held reference keeps the gate alive during release. Dropping it afterwards makes a second
  // reset do nothing.
  if (gate_) {
    gate_->release(kind_);
    gate_.reset();
  }
  kind_ = admission_kind::kNone;
}

std::shared_ptr<AdmissionGate> AdmissionGate::create(std::uint64_t token) {
  // The constructor is private, which rules out make_shared. The gate must be owned by a
  // shared_ptr, since admit calls shared_from_this.
  return std::shared_ptr<AdmissionGate>(new AdmissionGate(token));
}

std::expected<AdmissionPermit, domain::AdmissionError> AdmissionGate::admit(std::uint64_t token,
                                                                            std::uint8_t kind) {
  {
    PoisonGuard guard(mutex_);
    if (token != token_) return std::unexpected(domain::AdmissionError::WorkspaceLocked);
    // Tested before the closed state, so a second exclusive request is answered WorkspaceLocked
    // even on a closed gate.
    if (is_exclusive_kind(kind) && exclusive_) return std::unexpected(domain::AdmissionError::WorkspaceLocked);
    if (closed_) return std::unexpected(domain::AdmissionError::AppClosing);
    if (closing_) {
      if (!passes_closing_gate(kind)) return std::unexpected(domain::AdmissionError::AppClosing);
    } else if (is_exclusive_kind(kind)) {
      exclusive_ = true;
    }
    // Counted under the same lock as the checks, so drain cannot see zero between an admission's
    // approval and its count.
    ++in_flight_;
  }
  return AdmissionPermit(shared_from_this(), kind);
}

void AdmissionGate::release(std::uint8_t kind) {
  {
    PoisonGuard guard(mutex_);
    if (in_flight_ > 0) --in_flight_;
    if (is_exclusive_kind(kind)) exclusive_ = false;
    // Changed under the lock so that a waiting drain sees a new value and looks at the count
    // again.
    ++wait_word_;
  }
  wake_.notify_all();
}

bool AdmissionGate::doubt_refuses(InDoubt in_doubt) const {
  // Preserved leftovers are counted among the unknown writes too.
  if (in_doubt == InDoubt::Refuse) return cleanup_failures_ != 0 || unknown_writes_ != 0;
  return preserved_leftovers_ != 0;
}

bool AdmissionGate::drain(std::chrono::milliseconds timeout, InDoubt in_doubt) {
  // A fixed end time: repeated wake-ups do not extend the wait.
  const auto deadline = platform::monotonic_now() + timeout;
  std::unique_lock lock(mutex_);
  while (in_flight_ > 0) {
    if (platform::monotonic_now() >= deadline) return false;
    const std::uint32_t seen = wait_word_;
    wake_.wait_until(lock, deadline, [&] { return wait_word_ != seen; });
  }
  // Tested after the wait because work can raise these counters before it leaves. The lock is held
  // from the last look at the count to closed_, so nothing enters in between.
  if (doubt_refuses(in_doubt)) return false;
  closed_ = true;
  return true;
}

bool AdmissionGate::begin_closing(InDoubt in_doubt) {
  PoisonGuard guard(mutex_);
  // A second close gets false while the first is under way, so one caller owns the closing.
  if (doubt_refuses(in_doubt) || closing_) return false;
  closing_ = true;
  return true;
}

void AdmissionGate::reopen(std::shared_ptr<AdmissionGate> gate, bool keep_closed) {
  if (!gate) return;
  if (!keep_closed) {
    {
      PoisonGuard guard(gate->mutex_);
      gate->closing_ = false;
      gate->closed_ = false;
      // Lets a drain that is still waiting wake and check again. Work in flight and the doubt
      // counters are left as they are.
      ++gate->wait_word_;
    }
    gate->wake_.notify_all();
  }
  gate.reset();
}

AdmissionGate::Counts AdmissionGate::counts() const {
  PoisonGuard guard(mutex_);
  return Counts{in_flight_, cleanup_failures_, unknown_writes_, preserved_leftovers_, closing_, closed_, exclusive_};
}

void AdmissionGate::add_unknown_write() {
  PoisonGuard guard(mutex_);
  ++unknown_writes_;
}

void AdmissionGate::add_cleanup_failure() {
  PoisonGuard guard(mutex_);
  ++cleanup_failures_;
}

void AdmissionGate::remove_cleanup_failure() {
  PoisonGuard guard(mutex_);
  if (cleanup_failures_ > 0) --cleanup_failures_;
}

void AdmissionGate::add_preserved_leftovers(std::uint64_t count) {
  PoisonGuard guard(mutex_);
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Adds with a ceiling: comparing with the room left avoids the wrap that a plain sum could
  // cause. The second line does the same for the leftovers.
  unknown_writes_ = count > kMax - unknown_writes_ ? kMax : unknown_writes_ + count;
  preserved_leftovers_ = count > kMax - preserved_leftovers_ ? kMax : preserved_leftovers_ + count;
}

void AdmissionGate::acknowledge_preserved_leftovers() {
  PoisonGuard guard(mutex_);
  // Must come before the leftover count is cleared: 5 unknown writes with 3 leftovers become 2 and
  // 0.
  unknown_writes_ = unknown_writes_ > preserved_leftovers_ ? unknown_writes_ - preserved_leftovers_ : 0;
  preserved_leftovers_ = 0;
}

}  // namespace tovren::app
