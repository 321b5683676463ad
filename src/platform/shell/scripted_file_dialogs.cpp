// Queue-driven dialog answers for the headless host and tests.
#include "platform/shell/scripted_file_dialogs.h"

namespace tovren::platform::shell {

void ScriptedFileDialogs::queue_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(path));
}

DialogAnswer ScriptedFileDialogs::show(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (answers_.empty()) return DialogAnswer::cancelled();
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  if (!answer) return DialogAnswer::cancelled();
  if (!answer->has_filename() && request.kind == DialogKind::SaveFile && !request.suggested_name.empty())
    return DialogAnswer::chosen(*answer / request.suggested_name);
  return DialogAnswer::chosen(std::move(*answer));
}

std::vector<DialogRequest> ScriptedFileDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tovren::platform::shell
