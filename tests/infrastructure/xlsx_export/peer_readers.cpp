// Runs the peer readers (see peer_readers.h).
#include "peer_readers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

// Starts the Python reader script as a child process and hands its JSON output to the tests.
// read_with_peers goes through read_with_peer for openpyxl and zip, and builds the LibreOffice
// command itself because that mode takes an extra folder argument. Both rely on run_program, whose
// runs append to one shared peers.log in the work folder. peer_sheet and peer_cell then look
// things up in a single book's reading.
extern char** environ;

namespace tovren::xlsx_export::testing {
namespace {

// Parsing runs with exceptions off, so a missing, empty or malformed file becomes a discarded
// value, reported as a test failure and replaced by an empty object.
Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "unreadable peer output " << path;
    return Json::object();
  }
  return value;
}

std::string log_text(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// argv must not be empty, and argv[0] must be a path, since posix_spawn doesn't search PATH.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Append mode keeps the output of earlier programs in the same log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open above: it copies descriptor 1, which by then is the log, so errors land
  // there too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // These pointers borrow from argv, which stays alive until the child has been waited for.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait; retrying keeps the child from being left unreaped.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The output file is named after the mode, so a second run of the same mode in one work folder
// replaces the first.
Json read_with_peer(const std::string& mode, const std::vector<std::filesystem::path>& books,
                    const std::filesystem::path& work) {
  const std::filesystem::path log = work / "peers.log";
  const auto out = work / (mode + ".json");
  std::vector<std::string> argv{"/usr/bin/python3", TOVREN_PEER_READ_SCRIPT, mode, out.string()};
  for (const auto& f : books) argv.push_back(f.string());
  const int status = run_program(argv, log);
  EXPECT_EQ(status, 0) << "peer_read.py " << mode << " failed:\n" << log_text(log);
  return status == 0 ? read_json(out) : Json::object();
}

PeerReadings read_with_peers(const std::vector<std::filesystem::path>& books, const std::filesystem::path& work,
                             const std::vector<std::filesystem::path>& not_for_libreoffice) {
  PeerReadings readings;
  const std::filesystem::path log = work / "peers.log";
  const std::string script = TOVREN_PEER_READ_SCRIPT;
  readings.openpyxl = read_with_peer("openpyxl", books, work);
  readings.zipfile = read_with_peer("zip", books, work);

  std::vector<std::filesystem::path> for_libreoffice;
  for (const auto& b : books) {
    // Paths are compared as written, without asking the file system: "a/./b.xlsx" doesn't exclude
    // "a/b.xlsx".
    if (std::find(not_for_libreoffice.begin(), not_for_libreoffice.end(), b) == not_for_libreoffice.end()) {
      for_libreoffice.push_back(b);
    }
  }
  const auto office_folder = work / "libreoffice";
  std::filesystem::create_directories(office_folder);
  const auto out = work / "libreoffice.json";
  std::vector<std::string> argv{"/usr/bin/python3", script, "libreoffice", out.string(), office_folder.string()};
  for (const auto& b : for_libreoffice) argv.push_back(b.string());
  const int status = run_program(argv, log);
  EXPECT_EQ(status, 0) << "peer_read.py libreoffice failed:\n" << log_text(log);
  // After a failed run the reading stays an empty object, so later lookups find no book.
  if (status == 0) readings.libreoffice = read_json(out);
  return readings;
}

// The result points into book and is valid only as long as book is.
const Json* peer_sheet(const Json& book, std::string_view sheet) {
  if (!book.contains("sheets")) return nullptr;
  for (const auto& s : book["sheets"]) {
    if (s["name"].get<std::string>() == sheet) return &s;
  }
  return nullptr;
}

// Null means that either the sheet or the cell is absent from the reading.
const Json* peer_cell(const Json& book, std::string_view sheet, std::string_view ref) {
  const Json* s = peer_sheet(book, sheet);
  if (s == nullptr) return nullptr;
  const auto& cells = (*s)["cells"];
  auto it = cells.find(std::string(ref));
  return it == cells.end() ? nullptr : &*it;
}

}  // namespace tovren::xlsx_export::testing
