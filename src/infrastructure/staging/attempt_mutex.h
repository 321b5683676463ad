// The mutex of an import attempt's shared records: a plain mutex with a
// poisoned mark that is set when a holder leaves its scope by an exception
// and never cleared. Callers read the mark after locking and refuse with
// their own code (the attempt operations answer INTERNAL_ERROR or
// HOST_UNAVAILABLE); the state behind a poisoned mutex is never trusted.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace tovren::staging {

class AttemptMutex {
 public:
  AttemptMutex() = default;
  AttemptMutex(const AttemptMutex&) = delete;
  AttemptMutex& operator=(const AttemptMutex&) = delete;

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void mark_poisoned() noexcept { poisoned_.store(true, std::memory_order_release); }

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Holds an AttemptMutex for a scope; leaving the scope by an exception
// poisons it. unlock() gives the mutex back early (poisoning nothing).
class AttemptLock {
 public:
  explicit AttemptLock(AttemptMutex& mutex) : mutex_(&mutex), exceptions_(std::uncaught_exceptions()) {
    mutex_->lock();
  }
  AttemptLock(const AttemptLock&) = delete;
  AttemptLock& operator=(const AttemptLock&) = delete;
  ~AttemptLock() {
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
  AttemptMutex* mutex_;
  int exceptions_;
};

}  // namespace tovren::staging
