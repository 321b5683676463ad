// Installation and clearing of the session services registry.
#include "app/session_services.h"

#include <mutex>
#include <shared_mutex>

namespace tovren::app {

bool SessionServices::installed() const {
  if (lock_.poisoned()) return false;
  std::shared_lock guard(lock_.raw());
  return !lock_.poisoned() && map_.has_value();
}

void SessionServices::install(ServiceMap map) {
  std::optional<ServiceMap> old;
  {
    std::unique_lock guard(lock_.raw());
    old = std::move(map_);
    map_ = std::move(map);
  }
}

void SessionServices::clear() {
  std::optional<ServiceMap> old;
  {
    std::unique_lock guard(lock_.raw());
    old = std::move(map_);
    map_.reset();
  }
}

}  // namespace tovren::app
