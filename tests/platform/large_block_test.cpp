/*
 * Checks mapped blocks by themselves, then requests that must be refused, then the same two
 * functions as the memory source of argon2id_derive. A block comes back through an out pointer,
 * with 0 for success and -1 for refusal, and is unmapped with the size it was asked for.
 */
#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/argon2id.h"
#include "base/hex.h"

namespace tovren::platform {
namespace {

TEST(LargeBlock, IsZeroedWritableAndStartsOnAHugePage) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{3} << 20, std::size_t{64} << 20}) {
    std::uint8_t* block = nullptr;
    ASSERT_EQ(map_large_block(&block, bytes), 0) << bytes;
    ASSERT_NE(block, nullptr);
    // The address must be a multiple of 2 MiB (2,097,152), even for a block of one byte.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::uintptr_t{2} << 20), 0u) << bytes;
    bool zero = true;
    // One byte in every 4096 is enough to touch each page; the last byte is checked separately
    // because the stride can miss it.
    for (std::size_t i = 0; i < bytes; i += 4096) zero = zero && block[i] == 0;
    EXPECT_TRUE(zero && block[bytes - 1] == 0) << bytes;
    block[0] = 1;
    block[bytes - 1] = 2;
    unmap_large_block(block, bytes);
  }
}

TEST(LargeBlock, RefusesWhatCannotBeMapped) {
  std::uint8_t* block = nullptr;
  EXPECT_EQ(map_large_block(&block, 0), -1);
  EXPECT_EQ(map_large_block(&block, std::numeric_limits<std::size_t>::max()), -1);
  EXPECT_EQ(map_large_block(&block, std::size_t{1} << 60), -1);
  // Refused calls must leave the caller's pointer untouched.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(map_large_block(nullptr, 4096), -1);
  // Unmapping null must do nothing.
  unmap_large_block(nullptr, 4096);
}

// The key derivation gives the same hash with its blocks in this memory.
TEST(LargeBlock, Argon2idHashesTheSameInIt) {
  const std::string_view password = "password", salt = "somesalt";
  std::array<std::uint8_t, 32> tag{};
  ASSERT_TRUE(argon2id_derive({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                              {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()},
                              Argon2Params{.memory_kib = 65536, .iterations = 2, .lanes = 1}, tag,
                              Argon2Memory{map_large_block, unmap_large_block})
                  .has_value());
  EXPECT_EQ(hex_lower(tag), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

}  // namespace
}  // namespace tovren::platform
