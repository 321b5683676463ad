// In-memory and file byte sources (see memory_byte_source.h).
#include "parser/xml/memory_byte_source.h"

#include <algorithm>
#include <cstring>

namespace tovren::xml {

// Copies bytes into the caller's span from memory or a stdio stream, with a count of 0 at the end
// of the data.
ReadResult MemoryByteSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min({out.size(), bytes_.size() - position_, max_read_});
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

FileByteSource::~FileByteSource() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileByteSource::open(const std::string& path) {
  // A second open replaces the first stream; if it fails, file_ is null and reads report an error.
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "rb");
  return file_ != nullptr;
}

ReadResult FileByteSource::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (file_ == nullptr) return std::unexpected(ReadError::plain(ReadErrorKind::Other));
  const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
  // fread gives 0 both at the end and on failure, so ferror decides.
  if (n == 0 && std::ferror(file_) != 0) return std::unexpected(ReadError::plain(ReadErrorKind::Other));
  return n;
}

}  // namespace tovren::xml
