// The scripted dialog port: answers come from a queue filled in advance, one
// per dialog, in order. A dialog with no queued answer is cancelled. Every
// request is recorded so tests can see what was asked. Thread-safe.
//
// A script gives an answer as JSON: an absolute path to choose (answered as
// it is, also a folder's), {"folder":PATH} for the dialog's suggested name
// in the absolute folder PATH (a user who keeps the proposed name), or null
// for a cancel; the line form {"dialog":ANSWER} is what the desktop program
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
  // Queues the answer of the next dialog: a path to choose (answered as it
  // is, also one that names a folder), or nullopt for a cancel.
  void queue_answer(std::optional<std::filesystem::path> path);
  // Queues the answer of a user who keeps the suggested name and chooses the
  // folder `folder` for it: a save dialog answers `folder`/suggested name
  // (an open dialog, or a request without a suggestion, `folder` itself).
  void queue_suggested_name_in(std::filesystem::path folder);
  // Queues a scripted answer; false, queueing nothing, when it is neither an
  // absolute path, {"folder": an absolute path}, nor null.
  bool queue_answer_json(const json::Json& answer);
  // Queues the answer of one line {"dialog":ANSWER}; false, queueing nothing,
  // for any other line (an empty line is ignored and answers true).
  bool queue_answer_line(std::string_view line);

  DialogAnswer show(const DialogRequest& request) override;

  std::vector<DialogRequest> requests() const;

 private:
  struct Queued {
    std::optional<std::filesystem::path> path;
    bool suggested_name = false;
  };
  mutable std::mutex mutex_;
  std::deque<Queued> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tovren::platform::shell
