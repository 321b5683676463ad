/*
 * Reads whole files in binary mode; the byte version copies the text version's result, so a file
 * that cannot be opened gives empty from both.
 */
#include "file_contents.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace tovren::testing {

std::string whole_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::vector<std::uint8_t> whole_file_bytes(const std::filesystem::path& path) {
  const std::string text = whole_file_text(path);
  return {text.begin(), text.end()};
}

}  // namespace tovren::testing
