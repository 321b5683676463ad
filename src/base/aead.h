// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext. Sizes: sealed = plaintext + 16 bytes. A nonce must never be
// reused under one key; choosing it is the caller's job.
//
// Output goes into caller-provided spans so that a plaintext secret lands
// directly in a SecretBuffer. `out` must not overlap the input, except that
// it may be exactly the same memory (in-place operation).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "base/crypto_error.h"

namespace tovren {

inline constexpr std::size_t kAes256GcmKeySize = 32;
inline constexpr std::size_t kAes256GcmNonceSize = 12;
inline constexpr std::size_t kAes256GcmTagSize = 16;

// Writes ciphertext then tag into `out`, which must be exactly
// plaintext.size() + 16 bytes. InvalidArgument for a key other than 32 bytes,
// a nonce other than 12 bytes or a wrong output size; Backend when the library
// fails. On failure `out` is zeroed.
std::expected<void, CryptoError> aes256gcm_seal(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext,
                                                std::span<std::uint8_t> out);

// Opens ciphertext+tag (`sealed`, at least 16 bytes) into `plaintext_out`,
// which must be exactly sealed.size() - 16 bytes. AuthenticationFailed when
// the tag does not verify under this key, nonce and aad; InvalidArgument for
// wrong sizes; Backend when the library fails. On any failure
// `plaintext_out` is zeroed, so unauthenticated bytes are never left behind.
std::expected<void, CryptoError> aes256gcm_open(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> sealed,
                                                std::span<std::uint8_t> plaintext_out);

}  // namespace tovren
