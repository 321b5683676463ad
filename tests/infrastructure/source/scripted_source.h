// A source over bytes in memory whose calls can be interrupted or fail on cue.
#pragma once

#include <algorithm>
#include <deque>
#include <string>

#include "infrastructure/source/source_file.h"

namespace tovren::source::testing {

class ScriptedSource final : public SourceFile {
 public:
  explicit ScriptedSource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::expected<std::uint64_t, SourceIoError> seek_to_start() override {
    ++seeks;
    if (auto e = scripted(seek_errors)) return std::unexpected(*e);
    pos_ = 0;
    return 0;
  }
  std::expected<std::size_t, SourceIoError> read(std::span<std::uint8_t> out) override {
    ++reads;
    if (auto e = scripted(errors)) return std::unexpected(*e);
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

  // Errors answered by the next reads (and seeks), in order, before the real work.
  std::deque<SourceIoError> errors;
  std::deque<SourceIoError> seek_errors;
  int seeks = 0;
  int reads = 0;
  std::size_t position() const { return pos_; }

 private:
  static std::optional<SourceIoError> scripted(std::deque<SourceIoError>& queue) {
    if (queue.empty()) return std::nullopt;
    SourceIoError e = queue.front();
    queue.pop_front();
    return e;
  }
  std::string bytes_;
  std::size_t pos_ = 0;
};

inline SourceIoError interrupted() { return {SourceIoError::Kind::Interrupted, 4}; }

}  // namespace tovren::source::testing
