// The end-of-central-directory candidate check: decides between a plain and a
// zip64 archive and reads the zip64 locator and record. A rejected candidate is
// a reason text ("bad_zip64_locator", "bad_zip64_eocd",
// "central_directory_bounds"); failed reads are folded into those reasons.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "parser/zip/zip_input.h"

namespace tovren::zip {

struct EndRecord {
  enum class Kind : std::uint8_t { Plain, Zip64 };
  std::uint64_t end_offset = 0;         // the end record's absolute offset
  std::uint64_t zip64_offset = 0;       // zip64 fields are 0 for a plain archive
  std::uint64_t zip64_size = 0;
  std::uint64_t zip64_total_records = 0;
  std::uint64_t zip64_cd_size = 0;
  std::uint64_t zip64_cd_offset = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
  std::uint16_t disk = 0;               // end record offset 4
  std::uint16_t cd_disk = 0;            // offset 6
  std::uint16_t disk_records = 0;       // offset 8
  std::uint16_t total_records = 0;      // offset 10
  Kind kind = Kind::Plain;
};

// The fields of an end record as found in the tail (offsets 4 to 16).
struct EndRecordFields {
  std::uint16_t disk = 0;
  std::uint16_t cd_disk = 0;
  std::uint16_t disk_records = 0;
  std::uint16_t total_records = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
};

std::expected<EndRecord, std::string_view> read_zip64_eocd(RandomAccessInput& input,
                                                           std::uint64_t candidate_offset,
                                                           const EndRecordFields& fields);

}  // namespace tovren::zip
