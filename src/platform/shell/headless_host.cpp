// Line protocol of the headless host.
#include "platform/shell/headless_host.h"

#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <ostream>
#include <utility>

namespace tovren::platform::shell {
namespace {

constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr int kInputPollMs = 100;

}  // namespace

bool HeadlessHost::wait_for_input(std::istream& in, int input_fd) const {
  if (input_fd < 0) return true;
  // Bytes already in the stream's buffer need no wait; otherwise wait for the
  // descriptor, looking at the window between waits.
  while (in.rdbuf()->in_avail() <= 0) {
    pollfd waiting{input_fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kInputPollMs);
    if (ready > 0) return true;  // readable, or its end (POLLHUP): getline tells
    if (ready < 0 && errno != EINTR) return true;
    if (!window_open()) return false;
  }
  return true;
}

HeadlessHost::HeadlessHost(std::ostream& out) : out_(out) {}

void HeadlessHost::set_handlers(CommandHandler command, CloseHandler close) {
  command_ = std::move(command);
  close_ = std::move(close);
}

void HeadlessHost::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  out_ << line << '\n';
  out_.flush();
}

void HeadlessHost::emit_event(std::string_view name, const json::Json& payload) {
  json::Json line = json::Json::object();
  line["event"] = std::string(name);
  line["payload"] = payload;
  write_line(json::dump(line));
}

void HeadlessHost::input_error(std::size_t line_number, std::string_view reason) {
  json::Json detail = json::Json::object();
  detail["line"] = line_number;
  detail["reason"] = std::string(reason);
  json::Json line = json::Json::object();
  line["input_error"] = std::move(detail);
  write_line(json::dump(line));
}

bool HeadlessHost::window_open() const {
  std::lock_guard lock(state_mutex_);
  return window_open_;
}

bool HeadlessHost::request_window_close() {
  {
    std::lock_guard lock(state_mutex_);
    if (!window_open_) return false;
  }
  // A close granted at once destroys the window; one that goes on elsewhere
  // reports back through its own finished call, which this path does not
  // wait for (the caller may be that very close).
  const bool close_now = close_ ? close_(nullptr) : true;
  if (close_now) {
    std::lock_guard lock(state_mutex_);
    window_open_ = false;
    state_cv_.notify_all();
  }
  return true;
}

void HeadlessHost::close_and_wait() {
  std::size_t finished_before = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (!window_open_) return;
    finished_before = close_attempts_finished_;
  }
  auto finished = [this] {
    std::lock_guard lock(state_mutex_);
    ++close_attempts_finished_;
    state_cv_.notify_all();
  };
  const bool close_now = close_ ? close_(finished) : true;
  std::unique_lock lock(state_mutex_);
  if (close_now) {
    window_open_ = false;
    state_cv_.notify_all();
    return;
  }
  // The close that goes on elsewhere closes the window before it reports
  // back, and its report touches this host: wait for the report itself, or
  // the host could be gone by the time it comes.
  state_cv_.wait(lock, [&] { return close_attempts_finished_ > finished_before; });
}

void HeadlessHost::handle_line(std::string_view text, std::size_t line_number) {
  if (text.empty()) return;
  auto parsed = json::parse_strict(text, json::ParseLimits{kMaxLineBytes});
  if (!parsed) {
    input_error(line_number, json::json_error_kind_name(parsed.error().kind));
    return;
  }
  const json::Json& message = *parsed;
  if (!message.is_object()) {
    input_error(line_number, "not an object");
    return;
  }
  if (message.contains("cmd")) {
    const auto id = message.find("id");
    const auto cmd = message.find("cmd");
    if (id == message.end() || !cmd->is_string()) {
      input_error(line_number, "a command needs an id and a text cmd");
      return;
    }
    json::Json arguments = nullptr;
    if (auto args = message.find("args"); args != message.end()) arguments = *args;
    const std::string id_text = json::dump(*id);
    {
      std::lock_guard lock(state_mutex_);
      ++in_flight_;
    }
    Reply reply = [this, id_text](bool ok, std::string json_text) {
      std::string line = "{\"id\":" + id_text + (ok ? ",\"ok\":" : ",\"error\":") + json_text + "}";
      write_line(line);
      std::lock_guard lock(state_mutex_);
      --in_flight_;
      state_cv_.notify_all();
    };
    if (command_) {
      command_(cmd->get<std::string>(), std::move(arguments), std::move(reply));
    } else {
      reply(false, "\"no command handler\"");
    }
    return;
  }
  if (auto dialog = message.find("dialog"); dialog != message.end()) {
    if (dialogs_.queue_answer_json(*dialog)) return;
    input_error(line_number, "a dialog answer is an absolute path or null");
    return;
  }
  if (auto close = message.find("close"); close != message.end()) {
    if (close->is_boolean() && close->get<bool>()) {
      close_and_wait();
      return;
    }
    input_error(line_number, "close must be true");
    return;
  }
  input_error(line_number, "unknown message");
}

int HeadlessHost::run(std::istream& in, int input_fd) {
  std::string line;
  std::size_t line_number = 0;
  while (window_open() && wait_for_input(in, input_fd) && std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    handle_line(line, line_number);
  }
  // Every command read before the end of input is answered before the close
  // is requested, so a script's last commands never race the close.
  {
    std::unique_lock lock(state_mutex_);
    state_cv_.wait(lock, [this] { return in_flight_ == 0; });
  }
  close_and_wait();
  std::unique_lock lock(state_mutex_);
  state_cv_.wait(lock, [this] { return in_flight_ == 0; });
  return window_open_ ? kExitCloseRefused : kExitClosed;
}

}  // namespace tovren::platform::shell
