// The key-metadata binding test of the workspace connection record.
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::durability {

std::expected<void, R5Error> check_keymeta_binding(const KeyMeta& meta, const AnchorState& state) {
  const std::uint64_t g = meta.keymeta_generation;
  const std::uint64_t a = state.keymeta_generation;
  const std::uint64_t x = state.next_keymeta_generation;
  // With a = 5 and x = 6, g = 4 answers rollback, g = 7 stale, and 5 or 6 goes on to the digest.
  // An x of 0 means no next generation is announced, so g = 0 never matches through it.
  if (g != a && !(x != 0 && g == x)) {
    return std::unexpected(g < a ? R5Error::WorkspaceRollbackDetected : R5Error::AnchorStale);
  }
  const Sha256Digest digest = encode_keymeta(meta);
  if (g == a && digest == state.keymeta_digest) return {};
  if (x != 0 && g == x && digest == state.next_keymeta_digest) return {};
  return std::unexpected(R5Error::KeymetaMismatch);
}

}  // namespace tovren::durability
