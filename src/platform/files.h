// Open files. A WritableFile is an open descriptor for writing (and, where
// the file was created for it, positioned reading), behind an
// interface so that a test double can fail its calls; a ReadOnlyFile is an open
// descriptor for reading. Both close their descriptor when destroyed; neither
// can be copied. One thread at a time uses an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/file_status.h"
#include "platform/platform_error.h"

namespace tovren::platform {

class WritableFile {
 public:
  WritableFile() = default;
  virtual ~WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  // One write call: answers how many bytes were taken (possibly fewer than
  // given, 0 only when given none). An interrupted call answers an error with
  // errno EINTR; write_all retries it.
  virtual Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // fsync: the data and the metadata of the file reach the disk.
  virtual Status sync() = 0;
  // fstat of the open descriptor.
  virtual Result<FileStatus> status() = 0;
  // One pread of at most out.size() bytes at `offset` through the same
  // descriptor (EINTR retried): the count, 0 at or past the end. Files that
  // cannot be read back answer kOther (EBADF).
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out);
  // Closes the descriptor; later calls on the file fail. Closing twice is
  // harmless. The destructor closes without reporting.
  virtual Status close() = 0;
  // The open descriptor, for the calls of this layer that take a file
  // (OpenFolder::link_file); -1 when there is none (closed, or a double).
  virtual int descriptor() const { return -1; }
};

// Writes every byte: continues after short writes and retries EINTR. A call
// that takes nothing while bytes remain is a failure (kOther, EIO).
Status write_all(WritableFile& file, std::span<const std::uint8_t> bytes);

class ReadOnlyFile {
 public:
  // Opens `path` for reading without following a final link (kIsLink) and
  // without blocking on a FIFO.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  Result<FileStatus> status() const;
  // Reads up to out.size() bytes at `offset`, retrying short reads and EINTR;
  // answers the count, smaller only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads the whole file; kTooLarge (nothing returned) when it holds more than
  // `max_bytes`.
  Result<std::vector<std::uint8_t>> read_all(std::size_t max_bytes) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tovren::platform
