// posix_spawnp with a new session and standard input and output on /dev/null.
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

// The C library's own variable, passed on so that the child gets this process's environment. It
// must be declared outside the namespace to name that variable.
extern char** environ;

namespace tovren::platform {

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // argv needs writable, null-terminated strings, so the texts are copied. Pointers are taken only
  // once the vector is complete, because growth could move the strings. Arguments "a" and "b" give
  // three texts and four argv entries, the last one null.
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // The posix_spawn functions return their error number instead of setting errno.
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) return std::unexpected(error_from_errno(error));
  if (int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(error_from_errno(error));
  }
  // The first failing step skips the rest, and both objects are still destroyed below.
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  if (error == 0) error = posix_spawnp(&child, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(error_from_errno(error));
  return {};
}

}  // namespace tovren::platform
