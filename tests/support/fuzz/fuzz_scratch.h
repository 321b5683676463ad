// A private scratch folder for fuzz targets whose reader takes a path: made
// once per process, in memory (/dev/shm) where the machine has it, so that
// writing one input per run costs no disk flush; removed when the process
// ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tovren::fuzzing {

inline const std::filesystem::path& fuzz_scratch_dir() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::error_code ec;
      const std::filesystem::path shm("/dev/shm");
      const std::filesystem::path base =
          std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
      std::string pattern = (base / "tovren-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace tovren::fuzzing
