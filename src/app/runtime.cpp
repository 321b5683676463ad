// Worker and blocking pools of the asynchronous runtime.
#include "app/runtime.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace tovren::app {
namespace {

// Runs tasks on two pools under one mutex: fixed workers fed by spawn, and blocking threads that
// spawn_blocking starts on demand and that end after an idle timeout. Both loops run each task
// without the lock, then signal idle_cv_, on which shutdown waits until nothing is queued or
// running. A blocking thread that ends leaves its handle in finished_blocking_ for the next
// spawn_blocking or shutdown to join.
constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;

}  // namespace

Runtime::Runtime(Options options) : options_(options) {
  if (options_.workers == 0) options_.workers = 1;
  if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0; i < options_.workers; ++i) {
    auto thread = platform::Thread::start("tovren-worker", kThreadStackBytes, [this] { worker_loop(); });
    if (!thread) {
      std::fputs("Tovren: a runtime worker thread could not start.\n", stderr);
      std::terminate();
    }
    workers_.push_back(std::move(*thread));
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_guarded(Task& task) {
  // An exception that got past here would skip the decrement of running_, which shutdown needs to
  // reach zero.
  try {
    task();
  } catch (...) {
    std::fputs("Tovren: a background task failed unexpectedly.\n", stderr);
  }
}

bool Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    worker_queue_.push_back(std::move(task));
  }
  worker_cv_.notify_one();
  return true;
}

bool Runtime::spawn_blocking(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  join_finished_locked(lock);
  blocking_queue_.push_back(std::move(task));
  // The queue already counts the new task: one idle thread and two queued tasks start another
  // thread, two idle threads do not. At the thread limit the task waits for a busy thread.
  if (idle_blocking_ >= blocking_queue_.size() || blocking_threads_.size() >= options_.max_blocking_threads) {
    lock.unlock();
    blocking_cv_.notify_one();
    return true;
  }
  blocking_threads_.emplace_back();
  auto self = std::prev(blocking_threads_.end());
  // The lock stays held until the handle is stored in *self, since the new thread needs it before
  // it can splice that node away.
  auto thread =
      platform::Thread::start("tovren-blocking", kThreadStackBytes, [this, self] { blocking_loop(self); });
  if (!thread) {
    blocking_threads_.erase(self);
    // The task stays queued for a thread that exists; with none it would be
    // lost, so that case is fatal.
    if (blocking_threads_.empty()) {
      std::fputs("Tovren: a runtime blocking thread could not start.\n", stderr);
      std::terminate();
    }
    return true;
  }
  *self = std::move(*thread);
  return true;
}

void Runtime::join_finished_locked(std::unique_lock<std::mutex>& lock) {
  if (finished_blocking_.empty()) return;
  std::list<platform::Thread> finished;
  finished.swap(finished_blocking_);
  lock.unlock();
  for (auto& thread : finished) {
    if (thread.joinable()) thread.join();
  }
  lock.lock();
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    worker_cv_.wait(lock, [this] { return !worker_queue_.empty() || stopping_; });
    if (worker_queue_.empty()) return;  // stopping and drained
    Task task = std::move(worker_queue_.front());
    worker_queue_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(task);
    // Destroys the task's captures without the lock, so their destructors may call spawn, and
    // while running_ still counts the task, so shutdown waits for them too.
    task = nullptr;
    lock.lock();
    --running_;
    idle_cv_.notify_all();
  }
}

void Runtime::blocking_loop(std::list<platform::Thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_blocking_;
    const bool has_work = blocking_cv_.wait_for(lock, options_.blocking_idle_timeout,
                                                [this] { return !blocking_queue_.empty() || stopping_; });
    --idle_blocking_;
    if (blocking_queue_.empty()) {
      if (stopping_ || !has_work) break;
      continue;
    }
    Task task = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(task);
    task = nullptr;
    lock.lock();
    --running_;
    idle_cv_.notify_all();
  }
  // Hand this thread's handle to the next joiner; it cannot join itself.
  finished_blocking_.splice(finished_blocking_.end(), blocking_threads_, self);
  idle_cv_.notify_all();
}

std::size_t Runtime::pending() const {
  std::lock_guard lock(mutex_);
  return worker_queue_.size() + blocking_queue_.size() + running_;
}

void Runtime::shutdown() {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  // Let queued and running work finish first: tasks may spawn more tasks.
  idle_cv_.wait(lock, [this] { return worker_queue_.empty() && blocking_queue_.empty() && running_ == 0; });
  // Set under the same lock hold that saw both pools idle, so no task slips in between. A task
  // that called shutdown would wait for itself.
  stopping_ = true;
  stopped_ = true;
  lock.unlock();
  worker_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& thread : workers_) thread.join();
  lock.lock();
  idle_cv_.wait(lock, [this] { return blocking_threads_.empty(); });
  std::list<platform::Thread> finished;
  finished.swap(finished_blocking_);
  lock.unlock();
  for (auto& thread : finished) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace tovren::app
