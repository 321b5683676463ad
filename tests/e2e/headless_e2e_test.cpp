// tovren-headless run as a program: a script on standard input, the answer
// lines on standard output, the exit status, and the start-up failure paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the program with a clean environment holding only `environment`.
ProgramRun run_headless(const testing::TempDir& dir, const std::string& script, const std::string& environment) {
  const auto in = dir / "script.txt";
  std::ofstream(in) << script;
  const std::string command = "cd " + quoted(dir.path().string()) + " && env -i TOVREN_UPDATER_DISABLED=1 " +
                              environment + " " + quoted(TOVREN_HEADLESS_PATH) + " < " + quoted(in.string()) +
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
  EXPECT_EQ(answers[1]["error"], not_available);
  EXPECT_EQ(answers[2]["error"], internal);
  EXPECT_EQ(answers[3]["error"], locked);
  EXPECT_EQ(answers[4]["error"], locked);
  EXPECT_EQ(answers[5]["error"], internal);
  EXPECT_EQ(answers[6]["ok"]["phase"], "idle");
  EXPECT_EQ(answers[6]["ok"]["currentVersion"], "1.0.0");
  EXPECT_EQ(answers[7]["error"], not_available);
  EXPECT_EQ(run.lines.size(), 7U);  // no event: the close was granted
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "Tovren"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Tovren" / "workspace"));
}

TEST(HeadlessProgram, ConcurrentCommandsEachGetTheirAnswer) {
  testing::TempDir dir;
  std::string script;
  for (int id = 1; id <= 60; ++id) {
    script += "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + (id % 2 ? "security_lock" : "update_status") +
              "\"}\n";
  }
  script += R"({"close":true})" "\n" R"({"id":999,"cmd":"update_status"})" "\n";
  const ProgramRun run = run_headless(dir, script, "LOCALAPPDATA=" + quoted((dir / "data").string()));
  EXPECT_EQ(run.status, 0) << run.err;
  auto answers = by_id(run);
  EXPECT_EQ(answers.size(), 60U);
  EXPECT_FALSE(answers.contains(999));  // input after a granted close is not read
  for (int id = 1; id <= 60; ++id) {
    ASSERT_TRUE(answers.contains(id)) << id;
    EXPECT_EQ(answers[id].contains("ok"), id % 2 == 0) << id;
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
    EXPECT_TRUE(std::filesystem::is_directory(dir / "relative" / "Tovren"));
  }
}

}  // namespace
}  // namespace tovren
