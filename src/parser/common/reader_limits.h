// The resource limits of the workbook reader: the kinds a `Limit` detail names,
// their fixed names, and the limit record an archive and a worksheet reader copy.
// A `Limit` detail always carries the limit that applied, never the value that
// exceeded it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovren {

// Numbered 0 to 9 in this order.
enum class LimitKind : std::uint8_t {
  MemoryBudget = 0,
  ValueUtf16Units = 1,
  Rows = 2,
  Columns = 3,
  Cells = 4,
  ZipEntries = 5,
  InputBytes = 6,
  PartDecompressedBytes = 7,
  TotalDecompressedBytes = 8,
  CompressionRatio = 9,
};

// "memory_budget", "value_utf16_units", … "compression_ratio".
std::string_view limit_kind_name(LimitKind kind);
// "MemoryBudget", "ValueUtf16Units", … (diagnostic text).
std::string_view limit_kind_debug_name(LimitKind kind);

// The limits of one read. `import_defaults()` holds the statement import's values;
// the export verifier builds its own record (larger decompression limits).
struct ReaderLimits {
  std::uint64_t memory_budget = 536'870'912;           // 0x20000000 bytes
  std::uint64_t value_utf16_units = 32'767;
  std::uint64_t rows = 1'048'576;
  std::uint64_t columns = 16'384;
  std::uint64_t cells = 38'797'312;                    // 37 × 1,048,576
  std::uint64_t zip_entries = 65'535;
  std::uint64_t input_bytes = 268'435'456;             // 0x10000000
  std::uint64_t part_decompressed_bytes = 4'294'967'296;   // 2^32
  std::uint64_t total_decompressed_bytes = 4'294'967'296;  // 2^32
  std::uint64_t compression_ratio = 100;
  std::uint64_t ratio_threshold = 102'400;             // the ratio applies above this size

  static constexpr ReaderLimits import_defaults() { return {}; }
  friend bool operator==(const ReaderLimits&, const ReaderLimits&) = default;
};

}  // namespace tovren
