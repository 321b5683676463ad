// Ed25519 verification and BLAKE2b-512 through OpenSSL's EVP interface. A
// library failure while hashing cannot be answered as a value and aborts;
// verification answers false for every refusal.
#include "base/ed25519.h"

#include <memory>
#include <openssl/evp.h>

#include "base/crypto_error.h"

namespace tovren {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t, kEd25519PublicKeySize> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; the message must then go whole into
  // the one-shot EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  static const unsigned char empty = 0;
  // An empty span may carry a null pointer, so a valid address with length 0 takes its place.
  const unsigned char* data = message.empty() ? &empty : message.data();
  // Only a return of exactly 1 means valid; a mismatch and an internal error both end as false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) == 1;
}

std::array<std::uint8_t, kBlake2b512Size> blake2b512(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kBlake2b512Size> out{};
  unsigned int length = 0;
  static const unsigned char empty = 0;
  const unsigned char* data = bytes.empty() ? &empty : bytes.data();
  // The length is checked along with the return code, since a shorter digest would leave zero
  // bytes from the initialisation at the end of the result.
  if (EVP_Digest(data, bytes.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != out.size()) {
    detail::crypto_backend_abort("BLAKE2b-512");
  }
  return out;
}

}  // namespace tovren
