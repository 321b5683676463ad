// The start-up ports of the two programs: the application host's defaults
// with the application-data sweep of the key maintenance layer, which the
// host library cannot reach itself (it sits below that layer).
#pragma once

#include "app/startup.h"

namespace tovren::commands {

// default_startup_ports() with sweep_appdata finishing an interrupted
// workspace deletion (or dropping a manifest that deletion left beside an
// intact workspace) before any workspace is opened, then undoing a restore
// that stopped before it answered and removing an unfinished creation, when
// no other program holds the workspace.
app::StartupPorts program_startup_ports();

}  // namespace tovren::commands
