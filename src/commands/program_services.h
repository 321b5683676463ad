// The session services the programs add above the application host: the
// import host, the committed read ports (the committed reader and the
// committed views, on the session's access gate), the account choice and
// label services (the same gate, the session's lease), the operation host
// with the re-evaluation services, and the contact-change port and service.
#pragma once

#include "app/session_services.h"

namespace tovren::commands {

void add_program_session_services(app::ServiceMap& map, const app::SessionServiceScope& scope);

// The process's build environment with add_program_session_services as its
// further services and the automatic re-evaluation of a newly opened
// session: what every command that installs a session passes.
app::SessionBuildEnvironment program_session_build_environment();

}  // namespace tovren::commands
