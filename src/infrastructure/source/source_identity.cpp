// One pass over the source feeding SHA-256 and the byte count.
#include "infrastructure/source/source_identity.h"

#include <limits>
#include <vector>

#include "infrastructure/source/retrying_file.h"

namespace tovren::source {

// Counts and hashes the same bytes in one loop, so the size and the digest describe a single pass.
// Each turn asks about a cancel, reads at most 65,536 bytes, checks the sum and feeds the hasher;
// a read of 0 bytes ends the loop.
std::expected<SourceIdentity, HashFailure> hash_source(SourceFile& file,
                                                       const std::function<bool()>& is_cancelled) {
  RetryingFile view(file);
  if (!view.rewind_source()) return std::unexpected(HashFailure::SourceUnreadable);
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(65'536);
  std::uint64_t size = 0;
  for (;;) {
    if (is_cancelled && is_cancelled()) return std::unexpected(HashFailure::Cancelled);
    auto got = view.read_source(buffer);
    if (!got) return std::unexpected(HashFailure::SourceUnreadable);
    if (*got == 0) break;
    if (*got > std::numeric_limits<std::uint64_t>::max() - size)
      return std::unexpected(HashFailure::SourceUnreadable);
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    size += *got;
  }
  // No identity is given out when this second rewind fails or the view reports a failure.
  if (!view.rewind_source() || view.failed()) return std::unexpected(HashFailure::SourceUnreadable);
  return SourceIdentity{size, hasher.finish()};
}

}  // namespace tovren::source
