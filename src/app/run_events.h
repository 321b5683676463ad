// The event loop's application-wide events: whether a request to end the
// application may proceed while a session is still active, and, at the very
// end, handing a downloaded update to its installer. Run on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace tovren::app {

class Application;

// The exit code of the shell's restart request, which is never prevented.
inline constexpr std::int32_t kRestartExitCode = 2147483647;

// An exit was requested (the last window went, or an explicit exit) with an
// optional exit code. True lets the loop end. While a session is
// transitional, open or closing, or its admission gate is not drained, the
// end is deferred (false, except for a restart request) and the main window
// is asked to close, which runs the orderly close.
bool on_exit_requested(const std::shared_ptr<Application>& app, std::optional<std::int32_t> code);

// The loop is ending for good: with the main window gone and the session
// closed, a pending update installation is handed to its installer once.
void on_exit(const std::shared_ptr<Application>& app);

}  // namespace tovren::app
