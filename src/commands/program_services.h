// The session services the programs add above the application host: the
// import host, the committed read ports (the committed reader and the
// committed views, on the session's access gate), and the two hosts the
// session close needs besides the import host while their work is not part
// of the program yet: an operation host that never has a background job, and
// the contact-change service's state with no change running.
#pragma once

#include "app/session_services.h"

namespace tovren::commands {

void add_program_session_services(app::ServiceMap& map, const app::SessionServiceScope& scope);

// The process's build environment with add_program_session_services as its
// further services: what every command that installs a session passes.
app::SessionBuildEnvironment program_session_build_environment();

}  // namespace tovren::commands
