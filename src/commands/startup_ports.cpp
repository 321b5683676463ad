// Start-up ports of the programs: the host's defaults plus the sweeps.
#include "commands/startup_ports.h"

#include "application/workspace/lifecycle/workspace_creation.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "commands/security_paths.h"

namespace tovren::commands {
namespace {

// Under the workspace's lifecycle and instance locks, what an interrupted
// restore or creation left in the workspace folder is settled. Best effort:
// when another program holds either lock, or something cannot be settled,
// the unlock or creation that needs the folder settles it (or refuses).
void settle_workspace_folder_at_start(const std::filesystem::path& database_path) {
  std::error_code error;
  if (!std::filesystem::is_directory(database_path.parent_path(), error)) return;
  auto lifecycle = verify_workspace_dir_chain(database_path);
  if (!lifecycle || !lifecycle->has_value()) return;
  durability::NoticeList notices;
  (void)keys::settle_workspace_folder(database_path, notices);  // the instance lock is released here
}

}  // namespace

app::StartupPorts program_startup_ports() {
  app::StartupPorts ports = app::default_startup_ports();
  ports.deepest_product_paths = &deepest_product_paths;
  ports.sweep_appdata = [](const std::filesystem::path& database_path, const std::filesystem::path& app_data_root) {
    if (!keys::maintenance::sweep_appdata(database_path, app_data_root)) return false;
    settle_workspace_folder_at_start(database_path);
    return true;
  };
  return ports;
}

}  // namespace tovren::commands
