// The process environment.
#include "platform/environment.h"

#include <cstdlib>

namespace tovren::platform {

// Looks up a variable through getenv, copying the name first because a string_view need not end in
// the NUL getenv requires.
std::optional<std::string> read_process_environment(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvironmentReader process_environment() { return &read_process_environment; }

}  // namespace tovren::platform
