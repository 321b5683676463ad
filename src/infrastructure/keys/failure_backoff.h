// The failure back-off of the secure commands: every rejected password or
// recovery key pushes the next allowed attempt further out (250 ms doubling
// per failure, at most 60 s), and an attempt before that instant is refused
// with THROTTLED before the secret is examined. The instants are on the
// monotonic clock; every operation takes "now" so tests drive the schedule
// without sleeping. A FailureBackoff is owned by the security backend and
// only touched under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "domain/outcome_codes.h"
#include "platform/clock.h"

namespace tovren::keys {

using MonotonicInstant = platform::MonotonicClock::time_point;

struct FailureBackoff {
  std::optional<MonotonicInstant> next_attempt_at;
  std::uint32_t failed_attempts = 0;  // saturates at its maximum

  // After every successful unlock, password check or workspace creation.
  void clear() noexcept {
    next_attempt_at.reset();
    failed_attempts = 0;
  }
};

// The delay after the n-th consecutive failure (n >= 1; 0 is read as 1):
// 250 ms x 2^min(n - 1, 8), capped at 60 s.
std::chrono::milliseconds backoff_delay(std::uint32_t failures) noexcept;

// Records one failure at `now` and answers WRONG_SECRET (no retry delay).
domain::SecurityErrorKind throttle_after_failure(FailureBackoff& backoff, MonotonicInstant now) noexcept;
domain::SecurityErrorKind throttle_after_failure(FailureBackoff& backoff) noexcept;

// The THROTTLED refusal with its delay.
struct Throttled {
  std::uint64_t retry_after_ms = 0;  // at least 1
};

// Refuses while `next_attempt_at` lies after `now`, with the remaining time in
// whole milliseconds (rounded down, at least 1, saturating). Changes nothing.
std::expected<void, Throttled> throttle_check(const FailureBackoff& backoff, MonotonicInstant now) noexcept;
std::expected<void, Throttled> throttle_check(const FailureBackoff& backoff) noexcept;

}  // namespace tovren::keys
