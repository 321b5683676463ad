// A minisign signing key made fresh for a test: its public key in the
// configured form (base64 of the two-line public-key file) and signatures in
// the release manifest's form (base64 of the four-line signature file), for
// the data itself ("Ed") or for its BLAKE2b-512 digest ("ED").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovren::testing {

class MinisignSigner {
 public:
  // A new random Ed25519 key with a random key id.
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  std::string public_key_setting() const;
  std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1738310400\tfile:tovren-package") const;
  std::string sign(std::string_view data, bool prehashed = true) const;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

 private:
  std::array<std::uint8_t, 64> raw_sign(std::span<const std::uint8_t> message) const;

  void* key_ = nullptr;  // EVP_PKEY
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace tovren::testing
