// The derivation of the staging key and the scratch keys. See scratch_key.h.
#include "infrastructure/staging/scratch_key.h"

#include "base/hkdf.h"

namespace tovren::staging {
namespace {

// Views the characters of the label in place, without a terminating zero, so exactly the label's
// bytes become the HKDF info. Changing even one character of a label yields different keys, and
// scratch databases written under the earlier label no longer open.
std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

std::optional<StagingKey> derive_staging_key(std::span<const std::uint8_t, 32> data_key) {
  StagingKey key;
  key.resize(kStagingKeySize);
  if (!hkdf_sha256(data_key, {}, label_bytes(kStagingKeyLabel), key.span())) return std::nullopt;
  return key;
}

std::optional<SecretBuffer<32>> derive_scratch_key(std::span<const std::uint8_t, kStagingKeySize> staging_key,
                                                   const AttemptId& id) {
  SecretBuffer<32> key;
  key.resize(32);
  if (!hkdf_sha256(staging_key, id, label_bytes(kScratchKeyLabel), key.span())) return std::nullopt;
  return key;
}

}  // namespace tovren::staging
