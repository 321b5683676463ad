// Argon2id through libargon2's argon2_ctx, version 0x13. Inputs are passed by
// pointer and never modified (no clearing flags are set: the caller owns and
// wipes its password buffer).
#include "base/argon2id.h"

#include <cstdint>
#include <limits>

#include <argon2.h>

#include "base/secret.h"

namespace tovren {
namespace {

// libargon2 takes mutable pointers but only writes through them when asked to
// clear its inputs, which is never requested here.
std::uint8_t* in_ptr(std::span<const std::uint8_t> bytes) {
  return const_cast<std::uint8_t*>(bytes.data());
}

// Guards the narrowing casts below: a length of 2^32 would become 0.
bool fits_u32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

// Codes not listed fall to InvalidArgument, which covers refused parameters such as zero
// iterations or a salt that is too short.
CryptoError map_error(int rc) {
  switch (rc) {
    case ARGON2_MEMORY_ALLOCATION_ERROR:
      return CryptoError::OutOfMemory;
    case ARGON2_THREAD_FAIL:
    case ARGON2_INCORRECT_TYPE:
      return CryptoError::Backend;
    default:
      return CryptoError::InvalidArgument;
  }
}

}  // namespace

std::expected<void, CryptoError> argon2id_derive_keyed(std::span<const std::uint8_t> password,
                                                       std::span<const std::uint8_t> salt,
                                                       std::span<const std::uint8_t> secret,
                                                       std::span<const std::uint8_t> associated_data,
                                                       const Argon2Params& params,
                                                       std::span<std::uint8_t> out,
                                                       Argon2Memory memory) {
  // Lengths are tested before they are narrowed. An output of 1 to 3 bytes passes here and is
  // refused by libargon2 itself.
  if (!fits_u32(password.size()) || !fits_u32(salt.size()) || !fits_u32(secret.size()) ||
      !fits_u32(associated_data.size()) || !fits_u32(out.size()) || out.empty()) {
    secure_wipe(out);
    return std::unexpected(CryptoError::InvalidArgument);
  }
  // Value initialisation zeroes the whole structure before the fields are filled.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = in_ptr(password);
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = in_ptr(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = in_ptr(secret);
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = in_ptr(associated_data);
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.iterations;
  // Counted in KiB, so 65536 means 64 MiB. Argon2 needs at least 8 KiB per lane: 4 lanes require
  // 32.
  ctx.m_cost = params.memory_kib;
  // The lane count enters the hash, so changing it changes the result for the same password. The
  // thread count affects only how the work is spread.
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  // The version also enters the hash; another value would no longer reproduce existing results.
  ctx.version = ARGON2_VERSION_13;
  // The callbacks are used as a pair or not at all, because memory from one allocator must not go
  // to another's release. With just one set, both are dropped and the library's own allocation
  // serves.
  const bool own_memory = memory.allocate != nullptr && memory.release != nullptr;
  ctx.allocate_cbk = own_memory ? memory.allocate : nullptr;
  ctx.free_cbk = own_memory ? memory.release : nullptr;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    secure_wipe(out);
    return std::unexpected(map_error(rc));
  }
  return {};
}

std::expected<void, CryptoError> argon2id_derive(std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t> salt,
                                                 const Argon2Params& params,
                                                 std::span<std::uint8_t> out,
                                                 Argon2Memory memory) {
  // The two empty spans become null pointers with length zero, which libargon2 accepts for the
  // optional inputs.
  return argon2id_derive_keyed(password, salt, {}, {}, params, out, memory);
}

}  // namespace tovren
