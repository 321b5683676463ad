// The in-memory byte source.
#include "parser/vcf/byte_source.h"

#include <algorithm>
#include <cstring>

namespace tovren::vcf {

// Copies as many unread bytes as fit and advances `pos_`, so repeated calls deliver the data once,
// then return 0.
std::expected<std::size_t, SourceReadError> MemoryByteSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace tovren::vcf
