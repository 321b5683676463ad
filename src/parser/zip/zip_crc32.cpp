// CRC-32 by carry-less multiplication (see zip_crc32.h). The folding
// constants are x^(k) mod P for the lane distances used (512 + 64, 512,
// 128 + 64, 128 and 64 bits, bit-reflected), then a Barrett reduction of
// the last 64 bits with P and floor(x^64 / P).
#include "parser/zip/zip_crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovren::zip {
namespace {

// Below this many bytes zlib's table method is as fast.
constexpr std::size_t kFoldMinimum = 64;

std::uint32_t table_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  // zlib takes its length in pieces that fit its own length type.
  while (length > 0) {
    const std::size_t piece = length > (1u << 30) ? (1u << 30) : length;
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
    data += piece;
    length -= piece;
  }
  return crc;
}

#if defined(__x86_64__)

[[gnu::target("pclmul,sse4.1")]] inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One 128-bit step: `acc` moved forward by the distance of `k` and added to
// `next`.
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold16(__m128i acc, __m128i next, __m128i k) {
  const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), low);
}

// Folds `length` bytes (a multiple of 16, at least 64) into the
// pre-inverted CRC `crc`; gives the pre-inverted result.
[[gnu::target("pclmul,sse4.1")]] std::uint32_t fold_crc32(std::uint32_t crc, const std::uint8_t* data,
                                                          std::size_t length) {
  alignas(16) static constexpr std::uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr std::uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr std::uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr std::uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  __m128i x1 = load16(data);
  __m128i x2 = load16(data + 16);
  __m128i x3 = load16(data + 32);
  __m128i x4 = load16(data + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  data += 64;
  length -= 64;

  // Four lanes, 64 bytes at a time.
  while (length >= 64) {
    x1 = fold16(x1, load16(data), k);
    x2 = fold16(x2, load16(data + 16), k);
    x3 = fold16(x3, load16(data + 32), k);
    x4 = fold16(x4, load16(data + 48), k);
    data += 64;
    length -= 64;
  }

  // The four lanes into one, then 16 bytes at a time.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold16(x1, x2, k);
  x1 = fold16(x1, x3, k);
  x1 = fold16(x1, x4, k);
  while (length >= 16) {
    x1 = fold16(x1, load16(data), k);
    data += 16;
    length -= 16;
  }

  // 128 bits to 64, then the Barrett reduction to 32.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

std::uint32_t zip_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
#if defined(__x86_64__)
  if (length >= kFoldMinimum && can_fold()) {
    const std::size_t folded = length & ~std::size_t{15};
    crc = ~fold_crc32(~crc, data, folded);
    data += folded;
    length -= folded;
  }
#endif
  return table_crc32(crc, data, length);
}

}  // namespace tovren::zip
