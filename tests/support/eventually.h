// Polling for a condition that another thread brings about: true as soon as
// it holds, false when it still does not after `limit`. Looks every
// millisecond, so a test waits only as long as the condition takes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tovren::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tovren::testing
