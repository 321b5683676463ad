// tovren-headless run as a program: a script on standard input, the answer
// lines on standard output, the exit status, and the start-up failure paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_environment.h"
#include "temp_dir.h"

namespace tovren {
namespace {

using J = nlohmann::ordered_json;

struct ProgramRun {
  int status = -1;
  std::vector<J> lines;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The sanitizers' options of this test program, as arguments of env.
std::string sanitizer_arguments() {
  std::string arguments;
  for (const std::string& entry : testing::sanitizer_environment()) arguments += quoted(entry) + " ";
  return arguments;
}

// Runs the program with a clean environment holding only `environment` (and
// the sanitizers' options).
ProgramRun run_headless(const testing::TempDir& dir, const std::string& script, const std::string& environment) {
  const auto in = dir / "script.txt";
  std::ofstream(in) << script;
  const std::string command = "cd " + quoted(dir.path().string()) + " && env -i " + sanitizer_arguments() +
                              "TOVREN_UPDATER_DISABLED=1 " + environment + " " + quoted(TOVREN_HEADLESS_PATH) + " < " + quoted(in.string()) +
                              " > " + quoted((dir / "out.txt").string()) + " 2> " + quoted((dir / "err.txt").string());
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream out(slurp(dir / "out.txt"));
  std::string line;
  while (std::getline(out, line)) run.lines.push_back(J::parse(line));
  run.err = slurp(dir / "err.txt");
  return run;
}

std::map<int, J> by_id(const ProgramRun& run) {
  std::map<int, J> answers;
  for (const auto& line : run.lines) {
    if (line.contains("id")) answers[line["id"].get<int>()] = line;
  }
  return answers;
}

TEST(HeadlessProgram, AnswersScriptAndCloses) {
  testing::TempDir dir;
  const std::string script =
      R"({"id":1,"cmd":"security_status","args":null})"
      "\n"
      R"({"id":2,"cmd":"security_unlock","args":{"password":"pw","extra":true}})"
      "\n"
      R"({"id":3,"cmd":"import_start","args":{"kind":"statement"}})"
      "\n"
      R"({"id":4,"cmd":"no_such_command","args":{}})"
      "\n"
      R"({"id":5,"cmd":"security_bogus"})"
      "\n"
      R"({"id":6,"cmd":"update_status","args":null})"
      "\n"
      R"({"dialog":"/tmp/statement.xlsx"})"
      "\n"
      R"({"dialog":null})"
      "\n"
      R"({"id":7,"cmd":"backup_verify","args":{"handle":"h","kind":"recovery_key","secret":"s"}})"
      "\n";
  const ProgramRun run = run_headless(dir, script, "LOCALAPPDATA=" + quoted((dir / "data").string()));
  EXPECT_EQ(run.status, 0) << run.err;
  auto answers = by_id(run);
  ASSERT_EQ(answers.size(), 7U) << run.err;
  const J not_available = J::parse(R"({"code":"NOT_AVAILABLE","message":"This command is not available yet."})");
  const J locked = J::parse(R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");
  const J internal = J::parse(R"({"code":"INTERNAL"})");
  // The secure commands run side by side: the status answers BUSY while
  // backup_verify holds the security backend's lock, else the state.
  const J uninitialized = J::parse(R"({"workspace":"uninitialized","recovery_kit_confirmed":false})");
  if (answers[1]["error"] != J::parse(R"({"code":"BUSY"})")) {
    EXPECT_EQ(answers[1]["ok"], uninitialized) << answers[1];
  }
  EXPECT_EQ(answers[2]["error"], internal);
  EXPECT_EQ(answers[3]["error"], locked);
  EXPECT_EQ(answers[4]["error"], locked);
  EXPECT_EQ(answers[5]["error"], internal);
  EXPECT_EQ(answers[6]["ok"]["phase"], "idle");
  EXPECT_EQ(answers[6]["ok"]["currentVersion"], "1.0.0");
  // A secure command answers its own error body (never a success here).
  EXPECT_TRUE(answers[7]["error"].contains("code"));
  EXPECT_EQ(run.lines.size(), 7U);  // no event: the close was granted
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "Tovren"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Tovren" / "workspace"));

  // Alone, the status always answers the state.
  const ProgramRun status = run_headless(dir, R"({"id":1,"cmd":"security_status","args":null})" "\n",
                                         "LOCALAPPDATA=" + quoted((dir / "data").string()));
  EXPECT_EQ(by_id(status)[1]["ok"], uninitialized) << status.err;
}

TEST(HeadlessProgram, ConcurrentCommandsEachGetTheirAnswer) {
  testing::TempDir dir;
  std::string script;
  for (int id = 1; id <= 60; ++id) {
    script += "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + (id % 2 ? "security_lock" : "update_status") +
              "\"}\n";
  }
  // The end of input waits for every answer, then closes. (An explicit close
  // while secure commands still run may be refused: the window close never
  // waits for the security backend's lock.)
  const ProgramRun run = run_headless(dir, script, "LOCALAPPDATA=" + quoted((dir / "data").string()));
  EXPECT_EQ(run.status, 0) << run.err;
  auto answers = by_id(run);
  EXPECT_EQ(answers.size(), 60U);
  {
    testing::TempDir again;
    const ProgramRun closed = run_headless(again,
                                           R"({"id":1,"cmd":"update_status"})" "\n" R"({"close":true})" "\n"
                                           R"({"id":999,"cmd":"update_status"})" "\n",
                                           "LOCALAPPDATA=" + quoted((again / "data").string()));
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_FALSE(by_id(closed).contains(999));  // input after a granted close is not read
  }
  for (int id = 1; id <= 60; ++id) {
    ASSERT_TRUE(answers.contains(id)) << id;
    if (id % 2 == 0) {
      EXPECT_TRUE(answers[id].contains("ok")) << id;
    } else {  // security_lock: done (nothing to close) or refused while another secure command runs
      EXPECT_TRUE(answers[id].value("ok", J::object()).is_null() || answers[id]["error"] == J::parse(R"({"code":"BUSY"})"))
          << answers[id];
    }
  }
}

TEST(HeadlessProgram, StartupFailures) {
  {
    testing::TempDir dir;
    const ProgramRun run = run_headless(dir, "", "LOCALAPPDATA=");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Tovren could not start.\n"
              "The workspace folder in the local application-data folder could not be prepared.\n");
    EXPECT_TRUE(run.lines.empty());
  }
  {
    testing::TempDir dir;
    const ProgramRun run = run_headless(dir, "", "LOCALAPPDATA=relative");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Tovren could not start.\n"
              "The workspace database path \"relative/Tovren/workspace/workspace.db\" is not an absolute path.\n"
              "Cause: The workspace database path must be absolute\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "relative"));
  }
}

// The program driven line by line: each command is sent once the answer to
// the previous one has arrived, so a script can open a session and then use
// it. Every read is bounded in time.
class Conversation {
 public:
  Conversation(const testing::TempDir& dir, const std::string& local_app_data) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec: no later child inherits this program's pipe ends.
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    const std::string err = (dir / "err.txt").string();
    const testing::ChildEnvironment environment({"TOVREN_UPDATER_DISABLED=1", "LOCALAPPDATA=" + local_app_data});
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      FILE* err_file = std::freopen(err.c_str(), "w", stderr);
      (void)err_file;
      close(to_child[1]);
      close(from_child[0]);
      char* const argv[] = {const_cast<char*>(TOVREN_HEADLESS_PATH), nullptr};
      execve(TOVREN_HEADLESS_PATH, argv, environment.envp());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next output line, or a null value when none came within the time.
  // The default wait only catches a hung program: a creation under the
  // sanitizers on a loaded machine can take a minute.
  J next_line(std::chrono::seconds timeout = std::chrono::seconds(240)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        J line = J::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        lines.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return J();
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return J();
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return J();
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends a command and waits for its answer (other lines are kept).
  J call(int id, const std::string& cmd, const std::string& args = "null") {
    send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
    for (;;) {
      J line = next_line();
      if (line.is_null()) return line;
      if (line.contains("id") && line["id"] == id) return line;
    }
  }

  // Closes standard input and waits for the exit status.
  int finish() {
    close(in_);
    in_ = -1;
    while (!next_line(std::chrono::seconds(30)).is_null()) {
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reaped_ = true;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  std::vector<J> lines;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The events written, but for the unlock's own progress.
std::size_t count_events(const std::vector<J>& lines) {
  std::size_t events = 0;
  for (const auto& line : lines) events += line.contains("event") && line["event"] != "unlock-progress" ? 1U : 0U;
  return events;
}

TEST(HeadlessProgram, ASessionIsUsedLockedReopenedAndClosedInOrder) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  Conversation program(dir, data);
  const J healthy = J::parse(R"({"is_healthy":true,"version":"1.0.0"})");
  const J locked = J::parse(R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");

  EXPECT_EQ(program.call(1, "get_health_status")["error"], locked);  // no session yet
  const J created = program.call(2, "security_create_workspace", R"({"password":"a long enough passphrase 17"})");
  ASSERT_TRUE(created.contains("ok")) << created.dump() << slurp(dir / "err.txt");
  EXPECT_EQ(program.call(3, "get_health_status", R"({"ignored":true})")["ok"], healthy);

  // The lock command closes the session in order: the registry is emptied.
  const J lock = program.call(4, "security_lock");
  ASSERT_TRUE(lock.contains("ok")) << lock.dump();
  EXPECT_EQ(program.call(5, "get_health_status")["error"], locked);

  const J unlocked = program.call(6, "security_unlock", R"({"password":"a long enough passphrase 17"})");
  ASSERT_TRUE(unlocked.contains("ok")) << unlocked.dump() << slurp(dir / "err.txt");
  EXPECT_EQ(program.call(7, "get_health_status")["ok"], healthy);

  // The window close with nothing running closes the session and the window
  // without an event; the program then ends with status 0.
  program.send(R"({"close":true})");
  EXPECT_EQ(program.finish(), 0) << slurp(dir / "err.txt");
  EXPECT_EQ(count_events(program.lines), 0U);
}

}  // namespace
}  // namespace tovren
