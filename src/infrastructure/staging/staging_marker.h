// The codec of "staging.marker", the 72-byte record that ties an attempt
// folder to its workspace and its attempt id (integers little-endian):
//   0  8  the ASCII magic "TSTG_MK2"
//   8  8  the integer 512; a reader checks the 16-bit value at offset 8
//  16 32  the workspace binding (canonical path digest of the database file)
//  48  8  zero
//  56 16  the attempt id
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tovren::staging {

inline constexpr std::size_t kStagingMarkerSize = 72;

using AttemptId = std::array<std::uint8_t, 16>;
using WorkspaceBinding = std::array<std::uint8_t, 32>;

std::array<std::uint8_t, kStagingMarkerSize> encode_staging_marker(const AttemptId& id,
                                                                    const WorkspaceBinding& binding);

struct StagingMarker {
  AttemptId attempt_id{};
  WorkspaceBinding binding{};
};

// nullopt unless the bytes are exactly 72 with the magic and the version 512.
std::optional<StagingMarker> decode_staging_marker(std::span<const std::uint8_t> bytes);

}  // namespace tovren::staging
