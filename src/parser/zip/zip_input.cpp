// In-memory input and the exact/partial read loops of the ZIP layer.
#include "parser/zip/zip_input.h"

#include <algorithm>
#include <cstring>

namespace tovren::zip {

ReadResult MemoryInput::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Testing the offset first keeps the subtraction below from wrapping. With 10 bytes held, offset
  // 8 and room for 4 gives 2 bytes, and offset 10 gives 0.
  if (offset >= bytes_.size() || out.empty()) return std::size_t{0};
  std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

ReadResult zip_read_some(RandomAccessInput& input, std::uint64_t offset, std::span<std::uint8_t> out) {
  for (;;) {
    auto r = input.read_at(offset, out);
    // The count is capped at the span's size, so an input that reports too much cannot push
    // zip_read_exact's running total past the end of its buffer.
    if (r) return std::min(*r, out.size());
    if (r.error().kind == ReadErrorKind::Interrupted) continue;
    if (r.error().kind == ReadErrorKind::BrokenPipe) return std::size_t{0};
    return r;
  }
}

XlsxResult<void> zip_read_exact(RandomAccessInput& input, std::uint64_t offset,
                                std::span<std::uint8_t> out, const XlsxLocation& at) {
  std::size_t done = 0;
  // An empty span skips the loop and succeeds without touching the input.
  while (done < out.size()) {
    std::uint64_t position = 0;
    // A position past the 64-bit range would wrap round and read from near the start of the
    // archive, so it ends as malformed input.
    if (__builtin_add_overflow(offset, done, &position)) {
      return std::unexpected(XlsxError::malformed("input_io", at));
    }
    auto r = zip_read_some(input, position, out.subspan(done));
    if (!r) return std::unexpected(zip_io_error(r.error(), at));
    if (*r == 0) return std::unexpected(XlsxError::malformed("input_io", at));  // short read
    done += *r;
  }
  return {};
}

}  // namespace tovren::zip
