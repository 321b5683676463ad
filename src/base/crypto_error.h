// The error vocabulary of the cryptographic primitives. Callers map these onto
// their own codes; the primitives never log and never say which secret failed.
#pragma once

#include <string_view>

namespace tovren {

enum class CryptoError {
  InvalidArgument,       // a length or parameter the primitive does not accept
  AuthenticationFailed,  // a sealed value did not open: wrong key, nonce, data or tag
  OutOfMemory,           // the backend could not allocate its working memory
  Backend,               // the cryptographic library failed for another reason
};

// A stable upper-case name for diagnostics ("INVALID_ARGUMENT", ...).
std::string_view crypto_error_name(CryptoError error) noexcept;

}  // namespace tovren

namespace tovren::detail {

// For primitives whose signature has no error path (SHA-256, HMAC-SHA-256):
// a failure of the library there means the process cannot hash at all, so it
// writes one notice to standard error and aborts rather than answer a wrong
// digest.
[[noreturn]] void crypto_backend_abort(const char* what) noexcept;

}  // namespace tovren::detail
