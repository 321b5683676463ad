// Constant-time comparison through CRYPTO_memcmp.
#include "base/ct.h"

#include <openssl/crypto.h>

namespace tovren {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  // Two empty spans are equal, and their data pointers, which may be null, never reach
  // CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tovren
