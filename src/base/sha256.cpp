// SHA-256 through OpenSSL's EVP interface. The algorithm is fetched once for
// the process; each hasher owns one digest context. A library failure here
// cannot be answered as a value (the interface has none) and aborts.
//
// Digests of records are fed a few bytes at a time (a length, a flag, a short
// text), and a library call costs more than hashing a few bytes: small pieces
// are gathered in the hasher and handed over together, which hashes the same
// bytes in the same order. The gathered bytes are wiped when handed over or
// when the hasher ends.
#include "base/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "base/crypto_error.h"

namespace tovren {
namespace {

const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) detail::crypto_backend_abort("SHA-256 unavailable");
  return md;
}

// Pieces up to this size are gathered; larger ones go straight through.
constexpr std::size_t kGatheredPiece = 64;

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  std::array<std::uint8_t, 512> gathered{};
  std::size_t used = 0;

  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) {
      detail::crypto_backend_abort("SHA-256 init");
    }
  }
  ~State() {
    OPENSSL_cleanse(gathered.data(), gathered.size());
    EVP_MD_CTX_free(ctx);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void hand_over() {
    if (used == 0) return;
    if (EVP_DigestUpdate(ctx, gathered.data(), used) != 1) detail::crypto_backend_abort("SHA-256 update");
    OPENSSL_cleanse(gathered.data(), used);
    used = 0;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  State& state = *state_;
  if (bytes.size() <= kGatheredPiece) {
    if (state.gathered.size() - state.used < bytes.size()) state.hand_over();
    std::memcpy(state.gathered.data() + state.used, bytes.data(), bytes.size());
    state.used += bytes.size();
    return;
  }
  state.hand_over();
  if (EVP_DigestUpdate(state.ctx, bytes.data(), bytes.size()) != 1) {
    detail::crypto_backend_abort("SHA-256 update");
  }
}

void Sha256::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size()));
}

Sha256Digest Sha256::finish() {
  state_->hand_over();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex2(state_->ctx, sha256_md(), nullptr) != 1) {
    detail::crypto_backend_abort("SHA-256 final");
  }
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr) != 1 ||
      length != digest.size()) {
    detail::crypto_backend_abort("SHA-256");
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

}  // namespace tovren
