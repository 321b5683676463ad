// SipHash-2-4 with its 128-bit output (Aumasson and Bernstein): a keyed
// pseudorandom function for short inputs, many millions of which are hashed
// where a MAC over each would cost far more. The key is 16 bytes; the same
// key and input always give the same 16 bytes, which OpenSSL's "SIPHASH" MAC
// with a 16-byte output also gives (the tests compare them).
//
// A SipHash128 holds its key schedule and is used by one thread at a time;
// its destructor wipes the key words.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tovren {

inline constexpr std::size_t kSipHashKeySize = 16;
using SipHash128Tag = std::array<std::uint8_t, 16>;

class SipHash128 {
 public:
  explicit SipHash128(std::span<const std::uint8_t, kSipHashKeySize> key) noexcept;
  ~SipHash128();
  SipHash128(const SipHash128&) = delete;
  SipHash128& operator=(const SipHash128&) = delete;

  // The tag of `bytes` (the bytes of the output as the reference writes them:
  // each 64-bit half little-endian, the first half first).
  SipHash128Tag hash(std::span<const std::uint8_t> bytes) const noexcept;

  // The same tag read as two 64-bit words (the first half, then the second):
  // what a caller that adds tags up uses.
  std::array<std::uint64_t, 2> hash_words(std::span<const std::uint8_t> bytes) const noexcept;

 private:
  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
};

}  // namespace tovren
