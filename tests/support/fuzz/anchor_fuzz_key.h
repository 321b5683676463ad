// The fixed key under which the anchor fuzz target seals and opens records,
// shared with the seed writer so that the committed seeds are bodies of
// records of this workspace; and the record key derived from it, with which
// both see a record's plaintext body.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "base/aead.h"
#include "base/hkdf.h"
#include "base/secret.h"
#include "infrastructure/durability/anchor_record.h"

namespace tovren::fuzzing {

inline constexpr std::array<std::uint8_t, 32> kAnchorFuzzDataKey = {
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50,
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};

inline durability::AnchorKey anchor_fuzz_key() {
  durability::AnchorKey key;
  key.data_key = kAnchorFuzzDataKey;
  for (std::size_t i = 0; i < 16; ++i) {
    key.workspace_id[i] = static_cast<std::uint8_t>(0x10 + i);
    key.cipher_salt[i] = static_cast<std::uint8_t>(0x30 + i);
  }
  return key;
}

// HKDF-SHA-256 of the data key with the anchor format's label: the key the
// record is sealed with.
inline const SecretBuffer<32>& anchor_fuzz_record_key() {
  static const SecretBuffer<32> key = [] {
    constexpr std::string_view label = "tovren.anchor.k1";
    SecretBuffer<32> k;
    k.resize(32);
    if (!hkdf_sha256(kAnchorFuzzDataKey, {},
                     std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), k.span())) {
      std::abort();
    }
    return k;
  }();
  return key;
}

// The plaintext body of a record sealed under the fuzz key (aborts when it
// does not open).
inline std::vector<std::uint8_t> open_fuzz_anchor_body(std::span<const std::uint8_t> record) {
  const durability::AnchorKey key = anchor_fuzz_key();
  if (record.size() < durability::kAnchorMinFileSize) std::abort();
  std::vector<std::uint8_t> body(record.size() - durability::kAnchorMinFileSize);
  const durability::AnchorHeader header = durability::anchor_header(key.workspace_id, key.cipher_salt);
  if (!aes256gcm_open(anchor_fuzz_record_key().span(), record.subspan(10, kAes256GcmNonceSize), header,
                      record.subspan(durability::kAnchorPrefixSize), body)) {
    std::abort();
  }
  return body;
}

}  // namespace tovren::fuzzing
