// The application's long-lived objects (the shell's managed state): the
// update service, the session controller, the security backend, the session
// services registry and the start-up recovery report, placed in this order at
// start-up and never replaced; the compiled-in context, the workspace
// location, the runtime that runs command bodies, the command gateway, and the
// shell the application runs in (attached once the shell exists).
//
// Shared by reference counting; command requests carry a reference. Every
// member is set before any command can arrive, except the shell, which is
// attached once and then only read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/thread.h"

#include "app/app_context.h"
#include "app/recovery_report.h"
#include "app/runtime.h"
#include "app/security_backend.h"
#include "app/session_controller.h"
#include "app/session_services.h"
#include "app/shell_port.h"
#include "app/update_service.h"

namespace tovren::app {

class CommandGateway;

// Where the workspace lives, fixed once per process.
struct WorkspaceLocation {
  std::filesystem::path app_data_root;    // the local application-data folder
  std::filesystem::path product_folder;   // app_data_root / "Tovren"
  std::filesystem::path workspace_folder; // product_folder / "workspace"
  std::filesystem::path database_path;    // workspace_folder / "workspace.db"
};

class Application : public std::enable_shared_from_this<Application> {
 public:
  Application(AppContext context, WorkspaceLocation location, bool workspace_present,
              std::unique_ptr<Runtime> runtime);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  const AppContext& context() const { return context_; }
  const WorkspaceLocation& location() const { return location_; }
  Runtime& runtime() const { return *runtime_; }

  const std::shared_ptr<UpdateService>& update_service() const { return update_service_; }
  const std::shared_ptr<SessionController>& session_controller() const { return session_controller_; }
  const std::shared_ptr<SecurityBackend>& security_backend() const { return security_backend_; }
  const std::shared_ptr<SessionServices>& session_services() const { return session_services_; }
  const std::shared_ptr<RecoveryReport>& recovery_report() const { return recovery_report_; }

  // The gateway every command enters through; installed once by start-up.
  void install_gateway(std::unique_ptr<CommandGateway> gateway);
  CommandGateway& gateway() const;

  void attach_shell(std::shared_ptr<ShellPort> shell);
  // Null before the shell is attached.
  std::shared_ptr<ShellPort> shell() const;

  // Runs `task` once on a thread of its own after `delay`, unless shutdown()
  // comes first. At most one such timer per process.
  void start_delayed_task(std::string_view thread_name, std::chrono::milliseconds delay, std::function<void()> task);

  // Ends the process's background work: stops a pending delayed task, then
  // lets every runtime task finish and joins the runtime's threads. Called
  // once by the program before it drops its reference, never from a runtime
  // thread; command tasks hold references to the application, so the last
  // reference is the program's own after this.
  void shutdown();

 private:
  AppContext context_;
  WorkspaceLocation location_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<UpdateService> update_service_;
  std::shared_ptr<SessionController> session_controller_;
  std::shared_ptr<SecurityBackend> security_backend_;
  std::shared_ptr<SessionServices> session_services_;
  std::shared_ptr<RecoveryReport> recovery_report_;
  std::unique_ptr<CommandGateway> gateway_;
  mutable std::mutex shell_mutex_;
  std::shared_ptr<ShellPort> shell_;
  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  bool timer_stopped_ = false;
  std::optional<platform::Thread> timer_thread_;
};

}  // namespace tovren::app
