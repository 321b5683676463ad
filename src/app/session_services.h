// The registry of the services of the current session: a map from service
// type to one shared service object, present while a session is installed and
// absent otherwise (at start-up and after clear). Commands look their
// services up by type; a fetched service stays alive after the registry is
// cleared, but every operation re-checks the session through its ticket.
//
// A reader-writer lock guards the map; lookups share it, installation and
// clearing take it for one swap. A poisoned lock makes every lookup answer
// nothing. Safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "app/poison_mutex.h"

namespace tovren::app {

// The services built for one session, keyed by their type. Inserting a type
// that is present replaces (and releases) the earlier object.
class ServiceMap {
 public:
  template <typename T>
  void insert(std::shared_ptr<T> service) {
    entries_[std::type_index(typeid(T))] = std::move(service);
  }
  template <typename T>
  std::shared_ptr<T> find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <typename T>
  bool contains() const {
    return entries_.contains(std::type_index(typeid(T)));
  }
  std::size_t size() const { return entries_.size(); }

 private:
  // The key is the stored object's own type: a lookup by type can only find
  // an object of that type.
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

class SessionServices {
 public:
  SessionServices() = default;
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;

  // The entry of type T; nothing when the lock is poisoned, no map is
  // installed or the map holds no such entry.
  template <typename T>
  std::shared_ptr<T> service() const {
    if (lock_.poisoned()) return nullptr;
    std::shared_lock guard(lock_.raw());
    if (lock_.poisoned() || !map_) return nullptr;
    return map_->find<T>();
  }

  // True when the lock is not poisoned and a map is installed.
  bool installed() const;

  // Replaces the map (the old one is released after the lock is dropped).
  void install(ServiceMap map);

  // Takes the map out, leaving it absent (also when the lock is poisoned),
  // and releases every entry after the lock is dropped.
  void clear();

  // Marks the lock poisoned, as a writer failing while holding it would.
  void mark_poisoned() { lock_.mark_poisoned(); }

 private:
  mutable PoisonSharedMutex lock_;
  std::optional<ServiceMap> map_;
};

}  // namespace tovren::app
