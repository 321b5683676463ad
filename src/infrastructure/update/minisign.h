// Minisign's Ed25519 signature format, verified with the base layer's
// Ed25519. A public key is configured as the base64 text of the two-line
// minisign public-key file ("untrusted comment: ..." and the base64 of the
// algorithm tag "Ed", the 8-byte key id and the 32-byte key). A release's
// signature is the base64 text of the four-line signature file: an untrusted
// comment; the base64 of the algorithm tag ("Ed" signs the data itself, "ED"
// its BLAKE2b-512 digest), the key id and the 64-byte signature; the trusted
// comment; and the base64 of the global signature over the signature bytes
// followed by the trusted comment's text.
//
// Failures are updater errors of the kinds "Minisign" (a text that is not in
// the format, a key id that does not match) and "Signature" (a signature that
// does not verify), which the classification reads as SIGNATURE.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "infrastructure/update/update_error.h"

namespace tovren::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view base64_text);
std::expected<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view base64_text);

// The key ids match; checked before a package is fetched at all.
std::expected<void, UpdaterError> check_signature_key(const MinisignPublicKey& key, const MinisignSignature& signature);

// The key ids match, the signature covers `data` and the global signature
// covers the signature and the trusted comment.
std::expected<void, UpdaterError> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  std::span<const std::uint8_t> data);

}  // namespace tovren::update
