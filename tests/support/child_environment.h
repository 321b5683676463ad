// The environment a test program gives a program it starts with a clean
// environment (tovren-headless in the end-to-end tests): the entries the
// test names, then the sanitizers' options the test program itself runs
// with, so that the program under test is checked with the same options
// (ctest sets them per test program, see tovren_test in
// cmake/TovrenTargets.cmake). Built before the fork: the child only calls
// execve with envp().
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tovren::testing {

// "NAME=value" of each sanitizer option variable set in this process, and
// of the choice of SQLite's heap in the sanitized builds
// (src/base/sqlite_heap.h).
inline std::vector<std::string> sanitizer_environment() {
  std::vector<std::string> entries;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TOVREN_SQLITE_ASAN_HEAP"}) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  return entries;
}

class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : sanitizer_environment()) entries_.push_back(std::move(entry));
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // The null-terminated array execve takes; valid while this object lives.
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace tovren::testing
