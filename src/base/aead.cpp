// AES-256-GCM through OpenSSL's EVP cipher interface. The cipher is fetched
// once per process; each call owns a context whose key schedule the library
// wipes when it is freed. Inputs longer than an int are fed in pieces.
#include "base/aead.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "base/secret.h"

namespace tovren {
namespace {

// Seals and opens messages with AES-256-GCM. Both public functions check sizes, obtain a keyed
// context, feed the additional data before the message as GCM requires, then finish by producing
// the tag or verifying it. Their failure paths wipe the output before returning, because bytes are
// written there before the outcome is known. The piece size of 2^30 (1,073,741,824) lies below the
// largest 32-bit int (2,147,483,647), so the length casts lose nothing.
constexpr std::size_t kChunk = std::size_t{1} << 30;

const EVP_CIPHER* gcm_cipher() {
  // Initialised once, even with concurrent first callers. A null result is kept too, and start
  // then fails on each later call.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

enum class Direction { Seal, Open };

// Creates a context keyed for one direction with a 12-byte IV.
CipherCtx start(Direction direction, std::span<const std::uint8_t> key,
                std::span<const std::uint8_t> nonce) {
  const EVP_CIPHER* cipher = gcm_cipher();
  if (cipher == nullptr) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  // OpenSSL reads 1 as encrypt and 0 as decrypt.
  const int enc = direction == Direction::Seal ? 1 : 0;
  // Initialised in two steps: the first call selects the cipher without a key, so the IV length
  // can be set before the second call reads the nonce.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nonce.data(), enc, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
  while (!aad.empty()) {
    // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB. An empty one makes no call at
    // all.
    const std::size_t n = aad.size() < kChunk ? aad.size() : kChunk;
    int written = 0;
    // The null output pointer is what marks these bytes as additional data: authenticated, but not
    // encrypted or written anywhere.
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(n)) != 1) {
      return false;
    }
    aad = aad.subspan(n);
  }
  return true;
}

// GCM is a stream mode: every update writes exactly as many bytes as it reads.
bool feed_data(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  while (!in.empty()) {
    const std::size_t n = in.size() < kChunk ? in.size() : kChunk;
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in.data(), static_cast<int>(n)) != 1 ||
        written != static_cast<int>(n)) {
      return false;
    }
    in = in.subspan(n);
    // Input and output advance by the same amount, which keeps in-place operation aligned across
    // pieces.
    out += n;
  }
  return true;
}

// OpenSSL receives the key as a bare pointer and reads 32 bytes for this cipher, so a shorter span
// must be refused beforehand.
bool sizes_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  return key.size() == kAes256GcmKeySize && nonce.size() == kAes256GcmNonceSize;
}

}  // namespace

std::expected<void, CryptoError> aes256gcm_seal(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext,
                                                std::span<std::uint8_t> out) {
  // The overflow test precedes the addition, which could otherwise wrap to a small sum. A 100-byte
  // plaintext needs exactly 116 bytes of output.
  if (!sizes_ok(key, nonce) || plaintext.size() > SIZE_MAX - kAes256GcmTagSize ||
      out.size() != plaintext.size() + kAes256GcmTagSize) {
    secure_wipe(out);
    return std::unexpected(CryptoError::InvalidArgument);
  }
  CipherCtx ctx = start(Direction::Seal, key, nonce);
  int final_len = 0;
  // Points just past the ciphertext: for 100 bytes of plaintext the tag fills offsets 100 to 115.
  std::uint8_t* tag = out.data() + plaintext.size();
  // The order is fixed, as the tag exists only after the final call. GCM's final call emits no
  // bytes, so passing the tag's position as its output overwrites nothing.
  if (!ctx || !feed_aad(ctx.get(), aad) || !feed_data(ctx.get(), plaintext, out.data()) ||
      EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAes256GcmTagSize),
                          tag) != 1) {
    secure_wipe(out);
    return std::unexpected(CryptoError::Backend);
  }
  return {};
}

std::expected<void, CryptoError> aes256gcm_open(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> sealed,
                                                std::span<std::uint8_t> plaintext_out) {
  // The minimum is tested before the subtraction, which would wrap for shorter input. Exactly 16
  // bytes is valid and opens to an empty plaintext.
  if (!sizes_ok(key, nonce) || sealed.size() < kAes256GcmTagSize ||
      plaintext_out.size() != sealed.size() - kAes256GcmTagSize) {
    secure_wipe(plaintext_out);
    return std::unexpected(CryptoError::InvalidArgument);
  }
  const std::span<const std::uint8_t> ciphertext = sealed.first(plaintext_out.size());
  // The tag is copied out first: with in-place operation the plaintext
  // overwrites the ciphertext but never reaches the tag, which lies after it.
  std::uint8_t tag[kAes256GcmTagSize];
  for (std::size_t i = 0; i < kAes256GcmTagSize; ++i) tag[i] = sealed[ciphertext.size() + i];

  CipherCtx ctx = start(Direction::Open, key, nonce);
  // The expected tag must be set before the final call, which does the comparison.
  if (!ctx || !feed_aad(ctx.get(), aad) ||
      !feed_data(ctx.get(), ciphertext, plaintext_out.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAes256GcmTagSize),
                          tag) != 1) {
    secure_wipe(plaintext_out);
    return std::unexpected(CryptoError::Backend);
  }
  int final_len = 0;
  std::uint8_t final_block[16];
  // Only this call verifies the tag. The decrypted bytes already sit in the output by now, so a
  // mismatch has to wipe them. The block is a mere placeholder, as GCM has no trailing bytes to
  // write.
  if (EVP_DecryptFinal_ex(ctx.get(), final_block, &final_len) != 1) {
    secure_wipe(plaintext_out);
    return std::unexpected(CryptoError::AuthenticationFailed);
  }
  return {};
}

}  // namespace tovren
