// Threads with a chosen stack size and a name the system shows (ps, gdb).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace tovren::platform {

// The longest thread name Linux keeps, in bytes (without the terminator).
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The name as the system will keep it: the first 15 bytes
// ("updater-deadline" becomes "updater-deadlin").
std::string system_thread_name(std::string_view name);

// Names the calling thread (cut to 15 bytes). Failures are ignored: a name is
// only a diagnostic aid.
void set_current_thread_name(std::string_view name);

// The processors this process may run on: its affinity mask (a program
// started under `taskset` or in a cgroup limited to two processors answers
// 2), at least 1. Falls back to the processors the system has when the mask
// cannot be read.
unsigned usable_cores();

// A started thread. Destroying a Thread that was not joined joins it, so the
// body must end by itself. Move-only.
class Thread {
 public:
  // Starts `body` on a new thread with a stack of `stack_bytes` (at least the
  // system minimum) and the given name. An exception escaping `body`
  // terminates the process.
  static Result<Thread> start(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return started_; }
  // Waits for the body to end. Not from the thread itself.
  void join();
  // Lets the thread run on by itself: nobody joins it, its resources are
  // freed when its body ends. The Thread then holds nothing.
  void detach();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

}  // namespace tovren::platform
