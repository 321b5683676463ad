// Retrying a busy lock on the monotonic clock.
#include "platform/lock_retry.h"

#include <algorithm>
#include <thread>

namespace tovren::platform {

// Fixes the deadline once, before the first attempt, so time spent inside lock_file counts against
// it too; a timeout of zero still makes one attempt.
Result<FileLock> lock_file_retrying(FileSystem& fs, const std::filesystem::path& path,
                                    std::chrono::milliseconds interval,
                                    std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    auto lock = fs.lock_file(path);
    if (lock || lock.error().kind != PlatformErrorKind::kBusy) return lock;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return lock;
    // Sleeps no longer than what remains: with 2 ms left of a 5 ms interval it sleeps 2 ms, then
    // tries again.
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
  }
}

}  // namespace tovren::platform
