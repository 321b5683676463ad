// The failure of reading a closed vocabulary back from its stored name: it
// carries a copy of the text that matched no name, so that the caller can say
// which stored value it could not read.
#pragma once

#include <string>

namespace tovren::domain {

struct UnknownName {
  std::string text;
  bool operator==(const UnknownName&) const = default;
};

}  // namespace tovren::domain
