// Test helpers of the XLSX writer: files to write into, and the archive read
// back with the program's own ZIP reader (every entry's CRC-32 and sizes
// checked by reading it to its end).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parser/zip/zip_archive.h"
#include "platform/files.h"

namespace tovren::xlsx_export::testing {

using Bytes = std::vector<std::uint8_t>;

// A new file at `path` for the writer (create-new, 0600).
std::unique_ptr<platform::WritableFile> new_output_file(const std::filesystem::path& path);
Bytes read_file_bytes(const std::filesystem::path& path);

// A WritableFile that keeps everything in memory.
class MemoryFile final : public platform::WritableFile {
 public:
  platform::Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  platform::Status sync() override { return {}; }
  platform::Result<platform::FileStatus> status() override;
  platform::Status close() override { return {}; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct ReadEntry {
  zip::ZipEntry entry;
  std::string data;
};

// The archive's entries in central-directory order, each read whole; a
// failure of the open or of a read fails the test and gives what was read.
std::vector<ReadEntry> read_archive(const Bytes& bytes);
std::string entry_text(const Bytes& bytes, std::string_view name);

}  // namespace tovren::xlsx_export::testing
