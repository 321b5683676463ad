// Names of the cryptographic error values, and the abort path of the
// primitives that cannot fail short of a broken library.
#include "base/crypto_error.h"

#include <cstdio>
#include <cstdlib>

namespace tovren {

std::string_view crypto_error_name(CryptoError error) noexcept {
  switch (error) {
    case CryptoError::InvalidArgument: return "INVALID_ARGUMENT";
    case CryptoError::AuthenticationFailed: return "AUTHENTICATION_FAILED";
    case CryptoError::OutOfMemory: return "OUT_OF_MEMORY";
    case CryptoError::Backend: return "BACKEND";
  }
  return "BACKEND";
}

namespace detail {

void crypto_backend_abort(const char* what) noexcept {
  std::fprintf(stderr, "Tovren: cryptographic library failure (%s).\n", what);
  std::abort();
}

}  // namespace detail
}  // namespace tovren
