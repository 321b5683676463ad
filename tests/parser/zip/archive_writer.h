// Test-only ZIP writer: builds archives byte by byte so that each malformed case
// is a few lines. Every field is written from the entry description, and every
// field can be overridden; the layout (offsets of every record) comes back with
// the bytes so tests can patch single fields with put_le16/32/64.
//
// Defaults give a valid archive: deflated (method 8) entries, sizes and CRC-32
// computed from `content`, no data descriptor, a plain end record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);

// Raw deflate (no zlib or gzip wrapper) at the given level.
Bytes deflate_raw(const Bytes& data, int level = 9);
std::uint32_t crc32_of(const Bytes& data);

void put_le16(Bytes& b, std::uint64_t at, std::uint16_t v);
void put_le32(Bytes& b, std::uint64_t at, std::uint32_t v);
void put_le64(Bytes& b, std::uint64_t at, std::uint64_t v);

struct WriterEntry {
  std::string name;
  Bytes content;                             // the uncompressed bytes
  std::uint16_t method = 8;                  // 0 stored, 8 deflate (anything else: data stored raw)
  std::uint16_t flags = 0;                   // bit 3 is set when data_descriptor is true
  std::optional<Bytes> data;                 // the exact bytes stored as data (default: from content)
  std::optional<std::string> local_name;     // default: name
  std::optional<std::uint32_t> crc;          // central (and descriptor) CRC-32; default computed
  std::optional<std::uint64_t> compressed_size;    // declared values; default the real ones
  std::optional<std::uint64_t> uncompressed_size;
  bool data_descriptor = false;
  bool descriptor_signature = true;
  bool zip64 = false;                        // sizes and offset as 0xFFFFFFFF with a 0x0001 extra
  Bytes central_extra;                       // appended after the zip64 record, if any
  Bytes local_extra;
  std::string comment;
};

struct ArchiveOptions {
  std::string comment;
  bool zip64_end = false;                    // write a zip64 record and locator; end record saturated
  std::optional<std::uint16_t> record_count; // end record counts override
  Bytes between_directory_and_end;           // bytes after the central directory
  Bytes prefix;                              // bytes before the first local header
};

struct ArchiveLayout {
  Bytes bytes;
  std::vector<std::uint64_t> local_offsets;
  std::vector<std::uint64_t> central_offsets;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t zip64_end_offset = 0;        // 0 when absent
  std::uint64_t locator_offset = 0;
  std::uint64_t end_offset = 0;
};

ArchiveLayout build_archive(const std::vector<WriterEntry>& entries, const ArchiveOptions& options = {});

// A valid archive of deflated text entries: {{"name", "content"}, ...}.
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tovren::testing
