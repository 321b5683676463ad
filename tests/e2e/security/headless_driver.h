// tovren-headless under test: one running program with pipes to its
// standard input and output, driven one command line at a time, with the
// scripted file dialogs queued before the command that opens them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_environment.h"
#include "child_user.h"

namespace tovren::e2e {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// One running tovren-headless with pipes to its standard input and output.
class Headless {
 public:
  // `extra` entries ("NAME=value") are added to the program's environment,
  // before the sanitizers' options of this test program. `program` is the
  // program started (this build's tovren-headless unless named), with
  // `arguments` after its name; as `user` when one is given
  // (child_user.h), else as this test's own user.
  explicit Headless(const fs::path& app_data, const std::vector<std::string>& extra = {},
                    const char* program = TOVREN_HEADLESS_PATH, const std::vector<std::string>& arguments = {},
                    const std::optional<tovren::testing::ChildUser>& user = std::nullopt) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec, so that a program started later does not inherit the
    // ends of this one's pipes: it would hold this program's standard input
    // open after the test closed it, and this program would not end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> entries = {"LOCALAPPDATA=" + app_data.string(), "HOME=" + app_data.string(),
                                        "TOVREN_UPDATER_DISABLED=1"};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const tovren::testing::ChildEnvironment environment(std::move(entries));
    // Made before the fork: the child only calls what is safe after it.
    std::vector<const char*> argv = {program};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      close(in_pipe[1]);
      close(out_pipe[0]);
      if (user && !tovren::testing::become(*user)) _exit(126);
      execve(program, const_cast<char* const*>(argv.data()), environment.envp());
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0) {
      int status = 0;
      // Up to 30 s for the program to end after its input closed.
      bool ended = false;
      for (int i = 0; i < 6000 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (from_child_ >= 0) close(from_child_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void queue_dialog(const std::optional<fs::path>& path) {
    J line;
    line["dialog"] = path ? J(path->string()) : J(nullptr);
    send_line(line.dump());
  }

  // The answer of a user who keeps the save dialog's suggested name and
  // chooses `folder` for it.
  void queue_suggested_name_in(const fs::path& folder) {
    J line;
    line["dialog"] = J{{"folder", folder.string()}};
    send_line(line.dump());
  }

  // Sends one command without waiting for its answer; answers its id.
  int send(const std::string& command, const J& args = nullptr) {
    const int id = ++next_id_;
    J line;
    line["id"] = id;
    line["cmd"] = command;
    line["args"] = args;
    send_line(line.dump());
    return id;
  }

  // Closes the program's standard input and waits up to `limit` for it to
  // end: its exit status, or nothing when it was killed by a signal or did
  // not end in time (it is then killed).
  std::optional<int> end_input_and_wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < until) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  // Ends the program at once (SIGKILL), whatever it is doing.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Runs one command and waits for its answer line ({"ok":...} or
  // {"error":...}); other lines (events) are kept aside.
  J call(const std::string& command, const J& args = nullptr) { return wait(send(command, args)); }

  // Waits for the answer to the command sent with `id` (which may have come
  // already, while an earlier command's answer was awaited).
  J wait(int id) {
    const std::string command = "command " + std::to_string(id);
    for (auto kept = others.begin(); kept != others.end(); ++kept) {
      if (kept->contains("id") && (*kept)["id"] == id) {
        J answer = std::move(*kept);
        others.erase(kept);
        answer.erase("id");
        return answer;
      }
    }
    while (true) {
      std::optional<std::string> text = read_line(std::chrono::seconds(120));
      if (!text) return J{{"timeout", command}};
      J answer = J::parse(*text);
      if (answer.contains("id") && answer["id"] == id) {
        answer.erase("id");
        return answer;
      }
      others.push_back(std::move(answer));
    }
  }

  // The next line the program writes (an answer or an event), read within
  // `timeout`; nothing when none came in time. For a caller that follows
  // several commands in flight itself.
  std::optional<J> next_line(std::chrono::milliseconds timeout) {
    std::optional<std::string> text = read_line(timeout);
    if (!text) return std::nullopt;
    return J::parse(*text);
  }

  std::vector<J> others;

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_child_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(from_child_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

inline J ok_null() { return J{{"ok", nullptr}}; }
inline J error_code(std::string_view code) { return J{{"error", {{"code", code}}}}; }

// The text member `name` of `object`, or "" when it has none. It reads
// through J::at: J::value with a default draws GCC's false report of a null
// dereference inside the library in the optimized builds.
inline std::string text_member(const J& object, const char* name) {
  return object.contains(name) ? object.at(name).get<std::string>() : std::string();
}

inline std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Copies the folder `from` to `to`, owner-only as the program keeps its data
// folders (a checkout gives recorded files the modes git keeps, readable by
// all, which the program refuses to open).
inline void copy_folder_owner_only(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
  fs::permissions(to, fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_all
                                                       : fs::perms::owner_read | fs::perms::owner_write);
  }
}

}  // namespace tovren::e2e
