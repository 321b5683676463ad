// The chosen import source as the intake reads it: one open file read
// sequentially from a position that can be set back to the start. Behind an
// interface so that tests can interrupt or fail its calls. One thread at a
// time uses a source; the file stays open until its owner drops it.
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
};

// Opens a regular file for reading (a final symbolic link is refused).
std::expected<std::unique_ptr<SourceFile>, SourceIoError> open_source_file(
    const std::filesystem::path& path);

}  // namespace tovren::source
