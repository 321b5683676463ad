// The one-byte latch of a session that serialises the session close,
// workspace deletion and import void: 0 free, 1 taken. It is taken only by a
// compare-and-swap from 0 to 1 and never waited for; whoever took it sets it
// back to 0 (or drops it with the whole session registry after a committed
// close). Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovren::app {

class WorkspaceLatch {
 public:
  WorkspaceLatch() = default;
  WorkspaceLatch(const WorkspaceLatch&) = delete;
  WorkspaceLatch& operator=(const WorkspaceLatch&) = delete;

  // True when the byte went from 0 to 1 (the caller now holds the latch).
  bool try_take() noexcept {
    std::uint8_t expected = 0;
    return byte_.compare_exchange_strong(expected, 1);
  }
  void free() noexcept { byte_.store(0); }
  bool taken() const noexcept { return byte_.load() != 0; }

 private:
  std::atomic<std::uint8_t> byte_{0};
};

}  // namespace tovren::app
