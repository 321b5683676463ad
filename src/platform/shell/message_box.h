// The modal error message box shown when the program cannot start. Without a
// display it shows nothing (the caller has written the message to standard
// error already). Blocks until the user dismisses the box. Call it from the
// main thread, with no event loop running.
#pragma once

#include <string_view>

namespace tovren::platform::shell {

void show_error_message_box(std::string_view caption, std::string_view message);

}  // namespace tovren::platform::shell
