// HKDF-SHA-256 through OpenSSL's EVP_KDF interface, fetched once per process.
#include "base/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/secret.h"

namespace tovren {
namespace {

EVP_KDF* hkdf_algorithm() {
  // The static is initialised once, even with several threads arriving together. A failed fetch is
  // kept too: the pointer stays null and later calls answer Backend.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// OSSL_PARAM wants a mutable pointer; the library only reads these.
void* param_bytes(std::span<const std::uint8_t> bytes) {
  return const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

std::expected<void, CryptoError> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out) {
  if (out.empty() || out.size() > kHkdfSha256MaxOutput || ikm.empty()) {
    secure_wipe(out);
    return std::unexpected(CryptoError::InvalidArgument);
  }
  EVP_KDF* kdf = hkdf_algorithm();
  EVP_KDF_CTX* ctx = kdf == nullptr ? nullptr : EVP_KDF_CTX_new(kdf);
  if (ctx == nullptr) {
    secure_wipe(out);
    return std::unexpected(CryptoError::Backend);
  }
  char digest_name[] = "SHA256";
  // Room for the largest case: digest, key, salt, info and the end marker.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  // Length 0 tells OpenSSL to measure the null-terminated name itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(ikm), ikm.size());
  // An empty salt or info is left out of the list, so no null pointer is passed for it.
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size());
  }
  // n is 2, 3 or 4 here; the library reads entries until it meets this marker.
  params[n] = OSSL_PARAM_construct_end();
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  // Freed before rc is examined, so success and failure both release the context.
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) {
    // A derivation that fails midway may have left partial key bytes in out.
    secure_wipe(out);
    return std::unexpected(CryptoError::Backend);
  }
  return {};
}

}  // namespace tovren
