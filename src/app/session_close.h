// The window close and the session close it runs. A close request of the main
// window is granted at once only when the session is already closed;
// otherwise the window stays open while the orderly close runs on a thread of
// its own, and either closes the window when it succeeds or tells the page
// why it could not ("workspace-close-blocked" with the refusal's code and the
// admission gate's counts of work in doubt and failed clean-ups).
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "app/session_controller.h"

namespace tovren::app {

class Application;
class SessionServices;

inline constexpr std::string_view kCloseBlockedEvent = "workspace-close-blocked";

// Closes the session: begin_close, then, while the registry holds no import
// host (no session services), commits the close and clears the registry.
// The checks of the session's hosts and of a running contact change join
// with those services. A refusal after begin_close rolls the session back to
// open.
std::expected<void, LeaseRefusal> close_workspace_session(SessionServices& services, SessionController& controller);

// The window-event handler's close request. True: let the window close now
// (the session is closed). False: the close was prevented and the orderly
// close was started on a new thread; `finished` (may be empty) is called when
// that thread is done, after the window close or the blocked event.
bool on_window_close_requested(const std::shared_ptr<Application>& app, std::function<void()> finished = {});

// The orderly close of one close request, run on its own thread.
void on_close_requested(const std::shared_ptr<Application>& app);

}  // namespace tovren::app
