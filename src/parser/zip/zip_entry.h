// One record of an archive's entry table, as the archive open built it from the
// central directory (zip64 values already applied). The central directory's
// values govern; the local header's copies are never used.
#pragma once

#include <cstdint>
#include <string>

namespace tovren::zip {

struct ZipEntry {
  std::string name;                  // valid UTF-8, as stored
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t flags = 0;           // bit 3: a data descriptor follows the data
  std::uint16_t method = 0;          // 0 stored, 8 deflate
  bool zip64_sizes = false;          // a 32-bit size field held 0xFFFFFFFF

  // What one entry slot counts against the memory budget.
  static constexpr std::uint64_t kChargedBytes = 64;
};

}  // namespace tovren::zip
