// The entry CRC-32 gives zlib's crc32 for every length, alignment and
// starting value, in one call and continued over pieces of any sizes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "parser/zip/zip_crc32.h"

namespace tovren::zip {
namespace {

std::uint32_t reference(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

TEST(ZipCrc32, SameAsZlib) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(1 << 20);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  // Every length near the folding sizes, at every alignment within 16 bytes.
  for (std::size_t length = 0; length <= 300; ++length) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const std::uint32_t start = offset % 3 == 0 ? 0 : static_cast<std::uint32_t>(random());
      ASSERT_EQ(zip_crc32(start, bytes.data() + offset, length), reference(start, bytes.data() + offset, length))
          << length << " at " << offset;
    }
  }
  // A long run, whole and in pieces of random sizes.
  const std::uint32_t whole = reference(0, bytes.data(), bytes.size());
  EXPECT_EQ(zip_crc32(0, bytes.data(), bytes.size()), whole);
  std::uint32_t pieces = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, random() % 5000);
    pieces = zip_crc32(pieces, bytes.data() + at, n);
    at += n;
  }
  EXPECT_EQ(pieces, whole);
  // Runs of one byte value, where carries of the folding would show.
  for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    const std::vector<std::uint8_t> run(4096 + 37, value);
    EXPECT_EQ(zip_crc32(0xFFFFFFFFu, run.data(), run.size()), reference(0xFFFFFFFFu, run.data(), run.size()));
  }
}

}  // namespace
}  // namespace tovren::zip
