// The production defaults of the life-cycle environment.
#include "application/workspace/lifecycle/lifecycle_environment.h"

#include <thread>

namespace tovren::keys {

platform::FileSystem& LifecycleEnvironment::fs() const {
  return file_system != nullptr ? *file_system : platform::real_file_system();
}

platform::EnvironmentReader LifecycleEnvironment::env() const {
  return environment ? environment : platform::process_environment();
}

MonotonicInstant LifecycleEnvironment::now() const { return clock ? clock() : platform::monotonic_now(); }

// A sleeper takes precedence whichever clock is in use. Without one, an injected clock makes this
// return at once: its instants need not follow the steady clock that sleep_until measures, so a
// real sleep could last arbitrarily long.
void LifecycleEnvironment::wait_until(MonotonicInstant instant) const {
  if (sleeper) {
    sleeper(instant);
  } else if (!clock) {
    std::this_thread::sleep_until(instant);
  }
}

}  // namespace tovren::keys
