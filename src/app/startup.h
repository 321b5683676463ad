// Start-up of the application, shared by the desktop and the headless
// program: fixes the workspace location under the local application-data
// folder, verifies the folder chain and sweeps leftovers of earlier runs,
// notes whether workspace files exist, builds the compiled-in context on a
// thread with an 8 MiB stack, creates the long-lived objects in their order
// and installs the command gateway. Nothing is shown to the user here; a
// failure is one StartupError and leaves no window behind.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/application.h"
#include "app/dispatch_table.h"
#include "app/runtime.h"
#include "app/startup_error.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovren::app {

// What start-up reaches outside itself, replaceable in tests.
struct StartupPorts {
  platform::EnvironmentReader environment;
  platform::FileSystem* file_system = nullptr;
  // The folders above the database are plain folders (no links).
  std::function<bool(const std::filesystem::path& database_path)> verify_workspace_dir_chain;
  // Sweeps leftovers of earlier runs from the application-data folder.
  std::function<bool(const std::filesystem::path& database_path, const std::filesystem::path& app_data_root)>
      sweep_appdata;
  // The deepest paths the program makes in the product folder whatever the
  // workspace (its locks). Start-up stops before it makes anything when one
  // of them would not fit in a path. Empty: only the product folder's own
  // path is measured.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& product_folder)>
      deepest_product_paths;
  Runtime::Options runtime;
  // When set, replaces the compiled-in updater settings (the options of the
  // headless test host).
  std::optional<UpdaterConfig> updater;
};

// The process's environment and file system, the default folder-chain check
// and the application-data sweep.
StartupPorts default_startup_ports();

// The default folder-chain check: the product folder is a plain folder and
// the workspace folder, when it exists, is one too (neither is a link).
bool verify_workspace_dir_chain(const std::filesystem::path& database_path);

// "workspace.db" exists, or failing that "workspace.keymeta" in the same
// folder ("exists" meaning its metadata can be read).
bool workspace_files_present(const std::filesystem::path& database_path);

// Builds the compiled-in context on a thread with an 8 MiB stack and waits
// for it. A thread that cannot start is fatal; a context that fails to build
// writes one line to standard error and ends the process with status 101.
AppContext build_app_context_on_thread();

// Start-up up to the point where the shell takes over (the shell is attached
// to the returned application afterwards).
std::expected<std::shared_ptr<Application>, StartupError> start_application(const StartupPorts& ports,
                                                                           const CommandTables& tables);

// The setup step, once the shell's loop runs and the main window exists:
// sets the update service's current version from the context and, unless
// TOVREN_UPDATER_DISABLED is exactly "1", starts the start-up update check
// 15 seconds later.
void on_setup(const std::shared_ptr<Application>& app, const platform::EnvironmentReader& environment,
              std::function<void(const std::shared_ptr<Application>&)> startup_update_check);

}  // namespace tovren::app
