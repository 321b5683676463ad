// Start-up ports of the programs: the host's defaults plus the sweep.
#include "commands/startup_ports.h"

#include "application/workspace/maintenance/app_data_sweep.h"

namespace tovren::commands {

app::StartupPorts program_startup_ports() {
  app::StartupPorts ports = app::default_startup_ports();
  ports.sweep_appdata = [](const std::filesystem::path& database_path, const std::filesystem::path& app_data_root) {
    return keys::maintenance::sweep_appdata(database_path, app_data_root).has_value();
  };
  return ports;
}

}  // namespace tovren::commands
