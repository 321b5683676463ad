// Whole files read into memory by the tests. They copy the file's stream
// buffer in one piece rather than through stream iterators, which GCC 12
// reports at -O2 as a possible null dereference inside the library's
// iterator (a false alarm).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovren::testing {

// The bytes of the file at `path` as they are; empty when it cannot be read.
std::string whole_file_text(const std::filesystem::path& path);
std::vector<std::uint8_t> whole_file_bytes(const std::filesystem::path& path);

}  // namespace tovren::testing
