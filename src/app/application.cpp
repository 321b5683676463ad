// Construction of the application's long-lived objects, in their order.
#include "app/application.h"

#include <cstdio>
#include <exception>

#include "app/command_gateway.h"

namespace tovren::app {

Application::Application(AppContext context, WorkspaceLocation location, bool workspace_present,
                         std::unique_ptr<Runtime> runtime)
    : context_(std::move(context)), location_(std::move(location)), runtime_(std::move(runtime)) {
  update_service_ = std::make_shared<UpdateService>();
  session_controller_ = SessionController::create();
  security_backend_ =
      std::make_shared<SecurityBackend>(location_.database_path, session_controller_, workspace_present);
  session_services_ = std::make_shared<SessionServices>();
  recovery_report_ = std::make_shared<RecoveryReport>();
}

Application::~Application() = default;

void Application::start_delayed_task(std::string_view thread_name, std::chrono::milliseconds delay,
                                     std::function<void()> task) {
  std::lock_guard lock(timer_mutex_);
  if (timer_thread_ || timer_stopped_) return;
  auto thread = platform::Thread::start(thread_name, 2 * 1024 * 1024, [this, delay, task = std::move(task)] {
    {
      std::unique_lock wait_lock(timer_mutex_);
      if (timer_cv_.wait_for(wait_lock, delay, [this] { return timer_stopped_; })) return;
    }
    task();
  });
  if (!thread) {
    std::fputs("Tovren: a start-up thread could not start.\n", stderr);
    std::terminate();
  }
  timer_thread_ = std::move(*thread);
}

void Application::shutdown() {
  std::optional<platform::Thread> timer;
  {
    std::lock_guard lock(timer_mutex_);
    timer_stopped_ = true;
    timer = std::move(timer_thread_);
    timer_thread_.reset();
  }
  timer_cv_.notify_all();
  if (timer && timer->joinable()) timer->join();
  runtime_->shutdown();
}

void Application::install_gateway(std::unique_ptr<CommandGateway> gateway) {
  if (gateway_) {
    std::fputs("Tovren: the command gateway was installed twice.\n", stderr);
    std::terminate();
  }
  gateway_ = std::move(gateway);
}

CommandGateway& Application::gateway() const {
  if (!gateway_) {
    std::fputs("Tovren: a command arrived before the gateway was installed.\n", stderr);
    std::terminate();
  }
  return *gateway_;
}

void Application::attach_shell(std::shared_ptr<ShellPort> shell) {
  std::lock_guard lock(shell_mutex_);
  shell_ = std::move(shell);
}

std::shared_ptr<ShellPort> Application::shell() const {
  std::lock_guard lock(shell_mutex_);
  return shell_;
}

}  // namespace tovren::app
