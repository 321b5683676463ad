// The CRC-32 of entry data (the ZIP and zlib polynomial, 0xEDB88320
// reflected), continued from an earlier value as zlib's crc32 continues it:
// zip_crc32(zip_crc32(0, a), b) is the CRC of a followed by b. On processors
// with carry-less multiplication, runs of 64 bytes and more are folded four
// 128-bit lanes at a time; everything else goes through zlib's crc32. Both
// give the same value for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren::zip {

std::uint32_t zip_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

}  // namespace tovren::zip
