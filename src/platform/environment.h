// Reading the process environment through a function, so that code which
// depends on variables can be given other values in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovren::platform {

// The value of one variable, nullopt when it is not set (an empty value is
// returned as the empty string).
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// getenv of the process. Not safe against a concurrent setenv (the program
// never sets variables).
std::optional<std::string> read_process_environment(std::string_view name);

// A reader that calls read_process_environment.
EnvironmentReader process_environment();

}  // namespace tovren::platform
