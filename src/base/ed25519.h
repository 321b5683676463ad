// Ed25519 signature verification (RFC 8032) and BLAKE2b-512, the two
// primitives of signed release packages. Backed by OpenSSL; no OpenSSL type
// appears here.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tovren {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kBlake2b512Size = 64;

// True exactly when `signature` is a valid Ed25519 signature of `message`
// under `public_key` (a key the library refuses counts as not valid).
bool ed25519_verify(std::span<const std::uint8_t, kEd25519PublicKeySize> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature);

std::array<std::uint8_t, kBlake2b512Size> blake2b512(std::span<const std::uint8_t> bytes);

}  // namespace tovren
