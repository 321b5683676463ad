// HKDF with SHA-256 (RFC 5869), extract then expand.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "base/crypto_error.h"

namespace tovren {

// Largest output RFC 5869 allows with SHA-256: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

// Fills `out` with out.size() bytes derived from `ikm`. An empty `salt` is the
// "no salt" case of the RFC (equivalent to 32 zero bytes). The pseudorandom
// key exists only inside the library's state, which it wipes.
// InvalidArgument when out is empty or longer than kHkdfSha256MaxOutput, or
// ikm is empty; Backend when the library fails. On failure `out` is zeroed.
std::expected<void, CryptoError> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out);

}  // namespace tovren
