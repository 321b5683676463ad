// The bounded retry loop around the source's seek and read.
#include "infrastructure/source/retrying_file.h"

namespace tovren::source {

// Wraps seek and read in loops that share one retry counter, which goes back to 0 only on a
// success or a broken pipe. Both loops end in exhausted_error when the counter runs out, and
// because that sets exhausted_, later calls return the same error without touching the file.
SourceIoError RetryingFile::exhausted_error() {
  failed_ = true;
  exhausted_ = true;
  return SourceIoError{SourceIoError::Kind::Other, 0};
}

std::expected<std::uint64_t, SourceIoError> RetryingFile::rewind_source() {
  if (exhausted_) return std::unexpected(exhausted_error());
  for (;;) {
    auto r = file_.seek_to_start();
    if (r) {
      retries_ = 0;
      return *r;
    }
    if (r.error().kind == SourceIoError::Kind::Interrupted) {
      // Starting from 0, the first attempt and five retries may be interrupted; the sixth
      // interruption in a row exhausts the view.
      if (retries_ >= kMaxRetries) return std::unexpected(exhausted_error());
      ++retries_;
      continue;
    }
    failed_ = true;
    return std::unexpected(r.error());
  }
}

std::expected<std::size_t, SourceIoError> RetryingFile::read_source(std::span<std::uint8_t> out) {
  if (exhausted_) return std::unexpected(exhausted_error());
  for (;;) {
    auto r = file_.read(out);
    if (r) {
      retries_ = 0;
      return *r;
    }
    switch (r.error().kind) {
      case SourceIoError::Kind::BrokenPipe:
        retries_ = 0;
        return 0;
      case SourceIoError::Kind::Interrupted:
        if (retries_ >= kMaxRetries) return std::unexpected(exhausted_error());
        ++retries_;
        continue;
      case SourceIoError::Kind::Other:
        failed_ = true;
        return std::unexpected(r.error());
    }
  }
}

}  // namespace tovren::source
