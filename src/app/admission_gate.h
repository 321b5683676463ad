// The admission gate of one workspace session: it counts the work admitted
// into the session so that a close can refuse new work, wait for the admitted
// work to leave, and then shut the gate for good. Its token is the session's
// epoch, so a permit asked for with an older session's token is refused.
//
// States: open -> closing (a close began; only life-cycle work of import
// attempts, kinds 6 and 7, still enters) -> closed (drained; nothing enters).
// reopen returns a closing or closed gate to open (an abandoned close).
//
// One mutex guards every field; a poisoned mutex is used anyway. Lock order:
// a session controller lock may be held while the gate's lock is taken, never
// the reverse. Shared by reference counting; safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>

#include "base/poison_mutex.h"
#include "domain/outcome_codes.h"

namespace tovren::app {

// Admission kinds (one byte, carried in the permit).
namespace admission_kind {
inline constexpr std::uint8_t kCreateWorkspace = 0;    // exclusive
inline constexpr std::uint8_t kOpenSession = 1;        // exclusive
inline constexpr std::uint8_t kReceiptRecovery = 2;
inline constexpr std::uint8_t kStartupCleanup = 3;
inline constexpr std::uint8_t kReadLease = 4;
inline constexpr std::uint8_t kWriteLease = 5;
inline constexpr std::uint8_t kAttemptLifecycle = 6;   // admitted while closing
inline constexpr std::uint8_t kNone = 255;
}  // namespace admission_kind

class AdmissionGate;

// One admitted unit of work. Dropping it releases the gate with its kind.
// Move-only; an empty permit (kind 255) releases nothing.
class AdmissionPermit {
 public:
  AdmissionPermit() = default;
  AdmissionPermit(std::shared_ptr<AdmissionGate> gate, std::uint8_t kind) : gate_(std::move(gate)), kind_(kind) {}
  AdmissionPermit(AdmissionPermit&& other) noexcept;
  AdmissionPermit& operator=(AdmissionPermit&& other) noexcept;
  AdmissionPermit(const AdmissionPermit&) = delete;
  AdmissionPermit& operator=(const AdmissionPermit&) = delete;
  ~AdmissionPermit();

  std::uint8_t kind() const noexcept { return kind_; }
  bool empty() const noexcept { return gate_ == nullptr; }
  void reset();

 private:
  std::shared_ptr<AdmissionGate> gate_;
  std::uint8_t kind_ = admission_kind::kNone;
};

class AdmissionGate : public std::enable_shared_from_this<AdmissionGate> {
 public:
  static constexpr std::chrono::milliseconds kDrainTimeout{10'000};

  // Copies of the fields, read under the lock.
  struct Counts {
    std::uint64_t in_flight = 0;
    std::uint64_t cleanup_failures = 0;
    std::uint64_t unknown_writes = 0;
    std::uint64_t preserved_leftovers = 0;
    bool closing = false;
    bool closed = false;
    bool exclusive = false;
  };

  static std::shared_ptr<AdmissionGate> create(std::uint64_t token);
  AdmissionGate(const AdmissionGate&) = delete;
  AdmissionGate& operator=(const AdmissionGate&) = delete;

  std::uint64_t token() const noexcept { return token_; }

  // Refusal WorkspaceLocked: another token, or a second exclusive permit.
  // Refusal AppClosing: the gate is closed, or closing and the kind is not
  // one that passes a closing gate. Never waits.
  std::expected<AdmissionPermit, domain::AdmissionError> admit(std::uint64_t token, std::uint8_t kind);

  // What a close lets through: an orderly close stops at every write of
  // unknown outcome and every failed clean-up; a lock or a window close (the
  // user's way out of either) goes on past writes whose outcome is unknown,
  // since their connection is fenced and the next unlock settles them from
  // the workspace and its anchors, and past failed clean-ups, whose staging
  // stays on disk for the start-up clean-up of the next unlock. Preserved
  // leftovers stop both until the user acknowledged them.
  enum class InDoubt : std::uint8_t { Refuse, SettleNextSession };

  // Waits until no work is in flight, at most `timeout`; then, with no failed
  // clean-up and no work in doubt that `in_doubt` refuses, closes the gate and
  // answers true. False otherwise (the gate stays as it was: closing, not
  // closed).
  bool drain(std::chrono::milliseconds timeout = kDrainTimeout, InDoubt in_doubt = InDoubt::Refuse);

  // The start of a session close: false (nothing changed) when work is in
  // doubt that `in_doubt` refuses, a clean-up failed or the gate is already
  // closing; otherwise sets closing and answers true.
  bool begin_closing(InDoubt in_doubt = InDoubt::Refuse);

  // Unless `keep_closed`, clears closing and closed and wakes waiters; in
  // every case drops the caller's reference.
  static void reopen(std::shared_ptr<AdmissionGate> gate, bool keep_closed);

  Counts counts() const;

  // The counters raised by the write discipline and the import host, and
  // lowered (never below zero) when leftovers are released.
  void add_unknown_write();
  void add_cleanup_failure();
  void remove_cleanup_failure();
  // Staging leftovers the authenticated start-up clean-up could not identify
  // and kept: counted both as leftovers and as work of unknown outcome, so
  // the session does not close until the user acknowledged them.
  void add_preserved_leftovers(std::uint64_t count);
  // The user took note of them: the unknown-outcome count loses what the
  // leftovers added (never below zero) and the leftover count becomes zero.
  void acknowledge_preserved_leftovers();

 private:
  friend class AdmissionPermit;
  explicit AdmissionGate(std::uint64_t token) : token_(token) {}
  // Under the lock: work in doubt that `in_doubt` does not let a close pass.
  bool doubt_refuses(InDoubt in_doubt) const;
  void release(std::uint8_t kind);

  const std::uint64_t token_;
  mutable PoisonMutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t in_flight_ = 0;
  std::uint64_t cleanup_failures_ = 0;
  std::uint64_t unknown_writes_ = 0;
  std::uint64_t preserved_leftovers_ = 0;
  bool closing_ = false;
  bool closed_ = false;
  bool exclusive_ = false;
  std::uint32_t wait_word_ = 0;
};

// True for the kinds that pass a closing gate (bits 1 and 2 both set).
constexpr bool passes_closing_gate(std::uint8_t kind) noexcept { return (kind & 6U) == 6U; }
constexpr bool is_exclusive_kind(std::uint8_t kind) noexcept { return kind == 0 || kind == 1; }

}  // namespace tovren::app
