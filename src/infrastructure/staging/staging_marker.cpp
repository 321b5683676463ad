// Both directions of the staging marker layout.
#include "infrastructure/staging/staging_marker.h"

#include <algorithm>
#include <string_view>

namespace tovren::staging {
namespace {

// Writes and reads the fixed-size staging marker; both directions repeat the same byte offsets, so
// a layout change must be made in each.
constexpr std::string_view kMagic = "TSTG_MK2";
constexpr std::uint16_t kVersion = 512;

}  // namespace

std::array<std::uint8_t, kStagingMarkerSize> encode_staging_marker(const AttemptId& id,
                                                                    const WorkspaceBinding& binding) {
  // The braces zero the whole array, which is what fills bytes 10 to 15 and 48 to 55, as nothing
  // below writes them.
  std::array<std::uint8_t, kStagingMarkerSize> out{};
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  // Shifting fixes the byte order whatever the machine: 512 is 0x0200, so byte 8 becomes 0x00 and
  // byte 9 becomes 0x02.
  out[8] = static_cast<std::uint8_t>(kVersion & 0xFFu);
  out[9] = static_cast<std::uint8_t>(kVersion >> 8);
  std::copy(binding.begin(), binding.end(), out.begin() + 16);
  std::copy(id.begin(), id.end(), out.begin() + 56);
  return out;
}

std::optional<StagingMarker> decode_staging_marker(std::span<const std::uint8_t> bytes) {
  // This must come first: it keeps the fixed offsets read below within the span.
  if (bytes.size() != kStagingMarkerSize) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
  const std::uint16_t version = static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8));
  if (version != kVersion) return std::nullopt;
  StagingMarker marker;
  std::copy_n(bytes.begin() + 16, 32, marker.binding.begin());
  std::copy_n(bytes.begin() + 56, 16, marker.attempt_id.begin());
  return marker;
}

}  // namespace tovren::staging
