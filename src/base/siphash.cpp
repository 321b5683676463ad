// SipHash-2-4, 128-bit output: two compression rounds per 8-byte word, four
// finalisation rounds per output half; the second half starts from the first
// one's state with v1 flipped by 0xdd (the 0xee flip of v1 at the start and
// the 0xee of v2 before the first half mark the 128-bit variant).
#include "base/siphash.h"


#include "base/secret.h"

namespace tovren {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }

  std::uint64_t finish_half() noexcept {
    round();
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void store_le64(std::uint8_t* p, std::uint64_t value) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

SipHash128::SipHash128(std::span<const std::uint8_t, kSipHashKeySize> key) noexcept
    : k0_(load_le64(key.data())), k1_(load_le64(key.data() + 8)) {}

SipHash128::~SipHash128() {
  secure_wipe(std::as_writable_bytes(std::span<std::uint64_t>(&k0_, 1)));
  secure_wipe(std::as_writable_bytes(std::span<std::uint64_t>(&k1_, 1)));
}

std::array<std::uint64_t, 2> SipHash128::hash_words(std::span<const std::uint8_t> bytes) const noexcept {
  State s{k0_ ^ 0x736f6d6570736575ULL, k1_ ^ 0x646f72616e646f6dULL ^ 0xee, k0_ ^ 0x6c7967656e657261ULL,
          k1_ ^ 0x7465646279746573ULL};
  const std::size_t length = bytes.size();
  const std::uint8_t* p = bytes.data();
  const std::size_t whole = length & ~static_cast<std::size_t>(7);
  for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le64(p + at));
  // The last word: the remaining bytes, the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
  for (std::size_t i = 0; i < (length & 7); ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.compress(last);
  s.v2 ^= 0xee;
  const std::uint64_t first = s.finish_half();
  s.v1 ^= 0xdd;
  const std::uint64_t second = s.finish_half();
  return {first, second};
}

SipHash128Tag SipHash128::hash(std::span<const std::uint8_t> bytes) const noexcept {
  const std::array<std::uint64_t, 2> words = hash_words(bytes);
  SipHash128Tag tag{};
  store_le64(tag.data(), words[0]);
  store_le64(tag.data() + 8, words[1]);
  return tag;
}

}  // namespace tovren
