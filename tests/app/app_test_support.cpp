// Helpers of the application tests.
#include "app_test_support.h"

#include "app/command_gateway.h"

namespace tovren::app::test {

// Builds what the application tests start from: an Application wired by hand with two runtime
// workers, a gateway over the caller's command tables, and a FakeShell. On request it puts an open
// session on the controller, and it makes requests whose answers land in an AnswerLog. That log
// must outlive its requests, because its sink holds a plain pointer to it.
std::shared_ptr<Application> make_test_app(const CommandTables& tables) {
  auto context = generate_app_context();
  WorkspaceLocation location;
  location.app_data_root = "/nonexistent-test-root";
  location.product_folder = location.app_data_root / "Tovren";
  location.workspace_folder = location.product_folder / "workspace";
  location.database_path = location.workspace_folder / "workspace.db";
  Runtime::Options options;
  options.workers = 2;
  auto app = std::make_shared<Application>(std::move(*context), std::move(location), false,
                                           std::make_unique<Runtime>(options));
  app->install_gateway(std::make_unique<CommandGateway>(CommandDispatcher(tables.secure), app->session_controller(),
                                                        CommandDispatcher(tables.main), tables.update));
  app->attach_shell(std::make_shared<FakeShell>());
  return app;
}

// The gate and the installed session get the same epoch. The returned gate is the one the session
// holds, so a test can change or read its counters directly.
std::shared_ptr<AdmissionGate> open_test_session(SessionController& controller) {
  const auto epoch = next_session_epoch();
  auto gate = AdmissionGate::create(*epoch);
  (void)controller.begin_open();
  (void)controller.install_open(std::make_shared<OpenWorkspace>(gate), "/ws/workspace.db", *epoch);
  return gate;
}

CommandRequest request_for(const std::shared_ptr<Application>& app, std::string name, nlohmann::ordered_json args,
                           AnswerLog& log) {
  return make_request(std::move(name), std::move(args), log.sink(), app);
}

}  // namespace tovren::app::test
