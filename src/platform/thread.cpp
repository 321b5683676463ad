// pthread-based threads with stack size and name.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

namespace tovren::platform {
namespace {

// Starts pthreads with a chosen stack size and hands each one its name and body in a heap block.
// Thread::start fills the block, pthread_create passes it to thread_entry, and the new thread
// names itself before it runs the body. A Thread pairs the raw handle with a started flag; join,
// detach and a move out clear the flag, so a handle is joined or detached only once.
static_assert(std::is_same_v<pthread_t, unsigned long>, "pthread_t is held as unsigned long");

struct StartArguments {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  // The block, with whatever the body captured, lives until the body returns and is destroyed on
  // this thread, before join() can return.
  std::unique_ptr<StartArguments> args(static_cast<StartArguments*>(raw));
  set_current_thread_name(args->name);
  try {
    args->body();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

}  // namespace

std::string system_thread_name(std::string_view name) {
  return std::string(name.substr(0, kMaxThreadNameBytes));
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may answer 0 when the count is unknown; max turns that into 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = system_thread_name(name);
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

Result<Thread> Thread::start(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::unexpected(error_from_errno(rc));
  if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return std::unexpected(error_from_errno(rc));
  }
  auto args = std::make_unique<StartArguments>(StartArguments{std::string(name), std::move(body)});
  pthread_t handle{};
  const int rc = ::pthread_create(&handle, &attr, thread_entry, args.get());
  ::pthread_attr_destroy(&attr);
  // On failure no thread took the block, so args still owns it and frees it on return.
  if (rc != 0) return std::unexpected(error_from_errno(rc));
  (void)args.release();  // owned by the thread now
  Thread thread;
  thread.handle_ = handle;
  thread.started_ = true;
  return thread;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is joined before its handle is overwritten, so an assignment can
    // block until that body ends.
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() { join(); }

void Thread::detach() {
  if (!started_) return;
  ::pthread_detach(handle_);
  started_ = false;
}

void Thread::join() {
  if (!started_) return;
  ::pthread_join(handle_, nullptr);
  started_ = false;
}

}  // namespace tovren::platform
