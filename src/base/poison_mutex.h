// A mutex that remembers a holder that failed while holding it. A guard
// destroyed while an exception unwinds through it marks the mutex poisoned;
// the mark is never cleared. Each owner decides what the mark means to it
// (most ignore it and act on the state they find).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace tovren {

class PoisonMutex {
 public:
  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void mark_poisoned() noexcept { poisoned_.store(true, std::memory_order_release); }

  // For std::unique_lock / std::condition_variable_any.
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Holds a PoisonMutex for a scope and poisons it when the scope is left by an
// exception. unlock() gives the mutex back early (poisoning nothing); the
// guard then does nothing more.
class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& mutex) : mutex_(&mutex), exceptions_(std::uncaught_exceptions()) {
    mutex_->lock();
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  ~PoisonGuard() {
    if (mutex_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_) mutex_->mark_poisoned();
    mutex_->unlock();
  }
  bool poisoned() const noexcept { return mutex_ != nullptr && mutex_->poisoned(); }
  void unlock() {
    if (mutex_ != nullptr) mutex_->unlock();
    mutex_ = nullptr;
  }

 private:
  PoisonMutex* mutex_;
  int exceptions_;
};

// A reader-writer lock with the same mark; only writers poison it.
class PoisonSharedMutex {
 public:
  PoisonSharedMutex() = default;
  PoisonSharedMutex(const PoisonSharedMutex&) = delete;
  PoisonSharedMutex& operator=(const PoisonSharedMutex&) = delete;

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void mark_poisoned() noexcept { poisoned_.store(true, std::memory_order_release); }
  std::shared_mutex& raw() noexcept { return mutex_; }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace tovren
