// The chosen import source as the intake reads it: one open file read
// sequentially from a position that can be set back to the start, and read at
// given offsets by the workbook reader. Behind an interface so that tests can
// interrupt or fail its calls. One thread at a time uses a source; the file
// stays open until its owner drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

namespace tovren::source {

struct SourceIoError {
  enum class Kind : std::uint8_t { Interrupted, BrokenPipe, Other };
  Kind kind = Kind::Other;
  int error_number = 0;
  friend bool operator==(const SourceIoError&, const SourceIoError&) = default;
};

class SourceFile {
 public:
  SourceFile() = default;
  virtual ~SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Sets the position to the start of the file; gives the new position (0).
  virtual std::expected<std::uint64_t, SourceIoError> seek_to_start() = 0;
  // Reads up to out.size() bytes at the position and advances it; 0 at the end.
  virtual std::expected<std::size_t, SourceIoError> read(std::span<std::uint8_t> out) = 0;

  // The size in bytes and a read of up to out.size() bytes at `offset` (0 at
  // or past the end); neither uses nor keeps the sequential position. The
  // defaults go through seek_to_start and read, so a scripted source needs
  // only those two; a source over a real file answers them directly.
  virtual std::expected<std::uint64_t, SourceIoError> size();
  virtual std::expected<std::size_t, SourceIoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out);
};

// Opens a regular file for reading (a final symbolic link is refused).
std::expected<std::unique_ptr<SourceFile>, SourceIoError> open_source_file(
    const std::filesystem::path& path);

}  // namespace tovren::source
