// The asynchronous runtime: a fixed pool of worker threads for command bodies
// and a growing pool of blocking threads for work that may wait for seconds
// (leases, dialogs, database work). A blocking task never waits for a free
// thread: when no blocking thread is idle a new one starts, up to a high cap,
// and an idle one ends after a while without work.
//
// Tasks are detached: nobody awaits them. An exception escaping a task is that
// task's panic: it is caught, one notice goes to standard error, and the
// thread goes on with the next task. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

#include "platform/thread.h"

namespace tovren::app {

class Runtime {
 public:
  using Task = std::function<void()>;

  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_idle_timeout{10'000};
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Runs shutdown().
  ~Runtime();

  // Queues a task for the worker pool. False (task dropped) after shutdown
  // began.
  bool spawn(Task task);
  // Runs a task on a blocking thread: an idle one, or a new one. When the cap
  // is reached the task waits for the next free thread. False after shutdown
  // began.
  bool spawn_blocking(Task task);

  // Refuses new tasks, lets every queued and running task finish (tasks they
  // spawn while the pools drain still run), and joins every thread. Must not
  // be called from a runtime thread.
  void shutdown();

  // Tasks queued or running in both pools.
  std::size_t pending() const;

 private:
  void worker_loop();
  void blocking_loop(std::list<platform::Thread>::iterator self);
  static void run_guarded(Task& task);
  void join_finished_locked(std::unique_lock<std::mutex>& lock);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable worker_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> worker_queue_;
  std::deque<Task> blocking_queue_;
  std::list<platform::Thread> workers_;
  std::list<platform::Thread> blocking_threads_;
  std::list<platform::Thread> finished_blocking_;
  std::size_t idle_blocking_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace tovren::app
