// The session's store of notice keys that the import notices commands have
// seen: a mutex-guarded set, empty when the session registry is built and
// dropped with it. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace tovren::app {

class NoticeStore {
 public:
  NoticeStore() = default;
  NoticeStore(const NoticeStore&) = delete;
  NoticeStore& operator=(const NoticeStore&) = delete;

  // True when the key was not yet present.
  bool insert(std::string key) {
    std::lock_guard lock(mutex_);
    return keys_.insert(std::move(key)).second;
  }
  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> keys_;
};

}  // namespace tovren::app
