// The back-off schedule and the throttle check.
#include "infrastructure/keys/failure_backoff.h"

#include <algorithm>
#include <limits>

namespace tovren::keys {

// Turns a count of consecutive failures into a waiting time, stores the end of that wait in the
// caller's FailureBackoff, and later measures the clock against it. throttle_check belongs before
// a secret is examined, throttle_after_failure after its rejection; the overloads without an
// instant read the monotonic clock and forward.
std::chrono::milliseconds backoff_delay(std::uint32_t failures) noexcept {
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 8);
  // Failure 3 gives 250 << 2 = 1000 ms; from failure 9 on, 250 << 8 = 64000 ms is cut to 60000.
  const std::chrono::milliseconds delay{250LL << exponent};
  return std::min(delay, std::chrono::milliseconds{60'000});
}

domain::SecurityErrorKind throttle_after_failure(FailureBackoff& backoff, MonotonicInstant now) noexcept {
  // Wrapping to 0 would drop the delay back to 250 ms.
  if (backoff.failed_attempts != std::numeric_limits<std::uint32_t>::max()) ++backoff.failed_attempts;
  backoff.next_attempt_at = now + backoff_delay(backoff.failed_attempts);
  return domain::SecurityErrorKind::WrongSecret;
}

domain::SecurityErrorKind throttle_after_failure(FailureBackoff& backoff) noexcept {
  return throttle_after_failure(backoff, platform::monotonic_now());
}

std::expected<void, Throttled> throttle_check(const FailureBackoff& backoff, MonotonicInstant now) noexcept {
  if (!backoff.next_attempt_at || *backoff.next_attempt_at <= now) return {};
  const auto remaining = *backoff.next_attempt_at - now;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  const std::uint64_t whole = ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
  // A remainder under 1 ms truncates to 0 and is raised to 1.
  return std::unexpected(Throttled{std::max<std::uint64_t>(whole, 1)});
}

std::expected<void, Throttled> throttle_check(const FailureBackoff& backoff) noexcept {
  return throttle_check(backoff, platform::monotonic_now());
}

}  // namespace tovren::keys
