// Little-endian field access for the ZIP records (internal to the ZIP layer).
// Callers guarantee the span holds the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovren::zip::detail {

// The bytes promote to int, so the shift cannot lose bits: 0x50 then 0x4B gives 0x4B50.
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Needs eight bytes from `at`; the low half is stored first.
inline std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Signatures as le32 returns them: 0x04034b50 is stored as the bytes 50 4B 03 04.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

}  // namespace tovren::zip::detail
