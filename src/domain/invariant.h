// Broken invariants of the domain rules. A broken invariant is a programming
// fault, never a property of the input: the process writes the message to
// standard error and stops, so no half-checked value travels on.
#pragma once

#include <string_view>

namespace tovren::domain {

[[noreturn]] void invariant_failure(std::string_view message);

}  // namespace tovren::domain
