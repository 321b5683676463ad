// A private temporary folder for one test, removed with everything in it when
// the object goes out of scope, by the process that made it only: a child a
// crash test forks, which may end through exit(), leaves its parent's folders
// alone.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tovren::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

}  // namespace tovren::testing
