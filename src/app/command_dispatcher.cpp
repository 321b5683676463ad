// Name matching and body start of the command dispatchers.
#include "app/command_dispatcher.h"

#include <utility>

#include "app/application.h"

namespace tovren::app {

const CommandEntry* CommandDispatcher::find(std::string_view name) const {
  for (const auto& entry : table_) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

Handled CommandDispatcher::dispatch(CommandRequest& request) const {
  const CommandEntry* entry = find(request.name);
  if (entry == nullptr) return Handled::No;
  if (entry->style == DispatchStyle::Inline) {
    entry->body(std::move(request));
    return Handled::Yes;
  }
  std::shared_ptr<Application> app = request.app;
  CommandBody body = entry->body;
  // The task owns the request; if the runtime no longer takes tasks, the
  // request is dropped and its responder answers with the shell's failure.
  app->runtime().spawn([body, task_request = std::make_shared<CommandRequest>(std::move(request))]() mutable {
    body(std::move(*task_request));
  });
  return Handled::Yes;
}

}  // namespace tovren::app
