// Byte sources that are not ZIP entries: a byte sequence held in memory (the
// export verifier's in-memory parts, tests) and a plain file (the inspect
// tool). Both implement the shared ByteSource interface, so the XML part
// opener reads them exactly as it reads an entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "parser/common/byte_source.h"

namespace tovren::xml {

// Reads a borrowed byte sequence; reads never fail. `max_read` cuts every
// read to at most that many bytes (1 feeds the reader byte by byte).
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes, std::size_t max_read = SIZE_MAX)
      : bytes_(bytes), max_read_(max_read == 0 ? 1 : max_read) {}
  ReadResult read(std::span<std::uint8_t> out) override;
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t max_read_;
};

// Reads a file opened by path; owns the stream and closes it when dropped.
// A failed read is a read error of kind Other that carries nothing.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource() = default;
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // False when the file cannot be opened.
  bool open(const std::string& path);
  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace tovren::xml
