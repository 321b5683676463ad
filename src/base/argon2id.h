// Argon2id, version 0x13 (RFC 9106), through libargon2. The library zeroes its
// memory blocks before freeing them, on success and on failure. Parameter
// policy (which costs a caller accepts) belongs to the caller; this layer only
// refuses what Argon2 itself cannot run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/crypto_error.h"

namespace tovren {

struct Argon2Params {
  std::uint32_t memory_kib = 0;  // rounded down by Argon2 to a multiple of 4 * lanes
  std::uint32_t iterations = 0;  // passes over memory
  std::uint32_t lanes = 0;       // parallelism; also the number of threads used
};

// Where the memory blocks come from, in the shapes of libargon2's allocation
// callbacks (0 on success); both null: malloc and free. The library zeroes
// the blocks before it hands them back.
struct Argon2Memory {
  int (*allocate)(std::uint8_t** memory, std::size_t bytes) = nullptr;
  void (*release)(std::uint8_t* memory, std::size_t bytes) = nullptr;
};

// Fills `out` (4 bytes or more) with the Argon2id hash of `password` under
// `salt` (8 bytes or more), with no secret value and no associated data.
// InvalidArgument for anything libargon2 refuses as a parameter (too little
// memory for the lanes, zero iterations, lanes outside 1..2^24-1, a short salt
// or output, a password over 2^32-1 bytes); OutOfMemory when the memory cannot
// be taken; Backend for any other library failure. On failure `out` is zeroed.
std::expected<void, CryptoError> argon2id_derive(std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t> salt,
                                                 const Argon2Params& params,
                                                 std::span<std::uint8_t> out,
                                                 Argon2Memory memory = {});

// The same with the optional secret value K and associated data X of RFC 9106
// (either may be empty).
std::expected<void, CryptoError> argon2id_derive_keyed(std::span<const std::uint8_t> password,
                                                       std::span<const std::uint8_t> salt,
                                                       std::span<const std::uint8_t> secret,
                                                       std::span<const std::uint8_t> associated_data,
                                                       const Argon2Params& params,
                                                       std::span<std::uint8_t> out,
                                                       Argon2Memory memory = {});

}  // namespace tovren
