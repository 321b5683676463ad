// The host thread tracker, the dependencies' defaults and the end of a host
// context.
#include "application/import/host/host_context.h"

#include "application/import/host/attempt_teardown.h"

namespace tovren::import_host {

void HostThreadTracker::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void HostThreadTracker::ended() {
  {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
  }
  idle_.notify_all();
}

bool HostThreadTracker::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

std::size_t HostThreadTracker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

namespace {

// A process that ends by returning from main or calling exit() waits here,
// among the destructors of its static objects, until its host threads are
// counted out (for a bounded time): no attempt's thread then still works, or
// holds state of its own, while the process ends. The program waits before
// that already; test programs end this way.
struct WaitForHostThreadsAtProcessEnd {
  WaitForHostThreadsAtProcessEnd() = default;
  WaitForHostThreadsAtProcessEnd(const WaitForHostThreadsAtProcessEnd&) = delete;
  WaitForHostThreadsAtProcessEnd& operator=(const WaitForHostThreadsAtProcessEnd&) = delete;
  ~WaitForHostThreadsAtProcessEnd() { (void)process_host_threads().wait_idle(std::chrono::seconds(20)); }
};

}  // namespace

HostThreadTracker& process_host_threads() {
  static HostThreadTracker* threads = new HostThreadTracker;
  static const WaitForHostThreadsAtProcessEnd wait_at_end;
  return *threads;
}

bool wait_for_import_host_threads(std::chrono::milliseconds limit) { return process_host_threads().wait_idle(limit); }

platform::FileSystem& ImportHostDependencies::files() const {
  return file_system != nullptr ? *file_system : platform::real_file_system();
}

const domain::RuleSet& ImportHostDependencies::rule_set() const {
  return rules != nullptr ? *rules : domain::built_in_rule_set();
}

HostContext::~HostContext() {
  // Nobody can close this attempt any more: a unit it still holds would keep
  // the session from closing for good.
  if (shared && deps) give_back_gate_count(*shared, deps->gate.get());
}

}  // namespace tovren::import_host
