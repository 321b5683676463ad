// Helpers of the application tests: an application built without start-up
// (small runtime, a temporary location), a collector of command answers, a
// shell double that records window closes and events, and an open session
// installed directly on the controller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_gateway.h"
#include "app/command_request.h"
#include "app/shell_port.h"
#include "platform/shell/scripted_file_dialogs.h"

namespace tovren::app::test {

// A found update whose download answers `result` and whose installation
// records the bytes it was given and answers `install_answer`.
class FakeUpdateHandle final : public update::UpdateHandle {
 public:
  update::DownloadResult download(const update::ProgressSink& sink, const update::AbortFlag&) const override {
    if (sink) sink(result ? result->size() : 0, result ? std::optional<std::uint64_t>(result->size()) : std::nullopt);
    return result;
  }
  bool install(std::vector<std::uint8_t> package) const override {
    std::lock_guard lock(mutex_);
    installed.push_back(std::move(package));
    return install_answer;
  }
  std::size_t installs() const {
    std::lock_guard lock(mutex_);
    return installed.size();
  }

  update::DownloadResult result = std::vector<std::uint8_t>{1, 2, 3};
  bool install_answer = true;
  mutable std::vector<std::vector<std::uint8_t>> installed;

 private:
  mutable std::mutex mutex_;
};

struct Answer {
  ReplyKind kind;
  nlohmann::ordered_json value;
};

// Collects answers from any thread; wait_for blocks until `count` arrived.
class AnswerLog {
 public:
  ReplySink sink() {
    return [this](ReplyKind kind, std::string text) {
      std::lock_guard lock(mutex_);
      answers_.push_back({kind, nlohmann::ordered_json::parse(text)});
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
  }
  std::vector<Answer> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

class FakeShell final : public ShellPort {
 public:
  // Called on request_window_close; answers whether the request was
  // delivered. By default it delivers and runs nothing.
  std::function<bool(std::string_view)> on_close;

  bool request_window_close(std::string_view label) override {
    {
      std::lock_guard lock(mutex_);
      close_requests.emplace_back(label);
    }
    cv_.notify_all();
    return on_close ? on_close(label) : true;
  }
  bool window_exists(std::string_view label) override { return label == "main" && window_open; }
  void emit_event(std::string_view name, const json::Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events.emplace_back(std::string(name), nlohmann::ordered_json(payload));
    }
    cv_.notify_all();
  }
  platform::shell::FileDialogPort& file_dialogs() override { return dialogs; }

  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, ready);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> close_requests;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  bool window_open = true;
  platform::shell::ScriptedFileDialogs dialogs;
};

// An application with the given command tables and a fake shell.
std::shared_ptr<Application> make_test_app(const CommandTables& tables = {});

// Opens a session of a fresh epoch on the controller (states 0 -> 1 -> 2)
// with a new gate; answers the gate.
std::shared_ptr<AdmissionGate> open_test_session(SessionController& controller);

CommandRequest request_for(const std::shared_ptr<Application>& app, std::string name, nlohmann::ordered_json args,
                           AnswerLog& log);

}  // namespace tovren::app::test
