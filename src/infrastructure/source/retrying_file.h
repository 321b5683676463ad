// RetryingFile: a borrowed view of the source for one intake operation (one
// hash, one identification). Interrupted seeks and reads are retried at most
// five times in a row; once the retries run out the view is exhausted and
// every later call fails at once. Any input error returned to the caller
// sets `failed`. The flags do not outlive the view.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "infrastructure/source/source_file.h"

namespace tovren::source {

class RetryingFile {
 public:
  static constexpr std::uint64_t kMaxRetries = 5;

  explicit RetryingFile(SourceFile& file) : file_(file) {}
  RetryingFile(const RetryingFile&) = delete;
  RetryingFile& operator=(const RetryingFile&) = delete;

  // Sets the position to the start; gives 0.
  std::expected<std::uint64_t, SourceIoError> rewind_source();
  // Reads at most out.size() bytes; 0 at the end. A broken pipe is the end.
  std::expected<std::size_t, SourceIoError> read_source(std::span<std::uint8_t> out);

  bool failed() const { return failed_; }
  bool exhausted() const { return exhausted_; }

 private:
  // The error of an exhausted view ("read_failed").
  SourceIoError exhausted_error();

  SourceFile& file_;
  std::uint64_t retries_ = 0;
  bool failed_ = false;
  bool exhausted_ = false;
};

}  // namespace tovren::source
