// Minisign signing for tests, with OpenSSL's Ed25519.
#include "minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

#include "base/base64.h"
#include "base/ed25519.h"

namespace tovren::testing {
namespace {

// Each byte becomes two digits, high nibble first: 0x3A gives "3A".
std::string hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string encode_text(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

MinisignSigner::MinisignSigner() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  // The chain stops at the first failure, so key generation never runs on a null or uninitialised
  // context. EVP_PKEY_CTX_free accepts null, so one cleanup path serves each of the three
  // failures.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  // From here the destructor frees the key. It does not run when the constructor throws, which is
  // why the failure path above cleans up by hand.
  key_ = key;
  std::size_t length = public_key_.size();
  // `length` goes in as the buffer's capacity and comes back as the bytes written; a raw Ed25519
  // public key is 32 bytes.
  EVP_PKEY_get_raw_public_key(key, public_key_.data(), &length);
  RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::array<std::uint8_t, 64> MinisignSigner::raw_sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = signature.size();
  // An empty span may carry a null pointer, so an empty message is signed through the address of
  // this byte with size 0.
  static const unsigned char empty = 0;
  // Ed25519 hashes internally, so the digest argument stays null, and OpenSSL signs with it only
  // in one shot, not through update and final calls.
  if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx, signature.data(), &length, message.empty() ? &empty : message.data(), message.size()) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("Ed25519 signing failed");
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

std::string MinisignSigner::public_key_setting() const {
  // The record is 2 tag bytes, 8 key id bytes and 32 key bytes, 42 in total, before base64.
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id_.begin(), key_id_.end());
  raw.insert(raw.end(), public_key_.begin(), public_key_.end());
  std::array<std::uint8_t, 8> id_display{};
  // Only the readable id in the comment line is reversed: stored bytes 01 02 .. 08 show as
  // "0807060504030201", while the record keeps the stored order.
  for (std::size_t i = 0; i < 8; ++i) id_display[i] = key_id_[7 - i];
  const std::string file = "untrusted comment: minisign public key " + hex_upper(id_display) + "\n" +
                           base64_encode(raw) + "\n";
  return encode_text(file);
}

std::string MinisignSigner::sign(std::span<const std::uint8_t> data, bool prehashed,
                                 std::string_view trusted_comment) const {
  std::array<std::uint8_t, 64> signature{};
  if (prehashed) {
    const auto digest = blake2b512(data);
    signature = raw_sign(digest);
  } else {
    signature = raw_sign(data);
  }
  // The second tag byte must agree with the branch above, since it tells a verifier whether the
  // signature covers the data or its digest. With id and signature the line holds 2 + 8 + 64 = 74
  // bytes.
  std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The second signature covers the 64 raw signature bytes followed by the comment text, without
  // the "trusted comment: " label or the newline. It is made over these bytes directly, even when
  // `prehashed` is set.
  std::vector<std::uint8_t> covered(signature.begin(), signature.end());
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  const auto global = raw_sign(covered);
  const std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) + "\n" +
                           "trusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
  return encode_text(file);
}

std::string MinisignSigner::sign(std::string_view data, bool prehashed) const {
  // The byte span selects the other overload, which also supplies the default trusted comment.
  return sign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), prehashed);
}

}  // namespace tovren::testing
