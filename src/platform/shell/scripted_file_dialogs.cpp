// Queue-driven dialog answers for the headless host and tests.
#include "platform/shell/scripted_file_dialogs.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tovren::platform::shell {

// Feeds dialogs from a first-in, first-out queue. The JSON forms are checked and reduced to the
// two plain queueing methods, and show takes one entry per dialog. One mutex guards queue and
// request log; it is not recursive, so the JSON methods leave the locking to the methods they
// call.
void ScriptedFileDialogs::queue_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Queued{std::move(path), false});
}

void ScriptedFileDialogs::queue_suggested_name_in(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Queued{std::move(folder), true});
}

bool ScriptedFileDialogs::queue_answer_json(const json::Json& answer) {
  if (answer.is_null()) {
    queue_answer(std::nullopt);
    return true;
  }
  if (answer.is_object()) {
    // Exactly one key is allowed, so a misspelt or extra key is refused.
    if (answer.size() != 1 || !answer.contains("folder") || !answer["folder"].is_string()) return false;
    std::filesystem::path folder(answer["folder"].get<std::string>());
    if (!folder.is_absolute()) return false;
    queue_suggested_name_in(std::move(folder));
    return true;
  }
  if (!answer.is_string()) return false;
  std::filesystem::path path(answer.get<std::string>());
  if (!path.is_absolute()) return false;
  queue_answer(std::move(path));
  return true;
}

bool ScriptedFileDialogs::queue_answer_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  constexpr std::size_t kMaxLineBytes = 64 * 1024;
  auto parsed = json::parse_strict(line, json::ParseLimits{kMaxLineBytes});
  if (!parsed || !parsed->is_object() || parsed->size() != 1 || !parsed->contains("dialog")) return false;
  return queue_answer_json((*parsed)["dialog"]);
}

DialogAnswer ScriptedFileDialogs::show(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a dialog without an answer is logged too.
  requests_.push_back(request);
  if (answers_.empty()) return DialogAnswer::cancelled();
  Queued answer = std::move(answers_.front());
  answers_.pop_front();
  if (!answer.path) return DialogAnswer::cancelled();
  // With folder /tmp/out and suggestion a.txt, a save dialog answers /tmp/out/a.txt; an open
  // dialog answers /tmp/out.
  if (answer.suggested_name && request.kind == DialogKind::SaveFile && !request.suggested_name.empty())
    return DialogAnswer::chosen(*answer.path / request.suggested_name);
  return DialogAnswer::chosen(std::move(*answer.path));
}

std::vector<DialogRequest> ScriptedFileDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tovren::platform::shell
