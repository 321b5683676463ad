// Taking a lock that another holder releases soon: retries a busy lock at a
// fixed interval until a deadline on the monotonic clock.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace tovren::platform {

// Tries fs.lock_file(path) at once and then every `interval` while it answers
// kBusy, until `timeout` has passed since the call; the last answer (kBusy) is
// returned then. Any other failure is returned at once. For the clean-up lock:
// every 5 ms for 5 s.
Result<FileLock> lock_file_retrying(FileSystem& fs, const std::filesystem::path& path,
                                    std::chrono::milliseconds interval,
                                    std::chrono::milliseconds timeout);

}  // namespace tovren::platform
