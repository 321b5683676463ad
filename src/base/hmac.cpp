// HMAC-SHA-256 through OpenSSL's EVP_MAC interface. The MAC algorithm is
// fetched once for the process. A library failure cannot be answered as a
// value here (the interface has none) and aborts.
#include "base/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/crypto_error.h"

namespace tovren {
namespace {

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) detail::crypto_backend_abort("HMAC unavailable");
  return mac;
}

// OpenSSL treats a null key pointer as "keep the previous key", so an empty
// key is passed as a valid pointer with length 0.
const unsigned char* key_pointer(std::span<const std::uint8_t> key) {
  static const unsigned char empty = 0;
  return key.empty() ? &empty : key.data();
}

}  // namespace

struct HmacSha256::State {
  EVP_MAC_CTX* ctx = nullptr;
  explicit State(std::span<const std::uint8_t> key) : ctx(EVP_MAC_CTX_new(hmac_algorithm())) {
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    if (ctx == nullptr || EVP_MAC_init(ctx, key_pointer(key), key.size(), params) != 1) {
      detail::crypto_backend_abort("HMAC-SHA-256 init");
    }
  }
  ~State() { EVP_MAC_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) : state_(std::make_unique<State>(key)) {}
HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_MAC_update(state_->ctx, bytes.data(), bytes.size()) != 1) {
    detail::crypto_backend_abort("HMAC-SHA-256 update");
  }
}

void HmacSha256::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size()));
}

HmacSha256Tag HmacSha256::finish() {
  HmacSha256Tag tag{};
  std::size_t length = 0;
  if (EVP_MAC_final(state_->ctx, tag.data(), &length, tag.size()) != 1 || length != tag.size() ||
      EVP_MAC_init(state_->ctx, nullptr, 0, nullptr) != 1) {
    detail::crypto_backend_abort("HMAC-SHA-256 final");
  }
  return tag;
}

HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

}  // namespace tovren
