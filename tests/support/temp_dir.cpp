/*
 * Creates a uniquely named folder under the system's temporary directory and removes its tree on
 * destruction, ignoring removal errors so that the destructor does not throw for them.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tovren::testing {

TempDir::TempDir() : owner_(::getpid()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovren-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` must be writable and afterwards holds the
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (::getpid() != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tovren::testing
