// Name tables of the limit kinds, indexed by the kind's value.
#include "parser/common/reader_limits.h"

#include <array>

namespace tovren {
namespace {

// Turns a limit kind into its fixed text by using the enum value as an index, so both tables must
// keep the enum's order and length.
constexpr std::array<std::string_view, 10> kNames = {
    "memory_budget", "value_utf16_units", "rows", "columns", "cells", "zip_entries",
    "input_bytes", "part_decompressed_bytes", "total_decompressed_bytes", "compression_ratio"};
constexpr std::array<std::string_view, 10> kDebugNames = {
    "MemoryBudget", "ValueUtf16Units", "Rows", "Columns", "Cells", "ZipEntries",
    "InputBytes", "PartDecompressedBytes", "TotalDecompressedBytes", "CompressionRatio"};

}  // namespace

std::string_view limit_kind_name(LimitKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // The bound check covers values cast from outside the enum: 9 gives "compression_ratio", while
  // 10 gives "unknown" instead of reading past the table.
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

std::string_view limit_kind_debug_name(LimitKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < kDebugNames.size() ? kDebugNames[i] : std::string_view("Unknown");
}

}  // namespace tovren
