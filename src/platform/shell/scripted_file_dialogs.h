// The scripted dialog port: answers come from a queue filled in advance, one
// per dialog, in order. A dialog with no queued answer is cancelled. Every
// request is recorded so tests can see what was asked. Thread-safe.
//
// A script gives an answer as JSON: an absolute path to choose, or null for
// a cancel; the line form {"dialog":ANSWER} is what the desktop program
// started for the tests reads from its standard input.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"

#include "platform/shell/file_dialog_port.h"

namespace tovren::platform::shell {

class ScriptedFileDialogs final : public FileDialogPort {
 public:
  // Queues the answer of the next dialog: a path to choose, or nullopt for a
  // cancel. A path without a last component ("/folder/") answers a save
  // dialog with its suggested name in that folder.
  void queue_answer(std::optional<std::filesystem::path> path);
  // Queues a scripted answer; false, queueing nothing, when it is neither an
  // absolute path nor null.
  bool queue_answer_json(const json::Json& answer);
  // Queues the answer of one line {"dialog":ANSWER}; false, queueing nothing,
  // for any other line (an empty line is ignored and answers true).
  bool queue_answer_line(std::string_view line);

  DialogAnswer show(const DialogRequest& request) override;

  std::vector<DialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tovren::platform::shell
