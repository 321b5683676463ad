// The desktop shell's own error: a display text and the chain of its causes'
// texts, outermost first.
#pragma once

#include <string>
#include <vector>

namespace tovren::platform::shell {

struct ShellError {
  std::string message;
  std::vector<std::string> causes;
};

}  // namespace tovren::platform::shell
