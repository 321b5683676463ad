// A file opened for positioned reads by several readers in turn (the source
// file of an import, read once to identify it and again by each pass of the
// workbook reader). Reads never move a shared file position, so passes do not
// depend on where an earlier one stopped.
//
// Contract: opened without following a final symbolic link and without
// blocking on a FIFO; the descriptor is closed when the object is destroyed.
// One thread at a time; moves transfer the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/platform_error.h"

namespace tovren::platform {

class RandomAccessFile {
 public:
  static Result<RandomAccessFile> open(const std::filesystem::path& path);

  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  ~RandomAccessFile();

  // The current size of the file (fstat).
  Result<std::uint64_t> size() const;
  // One pread of at most out.size() bytes at `offset` (EINTR retried): the
  // count, 0 at or past the end; a short count is not an error.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  explicit RandomAccessFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tovren::platform
