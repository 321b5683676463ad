// The answer of a command whose body is not part of the program yet:
// {"code":"NOT_AVAILABLE","message":"This command is not available yet."}.
#pragma once

#include "app/command_request.h"

namespace tovren::app {

inline constexpr std::string_view kNotAvailableCode = "NOT_AVAILABLE";
inline constexpr std::string_view kNotAvailableMessage = "This command is not available yet.";

void answer_not_available(CommandRequest& request);

}  // namespace tovren::app
