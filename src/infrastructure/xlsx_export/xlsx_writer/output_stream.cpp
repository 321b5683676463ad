// Buffered workbook output (see output_stream.h).
#include "infrastructure/xlsx_export/xlsx_writer/output_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace tovren::xlsx_export {
namespace {

// Gathers small writes in a 256 KiB buffer and hands them to the platform file when it fills,
// while a block of at least that size bypasses it. Bytes left in the buffer reach the file through
// flush(), which destruction does not call, so the owner must flush after the last put().
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

WriteError output_failure(const platform::PlatformError& error) {
  return WriteError{WriteError::Kind::Output,
                    "the workbook file could not be written: " + platform::system_error_text(error)};
}

}  // namespace

OutputStream::OutputStream(platform::WritableFile& file) : file_(file), buffer_(kBufferSize) {}

WriteStatus OutputStream::put(std::span<const std::uint8_t> bytes) {
  offset_ += bytes.size();
  if (bytes.size() >= buffer_.size()) {
    // Buffered bytes come earlier in the file, so they must go out before the large block.
    if (auto r = flush(); !r) return r;
    if (auto w = platform::write_all(file_, bytes); !w) return std::unexpected(output_failure(w.error()));
    return {};
  }
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
    if (used_ == buffer_.size()) {
      if (auto r = flush(); !r) return r;
    }
  }
  return {};
}

WriteStatus OutputStream::flush() {
  if (used_ == 0) return {};
  // The buffer counts as empty before the write starts, so a later flush() does not send the same
  // bytes twice.
  const std::size_t n = std::exchange(used_, 0);
  if (auto w = platform::write_all(file_, std::span<const std::uint8_t>(buffer_.data(), n)); !w) {
    return std::unexpected(output_failure(w.error()));
  }
  return {};
}

}  // namespace tovren::xlsx_export
