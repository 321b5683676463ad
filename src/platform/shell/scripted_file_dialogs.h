// The scripted dialog port: answers come from a queue filled in advance, one
// per dialog, in order. A dialog with no queued answer is cancelled. Every
// request is recorded so tests can see what was asked. Thread-safe.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/shell/file_dialog_port.h"

namespace tovren::platform::shell {

class ScriptedFileDialogs final : public FileDialogPort {
 public:
  // Queues the answer of the next dialog: a path to choose, or nullopt for a
  // cancel. A path without a last component ("/folder/") answers a save
  // dialog with its suggested name in that folder.
  void queue_answer(std::optional<std::filesystem::path> path);

  DialogAnswer show(const DialogRequest& request) override;

  std::vector<DialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tovren::platform::shell
