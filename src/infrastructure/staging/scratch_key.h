// The keys of the attempts' scratch databases. An attempt's scratch key is
// derived from the session's staging key and the attempt's random id, so
// that a later session of the same workspace can open the scratch database
// an attempt left behind when its process stopped, read its seal and tell an
// attempt that was committed from one that never finished (the start-up
// clean-up). The staging key is derived from the workspace's data key; the
// data key itself never leaves the workspace connection record, and neither
// key is ever written anywhere.
//
//   staging key = HKDF-SHA256(ikm: data key, no salt, info: kStagingKeyLabel)
//   scratch key = HKDF-SHA256(ikm: staging key, salt: attempt id,
//                             info: kScratchKeyLabel)
//
// A workspace whose data key changed (a key rotation, a restore) derives
// other keys: the scratch databases of its earlier attempts no longer open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.h"
#include "infrastructure/staging/staging_marker.h"

namespace tovren::staging {

inline constexpr std::size_t kStagingKeySize = 32;
inline constexpr std::string_view kStagingKeyLabel = "tovren.staging.key.v1";
inline constexpr std::string_view kScratchKeyLabel = "tovren.staging.scratch-key.v1";

using StagingKey = SecretBuffer<kStagingKeySize>;

// nullopt only when the library fails.
std::optional<StagingKey> derive_staging_key(std::span<const std::uint8_t, 32> data_key);
// The 32-byte raw key of the scratch database of attempt `id`; nullopt only
// when the library fails.
std::optional<SecretBuffer<32>> derive_scratch_key(std::span<const std::uint8_t, kStagingKeySize> staging_key,
                                                   const AttemptId& id);

}  // namespace tovren::staging
