// How the staging root's clean-up lock ("cleanup.lock") is waited for: tried
// at once, then every `interval` while busy, until `timeout` has passed on the
// monotonic clock (5 ms and 5 s unless a caller, a test, says otherwise).
#pragma once

#include <chrono>

namespace tovren::staging {

struct CleanupLockTiming {
  std::chrono::milliseconds interval{5};
  std::chrono::milliseconds timeout{5000};
};

}  // namespace tovren::staging
