// Stops the process on a broken invariant of the domain rules.
#include "domain/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace tovren::domain {

void invariant_failure(std::string_view message) {
  std::fprintf(stderr, "Tovren: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tovren::domain
